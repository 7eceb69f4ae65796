#pragma once
// GIF reading through giflib 5 (CAImage::LoadGif reads a file through the
// stream reader below). The first picture of the file is read, interlaced
// or not, with its own colour table or the file's; it lies on the file's
// canvas (widened to hold it), the rest of which takes the canvas's
// background colour (black without a file colour table). Pixels become
// 8-bit RGB; the transparent colour is dropped (its pixels keep their table
// colour). A picture with no colour table at all is LOAD_UNSUPPORTED.
//
// Sizes are checked before any pixel memory is reserved: against
// kMaxImagePixels, and against what the stream's length can encode (a code
// of at least 3 bits stands for at most 4096 pixels). A file that is not a
// GIF, has no picture or whose data are damaged is LOAD_FAILED with "Error
// loading file"; one whose data end early (or that declares more pixels
// than its length can encode) is LOAD_FAILED with "The file is cut
// short...".

#include <cstdint>
#include <cstdio>

class CAImage;
class CTaskProgress;

// Reads the GIF that pFile holds from its start into image. The stream must
// be seekable (a file, or fmemopen over a byte block); it stays open. pTask
// may be null. Results and texts as above; anything but LOAD_OK leaves the
// image empty.
int32_t ReadGifStream(CAImage& image, FILE* pFile, CTaskProgress* pTask);
