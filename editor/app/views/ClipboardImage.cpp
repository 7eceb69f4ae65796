/*
 * Encodes the processed image as the clipboard block described in the header, and converts such a
 * block into a PNG or a BMP file. BuildClipboardDib writes the block. ReadClipboardDibInfo checks
 * a block and finds its profile and rows, and both converters depend on it before they touch any
 * pixel. The small Put/Get helpers write little-endian block fields. AppendChunk and the CDeflater
 * zlib wrapper assemble the big-endian, CRC-checked PNG. Every function returns an empty vector on
 * invalid input or when memory runs out, rather than throwing.
 */
#include "editor/app/views/ClipboardImage.h"

#include "image/colour/CColorProfile.h"
#include "image/core/CAImage.h"
#include "image/pixels/CAImageRGB16.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Little-endian, matching the byte order of the block's header fields.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get16(const uint8_t* p)
{
    return uint32_t { p[0] } | (uint32_t { p[1] } << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t { p[0] } | (uint32_t { p[1] } << 8) | (uint32_t { p[2] } << 16) | (uint32_t { p[3] } << 24);
}

// Big-endian, as PNG stores its numbers.
void AppendBE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes one PNG chunk: its length, the four-letter type, the data, then a CRC. The type array has
// five characters for the terminator, but only four are written.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* pData, size_t nSize)
{
    AppendBE32(out, static_cast<uint32_t>(nSize));
    const size_t nStart = out.size();
    out.insert(out.end(), type, type + 4);
    if (nSize > 0)
        out.insert(out.end(), pData, pData + nSize);
    // The CRC covers the type and the data but not the length, so it starts at nStart, just after
    // the length bytes.
    const uLong crc = crc32(0L, out.data() + nStart, static_cast<uInt>(out.size() - nStart));
    AppendBE32(out, static_cast<uint32_t>(crc));
}

// A zlib stream fed piece by piece; the compressed bytes collect in m_out.
class CDeflater {
public:
    // deflateEnd is called only when init succeeded. A failed init makes every Add return false.
    explicit CDeflater(int nLevel) { m_bOk = deflateInit(&m_zs, nLevel) == Z_OK; }
    ~CDeflater()
    {
        if (m_bOk)
            deflateEnd(&m_zs);
    }
    CDeflater(const CDeflater&) = delete;
    CDeflater& operator=(const CDeflater&) = delete;

    // False once zlib failed.
    bool Add(const uint8_t* pData, size_t nSize, bool bFinish)
    {
        if (!m_bOk)
            return false;
        // avail_in is a uInt, so large inputs are fed in 16 MiB pieces. Z_FINISH is passed only
        // with the last piece of a finishing call.
        constexpr size_t kPiece = size_t { 1 } << 24;
        do {
            const size_t n = std::min(nSize, kPiece);
            m_zs.next_in = const_cast<Bytef*>(pData);
            m_zs.avail_in = static_cast<uInt>(n);
            pData += n;
            nSize -= n;
            const int nFlush = (bFinish && nSize == 0) ? Z_FINISH : Z_NO_FLUSH;
            int r = Z_OK;
            // The output is drained 64 KiB at a time while deflate keeps filling the buffer. When
            // finishing, draining continues until Z_STREAM_END, so the trailer is written even if
            // the last buffer was not full.
            do {
                uint8_t buffer[65536];
                m_zs.next_out = buffer;
                m_zs.avail_out = sizeof buffer;
                r = deflate(&m_zs, nFlush);
                if (r == Z_STREAM_ERROR)
                    return m_bOk = false;
                m_out.insert(m_out.end(), buffer, buffer + (sizeof buffer - m_zs.avail_out));
            } while (m_zs.avail_out == 0 || (nFlush == Z_FINISH && r != Z_STREAM_END));
        } while (nSize > 0);
        return true;
    }

    std::vector<uint8_t> m_out;

private:
    z_stream m_zs {};
    bool m_bOk = false;
};

} // namespace

std::vector<uint8_t> BuildClipboardDib(CAImage& image, const CColorProfile* pProfile)
{
    const uint32_t w = image.GetWidth(true), h = image.GetHeight(true);
    // Width and height must fit in int32 because the header stores them as signed numbers, where a
    // positive height means bottom-up rows.
    if (image.IsEmpty() || w == 0 || h == 0 || w > uint32_t { std::numeric_limits<int32_t>::max() }
        || h > uint32_t { std::numeric_limits<int32_t>::max() })
        return {};
    const uint64_t uStride = DibRowStride(w);
    const uint32_t nProfile = (pProfile != nullptr && !pProfile->IsEmpty()) ? pProfile->GetSize() : 0;
    // For example, width 5 and height 2 with no profile give a stride of 16 (15 rounded up), so
    // the total is 124 + 0 + 32 = 156 bytes. The halved size_t limit keeps the vector's size well
    // inside what it can allocate.
    const uint64_t uTotal = kDibV5HeaderSize + uint64_t { nProfile } + uStride * h;
    if (uTotal > std::numeric_limits<size_t>::max() / 2)
        return {};

    try {
        // One row at a time through a 16-bit RGB line (memory order B, G, R).
        CAImageRGB16 line;
        if (!line.Allocate(w, 1))
            return {};
        // Filling with zeros leaves the unused header fields at 0 and also zeroes each row's
        // padding, which the pixel loop never writes.
        std::vector<uint8_t> dib(static_cast<size_t>(uTotal), 0);
        uint8_t* p = dib.data();
        Put32(p + 0, kDibV5HeaderSize);
        Put32(p + 4, w);
        Put32(p + 8, h);
        Put16(p + 12, 1);
        Put16(p + 14, 24);
        // Compression BI_RGB (0) and image size 0 stay zero.
        Put32(p + 56, nProfile != 0 ? kDibProfileEmbedded : kDibColorSpaceSRGB);
        Put32(p + 108, kDibIntentImages);
        if (nProfile != 0) {
            Put32(p + 112, kDibV5HeaderSize);
            Put32(p + 116, nProfile);
            std::memcpy(p + kDibV5HeaderSize, pProfile->GetData(), nProfile);
        }
        uint8_t* pRow = p + kDibV5HeaderSize + nProfile;
        // y counts down from h - 1, so the first stored row is the image's last row, as a positive
        // height requires.
        for (uint32_t y = h; y-- > 0; pRow += uStride) {
            image.CopyRowsTo(&line, y, 0, 1, w);
            // The line's memory order B, G, R already matches the block's pixel order, so only the
            // high byte of each channel needs to be taken.
            const uint8_t* pSrc = line.GetRow(0);
            // The high byte of each little-endian 16-bit channel.
            for (uint32_t i = 0; i < w * 3; ++i)
                pRow[i] = pSrc[2 * size_t { i } + 1];
        }
        return dib;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool ReadClipboardDibInfo(const std::vector<uint8_t>& dib, SClipboardDibInfo& info)
{
    // info is reset first, so any false return leaves every field at zero.
    info = {};
    if (dib.size() < kDibV5HeaderSize)
        return false;
    const uint8_t* p = dib.data();
    const int32_t nWidth = static_cast<int32_t>(Get32(p + 4));
    const int32_t nHeight = static_cast<int32_t>(Get32(p + 8));
    // The width and height are read as signed, so negative (top-down) heights are rejected. Offset
    // 16, the compression field, must be 0 (uncompressed).
    if (Get32(p) != kDibV5HeaderSize || nWidth <= 0 || nHeight <= 0 || Get16(p + 12) != 1 || Get16(p + 14) != 24
        || Get32(p + 16) != 0)
        return false;
    info.nWidth = static_cast<uint32_t>(nWidth);
    info.nHeight = static_cast<uint32_t>(nHeight);
    info.uStride = DibRowStride(info.nWidth);
    const uint32_t nSpace = Get32(p + 56);
    if (nSpace == kDibProfileEmbedded) {
        info.nProfileOffset = Get32(p + 112);
        info.nProfileSize = Get32(p + 116);
        // The profile must start right after the header. That is what lets uPixelOffset be 124
        // plus the profile size.
        if (info.nProfileOffset != kDibV5HeaderSize || info.nProfileSize == 0)
            return false;
    } else if (nSpace != kDibColorSpaceSRGB) {
        return false;
    }
    info.uPixelOffset = uint64_t { kDibV5HeaderSize } + info.nProfileSize;
    // This is computed in 64 bits against the real length. For the 5 by 2 example, 124 + 16 * 2 =
    // 156 bytes are required.
    return info.uPixelOffset + info.uStride * info.nHeight <= dib.size();
}

std::vector<uint8_t> ClipboardDibToPng(const std::vector<uint8_t>& dib, int nLevel)
{
    SClipboardDibInfo info;
    if (!ReadClipboardDibInfo(dib, info))
        return {};
    try {
        const uint32_t w = info.nWidth, h = info.nHeight;
        // Filtered scanlines: filter 1 (each byte minus the byte one pixel to
        // its left), the rows top first, R, G, B.
        CDeflater idat(std::clamp(nLevel, 1, 9));
        // Each PNG row has one filter-type byte followed by three bytes per pixel.
        std::vector<uint8_t> line(size_t { w } * 3 + 1);
        for (uint32_t y = 0; y < h; ++y) {
            // Output row y comes from stored row h - 1 - y, so PNG row 0 is the image's top row
            // even though the block stores rows bottom-up.
            const uint8_t* pSrc = dib.data() + info.uPixelOffset + info.uStride * (h - 1 - y);
            line[0] = 1;
            // prev is reset on every row, so each row's first pixel is stored unchanged.
            uint8_t prev[3] = { 0, 0, 0 };
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t rgb[3] = { pSrc[3 * x + 2], pSrc[3 * x + 1], pSrc[3 * x] };
                for (int c = 0; c < 3; ++c) {
                    // The differences wrap modulo 256. For example, red values 10 and 30 in
                    // neighbouring pixels are stored as 10 and 20, and 200 after 250 is stored as
                    // 206.
                    line[1 + 3 * size_t { x } + c] = static_cast<uint8_t>(rgb[c] - prev[c]);
                    prev[c] = rgb[c];
                }
            }
            // The stream is finished with the last row, so the IDAT data is complete before any
            // chunk is written.
            if (!idat.Add(line.data(), line.size(), y + 1 == h))
                return {};
        }

        std::vector<uint8_t> png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
        uint8_t ihdr[13] = {};
        for (int i = 0; i < 4; ++i) {
            // PNG numbers are big-endian. IHDR's compression, filter and interlace bytes stay 0.
            ihdr[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
            ihdr[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
        }
        ihdr[8] = 8; // bits per sample
        ihdr[9] = 2; // RGB
        AppendChunk(png, "IHDR", ihdr, sizeof ihdr);
        if (info.nProfileSize != 0) {
            // Name, its terminator, compression method 0, the deflated profile.
            static const char kName[] = "ICC profile";
            // sizeof includes the name's terminating zero, so this copies the name with its
            // terminator. The next push adds the compression-method byte.
            std::vector<uint8_t> iccp(kName, kName + sizeof kName);
            iccp.push_back(0);
            CDeflater z(9);
            if (!z.Add(dib.data() + info.nProfileOffset, info.nProfileSize, true))
                return {};
            iccp.insert(iccp.end(), z.m_out.begin(), z.m_out.end());
            AppendChunk(png, "iCCP", iccp.data(), iccp.size());
        } else {
            const uint8_t intent = 0; // perceptual
            AppendChunk(png, "sRGB", &intent, 1);
        }
        // IDAT chunks of at most 1 MiB.
        constexpr size_t kChunk = size_t { 1 } << 20;
        // The compressed stream is split into IDAT chunks, which a PNG reader joins back in order.
        // The stream is never empty, because at least one row was deflated.
        for (size_t off = 0; off < idat.m_out.size(); off += kChunk)
            AppendChunk(png, "IDAT", idat.m_out.data() + off, std::min(kChunk, idat.m_out.size() - off));
        // IEND has no data, so AppendChunk writes only its length 0, its type and its CRC.
        AppendChunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<uint8_t> ClipboardDibToBmpFile(const std::vector<uint8_t>& dib)
{
    SClipboardDibInfo info;
    // The BMP file header stores the whole file size in 32 bits, so a block too large for that is
    // refused.
    if (!ReadClipboardDibInfo(dib, info) || dib.size() + 14 > std::numeric_limits<uint32_t>::max())
        return {};
    try {
        std::vector<uint8_t> file(14);
        file[0] = 'B';
        file[1] = 'M';
        Put32(file.data() + 2, static_cast<uint32_t>(dib.size() + 14));
        // Offset 10 of the file header points to the pixel rows: the 14-byte file header, plus the
        // block header, plus any profile. Bytes 6 to 9 stay zero.
        Put32(file.data() + 10, static_cast<uint32_t>(14 + info.uPixelOffset));
        file.insert(file.end(), dib.begin(), dib.end());
        return file;
    } catch (const std::bad_alloc&) {
        return {};
    }
}
