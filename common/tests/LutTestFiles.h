#pragma once
// Small 3D LUT files for the tests that hand a settings file to a run.
#include <filesystem>
#include <fstream>

namespace lut_test {

// Writes a .cube table of nSize entries a side that keeps every colour;
// false when it could not be written.
inline bool WriteIdentityCube(const std::filesystem::path& path, int nSize = 3)
{
    std::ofstream file(path);
    file << "LUT_3D_SIZE " << nSize << '\n';
    const double fStep = 1.0 / (nSize - 1);
    for (int b = 0; b < nSize; ++b)
        for (int g = 0; g < nSize; ++g)
            for (int r = 0; r < nSize; ++r)
                file << r * fStep << ' ' << g * fStep << ' ' << b * fStep << '\n';
    return static_cast<bool>(file.flush());
}

} // namespace lut_test
