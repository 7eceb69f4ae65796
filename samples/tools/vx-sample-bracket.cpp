// Renders the sample bracket that the editor is started on:
//   vx-sample-bracket <folder>
// writes folder/bracket_01.jpg ... bracket_03.jpg (1200 x 800, 2 EV apart,
// a slight hand-held shift between the exposures) and prints their paths,
// one a line. The same folder always gets the same files.
#include "image/core/AppServices.h"
#include "samples/BracketGenerator.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vx-sample-bracket <folder>\n");
        return 2;
    }
    InitWorkerThreadCount();
    SBracketSpec spec;
    spec.nWidth = 1200;
    spec.nHeight = 800;
    spec.nExposures = 3;
    spec.fEvStep = 2.0f;
    spec.fShiftX = 3.0f;
    spec.fShiftY = -2.0f;
    const auto paths = WriteBracket(spec, argv[1], EBracketFormat::Jpeg8);
    if (paths.empty()) {
        std::fprintf(stderr, "vx-sample-bracket: the bracket could not be written into %s\n", argv[1]);
        return 1;
    }
    for (const auto& path : paths)
        std::printf("%s\n", path.c_str());
    return 0;
}
