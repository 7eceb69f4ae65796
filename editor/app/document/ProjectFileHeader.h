#pragma once
// The header of project, preset and defaults files: the magic "VXEE", the
// file version and the schema of the parameter records that follow, each a
// 32-bit little-endian word. The records are read with that schema as the
// archive's object schema.

#include "platform/Archive.h"

#include <cstdint>

// The bytes "VXEE" as one little-endian word.
inline constexpr uint32_t kProjectMagic = 0x45455856u;
// Written as the version and as the schema; newer files are refused.
inline constexpr uint32_t kProjectVersion = 59;
// Records of older schemas do not describe the same settings.
inline constexpr uint32_t kOldestProjectSchema = 46;

// Why an archive could not be read.
enum class ArchiveCause : int32_t {
    None = 0,
    // Not a project file, or one written by a newer program.
    BadSchema,
    // The file ends before its records do.
    EndOfFile,
};

// Writes magic, version and schema and sets the archive's object schema.
void WriteProjectHeader(Archive& ar);
// Reads and checks the header. None: the schema (which may be below
// kOldestProjectSchema) is now the archive's object schema. BadSchema: the
// magic is not "VXEE" or the version or the schema is above 59. EndOfFile:
// fewer than twelve bytes. The archive is failed for every refusal.
ArchiveCause ReadProjectHeader(Archive& ar);
