// The raw decoder program: decodes one camera raw file, its standard input,
// for the program that started it (RawDecoderProgram.h).
#include "image/formats/RawDecoderProgram.h"

int main(int argc, char** argv)
{
    return RawDecoderProgramMain(argc, argv);
}
