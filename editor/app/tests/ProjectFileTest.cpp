// Project files: the header, the document's reader and writer, the settings
// forms of presets and defaults, and the in-memory store of settings.
#include "editor/app/ProjectFileHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Little-endian bytes assembled by hand, as a file written elsewhere.
struct SBytes {
    std::vector<uint8_t> v;
    SBytes& U32(uint32_t n)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return *this;
    }
    SBytes& Raw(std::initializer_list<uint8_t> bytes)
    {
        v.insert(v.end(), bytes);
        return *this;
    }
};

} // namespace

TEST(ProjectFileHeader, WritesMagicVersionAndSchema)
{
    Archive ar;
    ar.SetObjectSchema(3);
    WriteProjectHeader(ar);
    const std::vector<uint8_t> expected = { 0x56, 0x58, 0x45, 0x45, 0x3B, 0, 0, 0, 0x3B, 0, 0, 0 };
    EXPECT_EQ(ar.GetBytes(), expected);
    EXPECT_EQ(ar.GetObjectSchema(), 59u);
}

TEST(ProjectFileHeader, ReadsOrRefusesEachWord)
{
    struct {
        const char* pszName;
        std::vector<uint8_t> bytes;
        ArchiveCause cause;
        uint32_t nSchema;
    } cases[] = {
        { "current", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(59).v, ArchiveCause::None, 59 },
        { "older version and schema", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(46).U32(46).v, ArchiveCause::None, 46 },
        // Too old for the records, but the header itself is sound: the
        // readers decide what to do with it.
        { "schema 45", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(45).v, ArchiveCause::None, 45 },
        { "version 60", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(60).U32(59).v, ArchiveCause::BadSchema, 0 },
        { "schema 60", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(60).v, ArchiveCause::BadSchema, 0 },
        { "schema all ones", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).U32(0xFFFFFFFFu).v, ArchiveCause::BadSchema,
            0 },
        { "browser project", SBytes().Raw({ 'V', 'X', 'E', 'X' }).U32(1).U32(1).v, ArchiveCause::BadSchema, 0 },
        { "magic other way round", SBytes().Raw({ 'E', 'E', 'X', 'V' }).U32(59).U32(59).v, ArchiveCause::BadSchema, 0 },
        { "empty", {}, ArchiveCause::EndOfFile, 0 },
        { "magic only", SBytes().Raw({ 'V', 'X', 'E', 'E' }).v, ArchiveCause::EndOfFile, 0 },
        { "schema cut", SBytes().Raw({ 'V', 'X', 'E', 'E' }).U32(59).Raw({ 59, 0 }).v, ArchiveCause::EndOfFile, 0 },
        { "wrong magic, short", SBytes().Raw({ 'P', 'K', 3, 4 }).v, ArchiveCause::BadSchema, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Archive ar(c.bytes);
        EXPECT_EQ(ReadProjectHeader(ar), c.cause);
        EXPECT_EQ(ar.IsOk(), c.cause == ArchiveCause::None);
        if (c.cause == ArchiveCause::None) {
            EXPECT_EQ(ar.GetObjectSchema(), c.nSchema);
            EXPECT_EQ(ar.GetPosition(), 12u);
        }
    }
}
