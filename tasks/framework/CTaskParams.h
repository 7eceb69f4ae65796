#pragma once
// Base of every parameter record: the enabled flag, copy, equality and the
// archive form, and the conversion to and from an undo memory file.

#include "platform/Archive.h"

#include <cstdint>
#include <vector>

// Object schema of the archives written now (project files, undo snapshots).
constexpr uint32_t kTaskParamsSchema = 59;

// An undo snapshot: the bytes of one record's archive form.
class CMemFile {
public:
    std::vector<uint8_t> m_bytes;
};

class CTaskParams {
public:
    CTaskParams() = default;
    CTaskParams(const CTaskParams&) = delete;
    CTaskParams& operator=(const CTaskParams&) = delete;
    virtual ~CTaskParams() = default;

    // Copies the fields of a record of the same class.
    virtual void CopyFrom(const CTaskParams& other);
    // True when the compared fields equal the other record's.
    virtual bool IsEqual(const CTaskParams& other) const;
    // Writes or reads the fields. The base holds the enabled flag as a
    // 32-bit BOOL; archives of schema 16 and older have none (enabled).
    // A record that cannot be read (the archive fails) stays as it was.
    virtual void Serialize(Archive& ar);

    // Replaces the file's bytes with the record in schema 59; false when the
    // record cannot be written.
    bool StoreToMemFile(CMemFile* pFile);
    // Reads the record from the file's bytes (schema 59). False when they
    // cannot be read; the record is then left as it was.
    bool LoadFromMemFile(const CMemFile* pFile);

    bool m_bEnabled = true;
};
