#pragma once
// A camera raw file handed to LibRaw as a stream over a descriptor the
// caller has opened (OpenRegularFile), so that the decoder never opens a
// name itself: the file that was checked is the file that is decoded, and a
// name given to a FIFO meanwhile cannot hold the decoder in an open.
//
// Reads go through pread at the stream's own position, a window of at most
// 64 KiB at a time; the file is neither mapped nor read whole. A file cut
// short by another program while it is decoded therefore gives the decoder
// short reads (its input error), never a fault, and a decoder that needs
// only the embedded preview reads only the parts it asks for.
//
// The stream answers as LibRaw's own file stream does: a position may lie
// past the end (reads there give nothing), a failed seek leaves the position
// as it was, and lines and numbers are read as an input stream reads them.
// The file is taken at the length it has when the stream is made. The
// stream has no name, so the decoder opens no other file beside it.

#include <libraw/libraw_datastream.h>

#include <cstdint>
#include <memory>

class CDescriptorStreamBuf;

class CRawFileStream final : public LibRaw_abstract_datastream {
public:
    // Takes the descriptor (closed with the stream); a negative one, or one
    // whose length cannot be read, makes a stream that is not valid.
    explicit CRawFileStream(int fd);
    ~CRawFileStream() override;
    CRawFileStream(const CRawFileStream&) = delete;
    CRawFileStream& operator=(const CRawFileStream&) = delete;

    int valid() override;
    // Items of nSize bytes read whole (a part item counts for nothing).
    int read(void* pBuffer, size_t nSize, size_t nCount) override;
    // 0 when the position moved, non-zero (and the position unchanged) when
    // it would fall before the start.
    int seek(INT64 nOffset, int nWhence) override;
    INT64 tell() override;
    INT64 size() override;
    // The next byte, or -1 at the end.
    int get_char() override;
    // A line without its '\n', cut to nSize - 1 characters; null at the end
    // or when the line is longer.
    char* gets(char* pszLine, int nSize) override;
    // One number ("%d" an int, anything else a float); -1 when none is there.
    int scanf_one(const char* pszFormat, void* pValue) override;
    int eof() override;
    // No JPEG 2000 stream is made from it.
    void* make_jas_stream() override;

private:
    CDescriptorStreamBuf& Buf();

    int m_fd = -1;
    std::unique_ptr<CDescriptorStreamBuf> m_pBuf;
};
