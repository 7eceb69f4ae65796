#pragma once
// The undo list of a project document. An entry keeps, for every task a
// change touched, the task's parameter record before and after the change
// as serialized snapshots (never objects), and the change code with which
// processing restarts when the entry is undone or redone.
//
// The list runs from the oldest entry to the newest. The current position
// is none while nothing is undone, else the oldest undone entry: the
// entries before it can be undone, it and those after it redone.

#include "tasks/framework/CTaskParams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CTask;

// One snapshot: the bytes of a record's archive form.
class CMemFileCmp : public CMemFile {
public:
    // Same length and same bytes.
    bool IsEqual(const CMemFileCmp& other) const { return m_bytes == other.m_bytes; }
};

// One undo entry: slot i is (task i, before i, after i).
class CUndoFile {
public:
    size_t GetSlotCount() const { return m_tasks.size(); }
    // Grows the three arrays to nCount slots (never shrinks them).
    void Grow(size_t nCount);
    void RemoveSlot(size_t nIndex);
    // Removes, from the last slot down to the first, every slot whose
    // snapshots are equal or that never got a task or an after snapshot;
    // true when a slot remains.
    bool DropUnchangedSlots();

    std::vector<CMemFileCmp> m_before;
    std::vector<CMemFileCmp> m_after;
    std::vector<CTask*> m_tasks;
    // Whether slot i got its after snapshot.
    std::vector<bool> m_hasAfter;
    int32_t m_nChangeCode = 0;
    // Given by the list when the entry is made, never reused: the entry
    // names a position of the list that survives the entry.
    uint64_t m_nSerial = 0;
};

class CUndo {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    CUndo() = default;
    CUndo(const CUndo&) = delete;
    CUndo& operator=(const CUndo&) = delete;
    ~CUndo() { Clear(); }

    // Drops the redo entries, clears the position and appends a new empty
    // entry; null (and nothing changed) when it cannot be allocated.
    CUndoFile* Push();
    // Deletes every entry; the position becomes none.
    void Clear();
    // Removes and deletes the newest entry (the position must be none).
    void RemoveNewest();

    size_t GetCount() const { return m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }
    CUndoFile* GetNewest() const { return m_entries.empty() ? nullptr : m_entries.back().get(); }
    CUndoFile* GetAt(size_t nIndex) const { return nIndex < m_entries.size() ? m_entries[nIndex].get() : nullptr; }
    // Index of the oldest undone entry, or npos when none is undone.
    size_t GetCurrent() const { return m_nCurrent; }
    // The state the list is at: the serial of the newest entry not undone,
    // 0 when every entry is undone or there is none. Two equal positions are
    // the same state as far as the list knows.
    uint64_t GetPosition() const;

    bool CanUndo() const { return !m_entries.empty() && m_nCurrent != 0; }
    bool CanRedo() const { return !m_entries.empty() && m_nCurrent != npos; }
    // Moves the position one entry towards the oldest and returns the entry
    // to undo; null when there is none.
    CUndoFile* StepBack();
    // Returns the entry to redo and moves the position past it; null when
    // there is none.
    CUndoFile* StepForward();

private:
    std::vector<std::unique_ptr<CUndoFile>> m_entries;
    size_t m_nCurrent = npos;
    uint64_t m_nLastSerial = 0;
};
