#pragma once
// The paths of a project's source images, as its load step holds them.
#include "editor/app/document/CVelantrixDoc.h"

#include <mutex>
#include <string>
#include <vector>

inline std::vector<std::string> LoadPaths(CVelantrixDoc& doc)
{
    std::vector<std::string> paths;
    std::lock_guard<std::recursive_mutex> lock(doc.m_taskLoad.m_mutex);
    for (const auto& pItem : static_cast<const CTaskParamsLoad&>(*doc.m_taskLoad.m_pParams).m_items)
        paths.push_back(pItem->GetPath().string());
    return paths;
}
