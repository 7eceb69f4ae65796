#pragma once
// What the image library's stdio-stream readers share: the file handling
// around a read (JPEG, BMP, GIF), reading from a seekable stream and the
// result handling of a decode without EXIF of its own (BMP, GIF).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

class CAImage;
class CTaskProgress;

// Reads exactly nCount bytes; false at the end of the stream or on an error.
bool ReadExact(FILE* pFile, void* pOut, size_t nCount);

// The stream's length in bytes, its position set back to the start; -1
// when it cannot be told.
int64_t StreamLength(FILE* pFile);

// A decode of the stream into the image.
using StreamDecode = int32_t (*)(CAImage&, FILE*, CTaskProgress*);

// Whether the open file begins with the signature of the kind pszKind names
// ("JPEG", "PNG", "TIFF", "GIF", "BMP"); the stream's position is left alone.
bool HasSignatureOf(FILE* pFile, const char* pszKind);

// The failure of a file whose bytes end before its picture does (cut short,
// or declaring more than its bytes hold or can code): LOAD_FAILED, with
// "The file is cut short..." for the task (may be null).
int32_t FailCutShort(CTaskProgress* pTask);

// Runs pDecode and finishes its result: memory exhausted inside it gives
// LOAD_NO_MEMORY with "Not enough memory"; LOAD_FAILED gets "Error loading
// file" when the task's text is still empty; LOAD_OK writes the default
// EXIF block (the decoded image has no EXIF of its own); anything else
// empties the image.
int32_t RunStreamDecode(CAImage& image, FILE* pFile, CTaskProgress* pTask, StreamDecode pDecode);

// Opens the file at strPath (a regular file only, never blocking), reads it
// with pRead while holding the codec semaphore, and closes it. A file that
// cannot be opened gives LOAD_FAILED with its errno in g_nLastLoadError and
// no text (CAImage::LoadFile adds the system's message).
int32_t ReadImageFile(CAImage& image, const std::filesystem::path& strPath, CTaskProgress* pTask, StreamDecode pRead);

// The text for a file whose content is a picture of another kind than the
// extension of strPath names ("This file is a PNG picture, not a JPEG
// picture"), from the first bytes of the open file fd (its position is left
// alone); empty when the content is of the named kind or of no kind read
// here.
std::string MislabelledPictureText(int fd, const std::filesystem::path& strPath);
