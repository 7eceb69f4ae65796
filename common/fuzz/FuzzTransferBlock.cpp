// Decodes arbitrary bytes as a file-list transfer block. A block that is
// accepted must build back to the very same bytes (the layout leaves no
// room for two encodings of one list), and no path of it may hold a zero
// byte.
#include "common/TransferBlock.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    STransferList list;
    if (!DecodeTransferBlock(pData, nSize, list))
        return 0;
    size_t nMembers = 0;
    for (uint16_t v : list.values)
        nMembers += v;
    if (nMembers != list.paths.size())
        std::abort();
    for (const std::string& path : list.paths)
        if (path.empty() || path.find('\0') != std::string::npos)
            std::abort();
    const std::vector<uint8_t> block = BuildTransferBlock(list);
    if (block.size() != nSize || !std::equal(block.begin(), block.end(), pData))
        std::abort();
    return 0;
}
