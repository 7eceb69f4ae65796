#pragma once
// Opening files that were named by a user or found in a folder, for reading,
// without ever blocking: a FIFO, a socket or a device can carry any name
// (a FIFO called "photo.jpg" would hold a reader's open until some other
// program writes to it). Only regular files are opened.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The file's type is checked by its name first, so that nothing else is
// opened at all; then it is opened non-blocking and checked again by the
// open descriptor (the name may have been given to something else in
// between), and the descriptor is made blocking again for ordinary reads.
// The descriptor (close-on-exec) or -1 with errno set; a file of another
// type gives -1 with errno EINVAL.
int OpenRegularFile(const std::string& strPath);

// The same descriptor as a stdio stream for reading ("rb"), for decoders
// that read a FILE; null with errno set, as above.
FILE* OpenRegularFileStream(const std::string& strPath);

// Reads the whole regular file at strPath, opened as above, into bytes
// (left empty at a failure). 0, or the errno of why it could not be read:
// EISDIR for a folder, EINVAL for any other file that is not a regular one,
// EFBIG for a file of more than nMaxBytes, ENOMEM when its bytes do not fit
// in memory.
int ReadRegularFile(const std::string& strPath, std::vector<uint8_t>& bytes, uintmax_t nMaxBytes);
