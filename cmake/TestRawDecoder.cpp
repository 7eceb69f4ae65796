// Linked into the test programs of the libraries that decode camera raw
// files: they start this build's raw decoder program, which lies beside the
// programs, not beside the tests.
#include "cmake/TestHome.h"
#include "image/formats/RawDecoderProgram.h"

namespace {

const bool s_bDecoderSet = [] {
    SetRawDecoderProgram(TestProgramPath(kRawDecoderName));
    return true;
}();

} // namespace
