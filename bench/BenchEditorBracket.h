#pragma once
// Shared set-up of the editor's benchmarks: the 24-megapixel bracket (three
// 6000 x 4000 exposures of the sample scene, written once as JPEG files into
// the temporary folder and reused by later runs) and a project document that
// has processed it whole once.

#include "editor/app/document/CVelantrixDoc.h"
#include "platform/Messages.h"
#include "samples/BracketGenerator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vxbench {

// The bracket's files; pProgram names the benchmark in the message when
// they cannot be written (the program then ends).
inline const std::vector<std::filesystem::path>& Bracket24Mp(const char* pProgram)
{
    static const std::vector<std::filesystem::path> paths = [pProgram] {
        SBracketSpec spec;
        spec.nWidth = 6000;
        spec.nHeight = 4000;
        spec.nExposures = 3;
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vx-bench-panel-24mp";
        std::vector<std::filesystem::path> files;
        for (int i = 1; i <= spec.nExposures; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "bracket_%02d.jpg", i);
            files.push_back(folder / name);
        }
        if (std::all_of(files.begin(), files.end(), [](const auto& f) { return std::filesystem::exists(f); }))
            return files;
        files = WriteBracket(spec, folder, EBracketFormat::Jpeg8);
        if (files.empty()) {
            std::fprintf(stderr, "%s: the bracket could not be written\n", pProgram);
            std::exit(1);
        }
        return files;
    }();
    return paths;
}

// Takes the processing thread's preview messages; the benchmarks make the
// display copy themselves right after the pass, as the view would.
class CIgnoredTarget : public IMessageTarget {
public:
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage&) override { return true; }
};

// Builds doc's chain at the preview size nSizeIndex, gives every task a
// display copy told to view (as with a view attached) and processes the
// bracket once whole. A failure ends the program with a message.
inline void ProcessBracketOnce(CVelantrixDoc& doc, IMessageTarget& view, int32_t nSizeIndex, const char* pProgram)
{
    if (!doc.OnNewDocument()) {
        std::fprintf(stderr, "%s: the chain could not be built\n", pProgram);
        std::exit(1);
    }
    doc.EditParams<CTaskParamsResize>(&doc.m_taskResize, [&](auto& p) { p.m_nSizeIndex = nSizeIndex; });
    for (CTask* pTask = doc.m_tasks.GetHead(); pTask != nullptr; pTask = pTask->m_pNext) {
        doc.m_tasks.SetTaskView(pTask, &view);
        pTask->CreateOutput();
    }
    doc.SetSourceFiles(Bracket24Mp(pProgram));
    if (doc.Process() != TASK_RESULT_DONE) {
        std::fprintf(stderr, "%s: the first pass failed: %s\n", pProgram, doc.m_tasks.GetError().c_str());
        std::exit(1);
    }
}

} // namespace vxbench
