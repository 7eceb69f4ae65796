// Numbers as text between the programs, in files and on command lines: the
// same text in every locale, read back to the same value, and a text that
// holds anything beside one number refused.

#include "platform/NumberText.h"
#include "platform/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

// The texts and the values read back are those of the "C" locale, also
// while the process runs in one whose decimal mark is a comma (where the C
// library's own "%a" gives "0x1,99999ap-2" and strtof reads "0.4" as 0).
TEST(NumberTextTest, TextsAreTheSameInACommaLocaleAndReadBackExactly)
{
    const float floats[] = { 0.4f, 1.0f, 0.7f, 0.85f, 1e-7f, -3.25f, FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.0f };
    const double doubles[] = { 0.1, 2.0 / 3.0, -1e300, DBL_TRUE_MIN };
    for (const bool bComma : { false, true }) {
        SCOPED_TRACE(bComma ? "comma locale" : "C locale");
        std::optional<CCommaLocale> locale;
        if (bComma) {
            locale.emplace();
            ASSERT_TRUE(locale->IsSet()) << kCommaLocale << " is missing: scripts/install-deps.sh generates it";
            char sz[32];
            std::snprintf(sz, sizeof sz, "%.1f", 0.5);
            ASSERT_STREQ(sz, "0,5") << "the C library does not follow the comma locale";
        }
        EXPECT_EQ(NumberText(0.4f), "0.4");
        EXPECT_EQ(NumberText(-3.25), "-3.25");
        EXPECT_EQ(NumberText(int32_t { -42 }), "-42");
        EXPECT_EQ(NumberText(uint64_t { 18446744073709551615u }), "18446744073709551615");
        EXPECT_EQ(FixedNumberText(0.5f, 6), "0.500000");
        EXPECT_EQ(FixedNumberText(-0.0000004, 6), "-0.000000");
        for (const float f : floats) {
            float read = -1.0f;
            ASSERT_TRUE(ReadNumber(NumberText(f), read)) << NumberText(f);
            EXPECT_EQ(read, f) << NumberText(f);
        }
        for (const double d : doubles) {
            double read = -1.0;
            ASSERT_TRUE(ReadNumber(NumberText(d), read)) << NumberText(d);
            EXPECT_EQ(read, d) << NumberText(d);
        }
        double fixed = 0.0;
        ASSERT_TRUE(ReadNumber("0.500000", fixed));
        EXPECT_EQ(fixed, 0.5);
    }
}

// Only the whole text as one number is taken; whatever else it holds, the
// value stays as it was.
TEST(NumberTextTest, ATextWithAnythingBesideOneNumberIsRefused)
{
    struct SCase {
        const char* pszText;
        bool bInt;
        bool bFloat;
    };
    const SCase cases[] = {
        { "12", true, true },
        { "-7", true, true },
        { "0.25", false, true },
        { "1e3", false, true },
        { "", false, false },
        { " 12", false, false },
        { "12 ", false, false },
        { "12\n", false, false },
        { "+12", false, false },
        { "0,25", false, false },
        { "0x1,99999ap-2", false, false },
        { "0x1.99999ap-2", false, false },
        { "1.000", false, true },
        { "12abc", false, false },
        { "1 2", false, false },
        { "nan", false, false },
        { "inf", false, false },
        { "-inf", false, false },
        { "1e999", false, false },
        { "2147483648", false, true },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.pszText + "\"");
        int32_t n = 99;
        EXPECT_EQ(ReadNumber(c.pszText, n), c.bInt);
        if (!c.bInt) {
            EXPECT_EQ(n, 99);
        }
        float f = 99.0f;
        EXPECT_EQ(ReadNumber(c.pszText, f), c.bFloat);
        if (!c.bFloat) {
            EXPECT_EQ(f, 99.0f);
        }
    }
    uint32_t nMask = 0;
    EXPECT_TRUE(ReadNumber("0022", nMask, 8));
    EXPECT_EQ(nMask, 022u);
    EXPECT_FALSE(ReadNumber("0028", nMask, 8));
    uint8_t nSmall = 0;
    EXPECT_FALSE(ReadNumber("256", nSmall));
    EXPECT_FALSE(ReadNumber("-1", nSmall));
}
