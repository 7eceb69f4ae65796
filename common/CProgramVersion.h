#pragma once
// A program version: four small numbers and an optional text (the date or
// note the update service sends with a version). Versions are compared and
// stored by their value, major * 1000 + minor * 100 + release * 10 + build.

#include <cstdint>
#include <string>

class CProgramVersion {
public:
    CProgramVersion() = default;
    CProgramVersion(int32_t nMajor, int32_t nMinor, int32_t nRelease, int32_t nBuild)
        : nMajor(nMajor)
        , nMinor(nMinor)
        , nRelease(nRelease)
        , nBuild(nBuild)
    {
    }

    // "major.minor.r" with r = release * 10 + build, or "major.minor" when r
    // is 0 (3.1.9.0 gives "3.1.90").
    std::string Format() const;
    // The four numbers are the digits at character positions 0, 2, 4 and 6
    // (0 for a character that is no digit or is missing); the text is
    // everything from position 10 on (empty when shorter). Positions count
    // UTF-16 code units, as the service's replies are read.
    void Parse(const std::string& strText);
    // major * 1000 + minor * 100 + release * 10 + build.
    int32_t GetValue() const;

    int32_t nMajor = 0;
    int32_t nMinor = 0;
    int32_t nRelease = 0;
    int32_t nBuild = 0;
    std::string strText;
};
