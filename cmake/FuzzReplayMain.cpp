// Replays a fuzz target's seed corpus without libFuzzer: every regular file
// named on the command line, or found in a folder named there, is handed to
// the entry point once. Used by ctest so that the seeds stay exercised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);

static int ReplayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char** argv)
{
    int nFiles = 0, nErrors = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) {
                    nErrors += ReplayFile(entry.path());
                    ++nFiles;
                }
            }
        } else {
            nErrors += ReplayFile(arg);
            ++nFiles;
        }
    }
    std::printf("replayed %d inputs\n", nFiles);
    return (nErrors != 0 || nFiles == 0) ? 1 : 0;
}
