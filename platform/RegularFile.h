#pragma once
// Opening files that were named by a user or found in a folder, for reading,
// without ever blocking: a FIFO, a socket or a device can carry any name
// (a FIFO called "photo.jpg" would hold a reader's open until some other
// program writes to it). Only regular files are opened.

#include <cstdio>
#include <string>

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
