// Reads arbitrary bytes as a 3D LUT file, as the LUT step and the presets
// panel read a file the user downloaded: the first byte picks the reader
// (even: ".cube" text, odd: ".v3dl" binary), the rest is the file.
#include "tasks/colour/C3DLut.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// One scratch file per process (made by mkstemp, kept open), rewritten for
// every input.
struct SScratch {
    std::string path;
    int fd = -1;
};

const SScratch& Scratch()
{
    static const SScratch scratch = [] {
        const char* pTmp = std::getenv("TMPDIR");
        SScratch s;
        s.path = std::string(pTmp != nullptr && *pTmp != '\0' ? pTmp : "/tmp") + "/vx-fuzz-lut-XXXXXX";
        s.fd = ::mkstemp(s.path.data());
        if (s.fd < 0)
            std::abort();
        return s;
    }();
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0)
        return 0;
    const SScratch& scratch = Scratch();
    const size_t nFile = nSize - 1;
    if (::ftruncate(scratch.fd, 0) != 0
        || (nFile > 0 && ::pwrite(scratch.fd, pData + 1, nFile, 0) != static_cast<ssize_t>(nFile)))
        std::abort();

    C3DLut lut;
    const int32_t nResult
        = (pData[0] & 1) == 0 ? lut.LoadCubeFile(scratch.path, nullptr) : lut.LoadBinaryFile(scratch.path, nullptr);
    // A loaded table holds its entries; a failed one holds nothing.
    if ((nResult == LUT_STATUS_LOADED) != lut.HasData())
        std::abort();
    if (nResult == LUT_STATUS_LOADED && lut.GetEntryCount() == 0)
        std::abort();
    return 0;
}
