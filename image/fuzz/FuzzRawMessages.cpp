// Feeds arbitrary message streams to the loader's side of the raw decoder
// program: a stand-in decoder (a shell script) copies the input, handed to it
// as the file, to the message pipe as it stands, and the loader reads it as
// it reads the real decoder's messages (sizes against what each message may
// carry, the codec semaphore, the picture's rows, the answers it writes).
// Every stream must end in a result, a refusal or a failure, with the
// semaphore free, the decoder reaped and this process going on.
#include "image/core/CTaskProgress.h"
#include "image/formats/RawDecoderProgram.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/CodecSemaphore.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The stand-in decoder in a folder of its own, removed at exit.
class CStandIn {
public:
    CStandIn()
    {
        char tmpl[] = "/tmp/vx-fuzz-rawmsgXXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            std::abort();
        m_folder = tmpl;
        const std::filesystem::path program = m_folder / "decoder";
        std::ofstream(program) << "#!/bin/sh\nexec cat >&3\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        SetRawDecoderProgram(program);
    }
    CStandIn(const CStandIn&) = delete;
    CStandIn& operator=(const CStandIn&) = delete;
    ~CStandIn()
    {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

private:
    std::filesystem::path m_folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static CStandIn s_standIn;
    CUniqueFd fd(::memfd_create("fuzz-raw-messages", MFD_CLOEXEC));
    if (fd.Get() < 0 || ::pwrite(fd.Get(), pData, nSize, 0) != static_cast<ssize_t>(nSize))
        return 0;
    CAImageRGB16 image;
    CTaskProgress task;
    float wb[4] = {};
    SRawLoadOptions options;
    options.pWbMultipliers = wb;
    const LoadResult result = LoadRawFromFile(&image, fd.Get(), &task, options);
    if (g_CodecSemaphore.GetCount() != 1 || (result != LOAD_OK && !image.IsEmpty()))
        std::abort();
    // The EXIF block made from the metadata is whole.
    volatile uint32_t nSum = 0;
    for (uint64_t i = 0; i < image.m_exif.m_nBlockSize; ++i)
        nSum = nSum + image.m_exif.m_pBlock[i];
    return 0;
}
