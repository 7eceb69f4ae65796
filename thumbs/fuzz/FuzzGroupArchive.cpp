// Reads arbitrary bytes as a thumbnail-group list and as the load task's
// project records. A list that is read must write bytes that read again to
// the same bytes; a list that is refused must leave the rows as they were.
// Paths are read without a file behind the archive, so no moved file is
// looked for.
#include "thumbs/GroupListOps.h"

#include "tasks/load/CThumbItemProject.h"

#include <cstdlib>

namespace {

std::vector<uint8_t> Write(const GroupRows& rows)
{
    Archive ar;
    WriteGroupList(ar, rows);
    return ar.GetBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const GroupFactory create = [] { return std::make_unique<CThumbItemGroup>(); };
    GroupRows kept;
    kept.push_back(create());
    kept.back()->SetFile("/kept/k.jpg", std::string(), nullptr);
    const std::vector<uint8_t> keptBytes = Write(kept);

    GroupRows rows;
    rows.push_back(create());
    rows.back()->SetFile("/kept/k.jpg", std::string(), nullptr);
    Archive in(pData, nSize);
    if (ReadGroupList(in, rows, create)) {
        // Paths written on Windows are read with '/': what is written after
        // one read is stable from then on.
        const std::vector<uint8_t> saved = Write(rows);
        GroupRows again;
        Archive inAgain(saved);
        if (!ReadGroupList(inAgain, again, create) || !inAgain.IsAtEnd() || Write(again) != saved)
            std::abort();
    } else if (in.IsOk() || Write(rows) != keptBytes) {
        std::abort();
    }

    for (uint32_t nSchema : { 57u, 58u }) {
        Archive project(pData, nSize);
        project.SetObjectSchema(nSchema);
        CThumbItemProject record(std::filesystem::path("/kept/k.jpg"));
        record.Serialize(project);
        if (!project.IsOk()) {
            if (record.GetPath() != "/kept/k.jpg" || !record.GetMembers().empty())
                std::abort();
            continue;
        }
        Archive out;
        out.SetObjectSchema(nSchema);
        record.Serialize(out);
        Archive back(out.GetBytes());
        back.SetObjectSchema(nSchema);
        CThumbItemProject again;
        again.Serialize(back);
        Archive out2;
        out2.SetObjectSchema(nSchema);
        again.Serialize(out2);
        if (!back.IsOk() || out2.GetBytes() != out.GetBytes())
            std::abort();
    }
    return 0;
}
