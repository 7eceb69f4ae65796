// Reads arbitrary bytes as a browser project. A project that is read must
// write bytes that read again to the very same project and bytes; one that
// is refused must leave the open project as it was. Paths are read without
// a file behind the archive, so no moved file is looked for.
#include "browser/app/ExplorerProjectFile.h"

#include <cstdlib>

namespace {

std::vector<uint8_t> Write(const SExplorerProject& project)
{
    Archive ar;
    WriteExplorerProject(ar, project.strPath, project.strBatch, project.items);
    return ar.GetBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const GroupFactory create = [] { return std::make_unique<CThumbItemGroup>(); };
    SExplorerProject project;
    project.strPath = "/kept";
    project.items.push_back(create());
    project.items.back()->SetFile("/kept/k.jpg", std::string(), nullptr);
    const std::vector<uint8_t> keptBytes = Write(project);

    Archive in(pData, nSize);
    if (ReadExplorerProject(in, project, create) != EProjectRead::Ok) {
        if (Write(project) != keptBytes)
            std::abort();
        return 0;
    }
    // Paths written on Windows are read with '/' and texts are rewritten as
    // UTF-16: what is written after one read is stable from then on.
    const std::vector<uint8_t> saved = Write(project);
    SExplorerProject again;
    Archive inAgain(saved);
    if (ReadExplorerProject(inAgain, again, create) != EProjectRead::Ok || !inAgain.IsAtEnd() || Write(again) != saved)
        std::abort();
    return 0;
}
