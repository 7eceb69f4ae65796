// Reads arbitrary bytes as a project file into a new document, and as a
// settings file in every mode into an open one. A project that is accepted
// must write back to bytes that read again to the very same document; a
// refused one must leave the records as they were.
#include "editor/app/CVelantrixDoc.h"

#include <cstdlib>
#include <memory>

namespace {

// A document whose processing never starts (the records are what is
// checked, and the paths in the input must not be opened).
std::unique_ptr<CVelantrixDoc> MakeDocument(bool bBuild)
{
    auto pDoc = std::make_unique<CVelantrixDoc>();
    pDoc->m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    if (bBuild && !pDoc->OnNewDocument())
        std::abort();
    return pDoc;
}

std::vector<uint8_t> Write(CVelantrixDoc& doc)
{
    Archive ar;
    doc.Serialize(ar);
    return ar.GetBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    auto pOpened = MakeDocument(false);
    Archive in(pData, nSize);
    if (pOpened->Serialize(in) == ArchiveCause::None) {
        const std::vector<uint8_t> saved = Write(*pOpened);
        auto pAgain = MakeDocument(false);
        Archive again(saved);
        if (pAgain->Serialize(again) != ArchiveCause::None || Write(*pAgain) != saved)
            std::abort();
    } else if (!pOpened->m_tasks.GetTasks().empty()) {
        const std::vector<uint8_t> fresh = Write(*MakeDocument(true));
        if (Write(*pOpened) != fresh)
            std::abort();
    }

    for (int32_t nMode = 0; nMode <= 3; ++nMode) {
        auto pDoc = MakeDocument(true);
        const std::vector<uint8_t> before = Write(*pDoc);
        Archive settings(pData, nSize);
        ArchiveCause cause = ArchiveCause::None;
        pDoc->SerializeSettings(settings, true, nMode, true, &cause);
        if (cause != ArchiveCause::None && (Write(*pDoc) != before || pDoc->CanUndo()))
            std::abort();
        // An entry that was recorded goes back to the former settings (the
        // transfer form's load switches are not part of it).
        if (nMode != 3 && pDoc->CanUndo()) {
            pDoc->OnEditUndo();
            if (Write(*pDoc) != before)
                std::abort();
        }
    }
    return 0;
}
