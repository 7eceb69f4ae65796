/*
 * Converts between UTF-8 and UTF-16 by hand, decoding one code point at a time and encoding it
 * again. Each public function is a thin wrapper around one of two private workers. Their flag
 * changes only what happens to bytes and units that form no valid code point: these either become
 * U+FFFD or are mapped to and from lone surrogates, so that any byte string survives a round trip.
 * AppendUtf8 is the shared encoder, and the Latin-1 conversion uses it too.
 */
#include "platform/Utf.h"

#include <cstdint>

namespace {

// Picks 1 to 4 bytes by the value's size; callers pass at most U+10FFFF. Example: U+00E9 is below
// 0x800, so it becomes 0xC0|0x03 and 0x80|0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Declared here so the public wrappers below can call them before their definitions.
std::u16string ToUtf16(std::string_view text, bool bKeepBytes);
std::string ToUtf8(std::u16string_view text, bool bKeepBytes);

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    return ToUtf16(text, false);
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    return ToUtf8(text, false);
}

std::u16string Utf8ToUtf16KeepingBytes(std::string_view text)
{
    return ToUtf16(text, true);
}

std::string Utf16ToUtf8KeepingBytes(std::u16string_view text)
{
    return ToUtf8(text, true);
}

namespace {

std::u16string ToUtf16(std::string_view text, bool bKeepBytes)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        // A lead byte of none of the four forms, such as a stray continuation byte or 0xF8 and up,
        // keeps U+FFFD and length 1 and is replaced on its own.
        char32_t c = 0xFFFD;
        size_t nLen = 1;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            nLen = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            nLen = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            nLen = 4;
        }
        if (nLen > 1) {
            if (i + nLen > text.size()) {
                c = 0xFFFD;
                nLen = 1;
            } else {
                // The lead byte keeps 7 - nLen payload bits (0x1F, 0x0F or 0x07). Example: C3 A9
                // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
                char32_t v = b0 & (0x7F >> nLen);
                bool bOk = true;
                for (size_t k = 1; k < nLen; ++k) {
                    const auto b = static_cast<uint8_t>(text[i + k]);
                    if ((b & 0xC0) != 0x80) {
                        bOk = false;
                        break;
                    }
                    v = (v << 6) | (b & 0x3F);
                }
                static constexpr char32_t kMin[5] = { 0, 0, 0x80, 0x800, 0x10000 };
                // Refuses overlong forms (below the smallest value of that length), values past
                // U+10FFFF and surrogates; only the lead byte is consumed, so decoding resumes at
                // the next byte.
                if (!bOk || v < kMin[nLen] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
                    c = 0xFFFD;
                    nLen = 1;
                } else {
                    c = v;
                }
            }
        }
        // nLen == 1 separates a refused byte from a validly encoded U+FFFD (EF BF BD), which stays
        // U+FFFD. Example: a lone 0xE9 becomes 0xDCE9.
        if (c == 0xFFFD && nLen == 1 && b0 >= 0x80 && bKeepBytes)
            c = 0xDC00 + b0;
        i += nLen;
        // Example: U+1F4F7 minus 0x10000 is 0xF4F7, giving 0xD800 + 0x3D and 0xDC00 + 0xF7.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view text, bool bKeepBytes)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A pair combines only as high then low: 0xD83D, 0xDCF7 gives 0x10000 + (0x3D << 10) +
        // 0xF7 = 0x1F4F7.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (bKeepBytes && c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace

std::string Latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        AppendUtf8(out, static_cast<uint8_t>(ch));
    return out;
}

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
