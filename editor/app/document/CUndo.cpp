/*
 * Stores undo entries as parallel per-task snapshot slots, in a list whose position divides the
 * undoable entries from the redoable ones. Push appends an entry, StepBack and StepForward move
 * the position, and serial numbers name the states the list passes through.
 */
#include "editor/app/document/CUndo.h"

#include <new>

void CUndoFile::Grow(size_t nCount)
{
    if (m_tasks.size() >= nCount)
        return;
    // All four arrays are resized together so that slot i stays aligned across them.
    m_before.resize(nCount);
    m_after.resize(nCount);
    m_tasks.resize(nCount, nullptr);
    m_hasAfter.resize(nCount, false);
}

void CUndoFile::RemoveSlot(size_t nIndex)
{
    if (nIndex >= m_tasks.size())
        return;
    m_before.erase(m_before.begin() + static_cast<ptrdiff_t>(nIndex));
    m_after.erase(m_after.begin() + static_cast<ptrdiff_t>(nIndex));
    m_tasks.erase(m_tasks.begin() + static_cast<ptrdiff_t>(nIndex));
    m_hasAfter.erase(m_hasAfter.begin() + static_cast<ptrdiff_t>(nIndex));
}

bool CUndoFile::DropUnchangedSlots()
{
    // Walking from the end keeps the indices not yet visited valid while slots are erased.
    for (size_t i = m_tasks.size(); i-- > 0;) {
        if (m_tasks[i] == nullptr || !m_hasAfter[i] || m_before[i].IsEqual(m_after[i]))
            RemoveSlot(i);
    }
    return !m_tasks.empty();
}

CUndoFile* CUndo::Push()
{
    std::unique_ptr<CUndoFile> pEntry;
    try {
        pEntry = std::make_unique<CUndoFile>();
        // Both allocations happen before anything changes, so a failure leaves the list as it was.
        m_entries.reserve(m_entries.size() + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (m_nCurrent != npos)
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(m_nCurrent), m_entries.end());
    m_nCurrent = npos;
    // Serials keep counting across Clear, so a cleared list never repeats an earlier position.
    pEntry->m_nSerial = ++m_nLastSerial;
    m_entries.push_back(std::move(pEntry));
    return m_entries.back().get();
}

void CUndo::Clear()
{
    m_entries.clear();
    m_nCurrent = npos;
}

void CUndo::RemoveNewest()
{
    if (m_entries.empty())
        return;
    m_entries.pop_back();
    if (m_nCurrent != npos && m_nCurrent >= m_entries.size())
        m_nCurrent = npos;
}

uint64_t CUndo::GetPosition() const
{
    const size_t nApplied = m_nCurrent == npos ? m_entries.size() : m_nCurrent;
    // Example: with entries of serials 5, 6 and 7, a current index of 1 gives 5, npos gives 7 and
    // 0 gives 0.
    return nApplied == 0 ? 0 : m_entries[nApplied - 1]->m_nSerial;
}

CUndoFile* CUndo::StepBack()
{
    if (!CanUndo())
        return nullptr;
    // With nothing undone, the newest entry is undone first: with 3 entries the position moves
    // from npos to 2.
    m_nCurrent = m_nCurrent == npos ? m_entries.size() - 1 : m_nCurrent - 1;
    return m_entries[m_nCurrent].get();
}

CUndoFile* CUndo::StepForward()
{
    if (!CanRedo())
        return nullptr;
    CUndoFile* pEntry = m_entries[m_nCurrent].get();
    ++m_nCurrent;
    // Redoing the last undone entry returns the position to none: in 3 entries, 2 becomes 3 and
    // then npos.
    if (m_nCurrent >= m_entries.size())
        m_nCurrent = npos;
    return pEntry;
}
