// vx-make-presets ROOT: writes the presets and 3D LUTs shipped with the
// editor below ROOT (the layout of the program's data folder). Run by the
// build; exits 1 with the reason when a file could not be written.

#include "editor/app/document/PresetContent.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    std::string strError;
    if (!WriteShippedPresetContent(argv[1], strError)) {
        std::fprintf(stderr, "vx-make-presets: %s\n", strError.c_str());
        return 1;
    }
    return 0;
}
