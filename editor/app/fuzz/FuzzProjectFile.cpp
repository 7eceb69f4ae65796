// Reads arbitrary bytes as a project file and as a settings file in every
// mode. A project that is accepted must write back to bytes that read again
// to the very same document; a refused file must leave every record as it
// was; a settings load that recorded an undo entry must undo to the former
// settings. The documents are made once and brought back to new ones'
// records before each use (making 22 tasks per input would be most of the
// time spent).
#include "editor/app/document/CVelantrixDoc.h"

#include <cstdlib>
#include <memory>

namespace {

// A document whose processing never starts (the records are what is
// checked, and the paths in the input must not be opened).
std::unique_ptr<CVelantrixDoc> MakeDocument()
{
    auto pDoc = std::make_unique<CVelantrixDoc>();
    pDoc->m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
    if (!pDoc->OnNewDocument())
        std::abort();
    return pDoc;
}

std::vector<uint8_t> Write(CVelantrixDoc& doc)
{
    Archive ar;
    doc.Serialize(ar);
    return ar.GetBytes();
}

// Every record as the pristine document's, and no undo entry.
void Reset(CVelantrixDoc& doc, CVelantrixDoc& pristine)
{
    const std::vector<CTask*>& tasks = doc.m_tasks.GetTasks();
    const std::vector<CTask*>& from = pristine.m_tasks.GetTasks();
    for (size_t i = 0; i < tasks.size(); ++i)
        tasks[i]->m_pParams->CopyFrom(*from[i]->m_pParams);
    doc.m_undo.Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static std::unique_ptr<CVelantrixDoc> s_pPristine = MakeDocument();
    static std::unique_ptr<CVelantrixDoc> s_pDoc = MakeDocument();
    static std::unique_ptr<CVelantrixDoc> s_pAgain = MakeDocument();
    static const std::vector<uint8_t> s_fresh = Write(*s_pPristine);

    Reset(*s_pDoc, *s_pPristine);
    Archive in(pData, nSize);
    if (s_pDoc->Serialize(in) == ArchiveCause::None) {
        const std::vector<uint8_t> saved = Write(*s_pDoc);
        Reset(*s_pAgain, *s_pPristine);
        Archive again(saved);
        if (s_pAgain->Serialize(again) != ArchiveCause::None || Write(*s_pAgain) != saved)
            std::abort();
    } else if (Write(*s_pDoc) != s_fresh) {
        std::abort();
    }

    for (int32_t nMode = 0; nMode <= 3; ++nMode) {
        Reset(*s_pDoc, *s_pPristine);
        Archive settings(pData, nSize);
        ArchiveCause cause = ArchiveCause::None;
        s_pDoc->SerializeSettings(settings, true, nMode, true, &cause);
        if (cause != ArchiveCause::None && (Write(*s_pDoc) != s_fresh || s_pDoc->CanUndo()))
            std::abort();
        // The transfer form's load switches are not part of the entry.
        if (nMode != 3 && s_pDoc->CanUndo()) {
            s_pDoc->OnEditUndo();
            if (Write(*s_pDoc) != s_fresh)
                std::abort();
        }
    }
    return 0;
}
