// The LZW strip decoder against libtiff's own decoder: the same bytes on
// every strip libtiff writes, false (libtiff then decides) on every stream
// that is not regular, and loads of damaged files that end as libtiff's
// strip decoding ends them.
#include "image/formats/LzwStripDecoder.h"

#include "image/core/AppServices.h"
#include "image/core/Results.h"
#include "image/formats/TiffReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/TiffTestFiles.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tiff_test;

namespace {

using Bytes = std::vector<uint8_t>;

struct STiffCloser {
    void operator()(TIFF* p) const { TIFFClose(p); }
};
using TiffPtr = std::unique_ptr<TIFF, STiffCloser>;

TiffPtr OpenTiff(const std::filesystem::path& path)
{
    SilenceTiffHandlers();
    return TiffPtr(TIFFOpen(path.c_str(), "r"));
}

Bytes RawStrip(TIFF* tif, uint32_t s)
{
    Bytes raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, s)));
    if (raw.empty() || TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size())) != tmsize_t(raw.size()))
        return {};
    return raw;
}

// libtiff's decoding of the first nBytes of strip s; empty when it fails.
Bytes LibtiffStrip(TIFF* tif, uint32_t s, size_t nBytes)
{
    Bytes out(nBytes);
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, out.data(), static_cast<tmsize_t>(nBytes));
    if (n != static_cast<tmsize_t>(nBytes))
        return {};
    return out;
}

// Our decoding of raw into nBytes (the raw bytes copied into a block of
// their own size, so that a read past them is caught); empty when the
// decoder declines. With bSlack the output has the slack for 16-byte
// copies, else exactly nBytes.
Bytes OwnStrip(const Bytes& raw, size_t nBytes, bool bSlack)
{
    const std::unique_ptr<uint8_t[]> pIn(new uint8_t[raw.size() + 1]);
    std::copy(raw.begin(), raw.end(), pIn.get());
    const size_t nCapacity = nBytes + (bSlack ? kLzwSlack : 0);
    const std::unique_ptr<uint8_t[]> pOut(new uint8_t[nCapacity]);
    if (!DecodeLzwStrip(pIn.get(), raw.size(), pOut.get(), nBytes, nCapacity))
        return {};
    return Bytes(pOut.get(), pOut.get() + nBytes);
}

// Codes packed as a TIFF LZW writer packs them: most significant bit first,
// the width growing one entry early, back to 9 bits after a Clear.
class CLzwStream {
public:
    CLzwStream& Put(uint32_t nCode)
    {
        for (uint32_t b = m_nBits; b-- > 0;)
            PutBit((nCode >> b) & 1);
        if (nCode == 256) {
            m_nBits = 9;
            m_nNext = 258;
            m_bFirst = true;
        } else if (nCode != 257) {
            if (!m_bFirst && ++m_nNext + 1 >= (1u << m_nBits) && m_nBits < 12)
                ++m_nBits;
            m_bFirst = false;
        }
        return *this;
    }
    CLzwStream& Put(std::initializer_list<uint32_t> codes)
    {
        for (uint32_t c : codes)
            Put(c);
        return *this;
    }
    CLzwStream& Text(const char* psz)
    {
        for (; *psz != '\0'; ++psz)
            Put(static_cast<uint8_t>(*psz));
        return *this;
    }
    Bytes Get() const { return m_bytes; }
    // The entry the next code makes (258 to 4096), or 0 when it makes none
    // (the first code after a Clear).
    uint32_t NextEntry() const { return m_bFirst ? 0 : m_nNext; }

private:
    void PutBit(uint32_t nBit)
    {
        if (m_nUsed % 8 == 0)
            m_bytes.push_back(0);
        if (nBit != 0)
            m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_nUsed % 8));
        ++m_nUsed;
    }

    Bytes m_bytes;
    size_t m_nUsed = 0;
    uint32_t m_nBits = 9;
    uint32_t m_nNext = 258;
    bool m_bFirst = true;
};

// n byte values without a Clear between them (each but the first makes an
// entry), the values cycling through the alphabet so that strings differ.
CLzwStream& Literals(CLzwStream& stream, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        stream.Put('a' + i % 26);
    return stream;
}

// The decoder's contract in its plainest form: codes read bit by bit,
// every entry its whole string. Decodes src into at most nBytes of out;
// true when out is full, false (out holding what was decoded) when the
// stream is not regular or ends first.
bool ReferenceDecode(const Bytes& src, size_t nBytes, Bytes& out)
{
    out.clear();
    size_t nBit = 0;
    auto read = [&](uint32_t nBits, uint32_t& nCode) {
        if (src.size() * 8 - nBit < nBits)
            return false;
        nCode = 0;
        for (uint32_t i = 0; i < nBits; ++i, ++nBit)
            nCode = nCode << 1 | ((src[nBit / 8] >> (7 - nBit % 8)) & 1u);
        return true;
    };
    // Appends s as far as it fits; true when out is then full.
    auto put = [&](const Bytes& s) {
        out.insert(out.end(), s.begin(), s.begin() + long(std::min(s.size(), nBytes - out.size())));
        return out.size() == nBytes;
    };
    uint32_t nCode = 0;
    if (!read(9, nCode) || nCode != 256)
        return false;
    std::vector<Bytes> table;
    for (;;) {
        table.assign(258, Bytes());
        for (uint32_t c = 0; c < 256; ++c)
            table[c] = { static_cast<uint8_t>(c) };
        do {
            if (!read(9, nCode))
                return false;
        } while (nCode == 256);
        if (nCode > 255)
            return false;
        Bytes prev = table[nCode];
        if (put(prev))
            return true;
        uint32_t nBits = 9;
        for (;;) {
            if (table.size() == 4096) {
                if (!read(12, nCode) || nCode != 256)
                    return false;
                break;
            }
            if (!read(nBits, nCode))
                return false;
            if (nCode == 256)
                break;
            Bytes cur;
            if (nCode == 257 || nCode > table.size())
                return false;
            if (nCode < table.size()) {
                cur = table[nCode];
            } else {
                cur = prev;
                cur.push_back(prev[0]);
            }
            Bytes entry = prev;
            entry.push_back(cur[0]);
            table.push_back(std::move(entry));
            if (put(cur))
                return true;
            prev = std::move(cur);
            if (nBits < 12 && table.size() + 1 == (1u << nBits))
                ++nBits;
        }
    }
}

// An 8-bit gray LZW file whose strips hold the given compressed bytes.
bool WriteRawStrips(const std::filesystem::path& path, uint32_t nWidth, uint32_t nHeight, uint32_t nRowsPerStrip,
    const std::vector<Bytes>& strips)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, nWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, nHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, nRowsPerStrip);
    bool bOk = true;
    for (uint32_t s = 0; s < strips.size(); ++s) {
        Bytes copy = strips[s];
        bOk = bOk && TIFFWriteRawStrip(tif, s, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    }
    TIFFClose(tif);
    return bOk;
}

// A deterministic hash of a position, for samples without structure.
uint32_t Noise(uint32_t x, uint32_t y, uint32_t c)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Every strip of the file: our decoder fills it as libtiff does, into a
// buffer with slack and into one of the exact size, and into shorter
// outputs (the strip full before its codes end: strings cut at the end).
// With the horizontal predictor, whole strips with it undone.
void ExpectSameStrips(const std::filesystem::path& path, const char* pszName)
{
    SCOPED_TRACE(pszName);
    TiffPtr tif = OpenTiff(path);
    ASSERT_NE(tif, nullptr);
    const uint32_t nStrips = TIFFNumberOfStrips(tif.get());
    uint32_t nRowsPerStrip = 0, nHeight = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &nRowsPerStrip);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &nHeight);
    const size_t nPitch = static_cast<size_t>(TIFFScanlineSize64(tif.get()));
    uint16_t nPredictor = 0, nSamples = 0, nBits = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PREDICTOR, &nPredictor);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &nSamples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &nBits);
    for (uint32_t s = 0; s < nStrips; ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const uint32_t nRows = std::min(nRowsPerStrip, nHeight - s * nRowsPerStrip);
        const size_t nBytes = nPitch * nRows;
        const Bytes raw = RawStrip(tif.get(), s);
        ASSERT_FALSE(raw.empty());
        const Bytes expected = LibtiffStrip(tif.get(), s, nBytes);
        ASSERT_EQ(expected.size(), nBytes);
        if (nPredictor == PREDICTOR_HORIZONTAL) {
            Bytes own = OwnStrip(raw, nBytes, true);
            ASSERT_EQ(own.size(), nBytes);
            UndoHorizontalPredictor(own.data(), nPitch, nRows, nSamples, nBits);
            EXPECT_EQ(own, expected);
            continue;
        }
        EXPECT_EQ(OwnStrip(raw, nBytes, true), expected);
        EXPECT_EQ(OwnStrip(raw, nBytes, false), expected);
        for (size_t nCut : { size_t(1), size_t(7), size_t(16), size_t(17), nBytes / 2 }) {
            if (nCut >= nBytes)
                continue;
            const Bytes shorter = LibtiffStrip(tif.get(), s, nBytes - nCut);
            ASSERT_EQ(shorter.size(), nBytes - nCut);
            EXPECT_EQ(OwnStrip(raw, nBytes - nCut, true), shorter) << "cut " << nCut;
            EXPECT_EQ(OwnStrip(raw, nBytes - nCut, false), shorter) << "cut " << nCut;
        }
    }
}

} // namespace

// Files libtiff writes: 8 and 16 bits, 1, 3 and 4 samples, strips of one
// row and of many, odd widths, samples that compress into long strings
// (a flat image: runs of the entry just made), a short period, a ramp and
// samples without structure (strips of many more than 4094 codes, where
// the writer clears the table); with and without the horizontal predictor.
TEST(LzwStripDecoder, DecodesWhatLibtiffWritesAsLibtiffDoes)
{
    using Pattern = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t c)>;
    const Pattern flat = [](uint32_t, uint32_t, uint32_t c) { return 1000u + c; };
    const Pattern period = [](uint32_t x, uint32_t y, uint32_t c) { return (x % 5) * 40 + (y % 2) + c * 3; };
    const Pattern ramp = [](uint32_t x, uint32_t y, uint32_t c) { return IntSample(x, y, c, 16); };
    const Pattern noise = Noise;
    const Pattern blocks
        = [](uint32_t x, uint32_t y, uint32_t c) { return (x / 50 + y / 3) % 2 == 0 ? 7u * c : Noise(x, y, c); };
    struct SCase {
        const char* pszName;
        uint16_t nSamples, nBits;
        uint32_t nWidth, nHeight, nRowsPerStrip;
        Pattern pattern;
        bool bManyCodes; // strips of more than 4094 codes
        bool bPredictor = false; // the horizontal predictor
    };
    const SCase cases[] = {
        { "gray8 flat rows of 1", 1, 8, 301, 9, 1, flat, false },
        { "gray8 noise strips of 40", 1, 8, 257, 81, 40, noise, true },
        { "gray16 ramp rows of 1", 1, 16, 17, 23, 1, ramp, false },
        { "gray16 flat one strip", 1, 16, 1001, 13, 13, flat, false },
        { "rgb8 period strips of 7", 3, 8, 123, 30, 7, period, false },
        { "rgb8 noise rows of 1", 3, 8, 2000, 3, 1, noise, false },
        { "rgb16 noise strips of 3", 3, 16, 997, 10, 3, noise, true },
        { "rgb16 blocks rows of 1", 3, 16, 1999, 5, 1, blocks, false },
        { "rgb16 flat strips of 64", 3, 16, 640, 130, 64, flat, false },
        { "rgba8 ramp strips of 5", 4, 8, 37, 21, 5, ramp, false },
        { "rgba16 noise strips of 2", 4, 16, 513, 9, 2, noise, true },
        { "rgba16 period rows of 1", 4, 16, 15, 31, 1, period, false },
        { "gray8 ramp predictor strips of 4", 1, 8, 333, 17, 4, ramp, false, true },
        { "rgb8 noise predictor rows of 1", 3, 8, 301, 5, 1, noise, false, true },
        { "rgb16 blocks predictor strips of 3", 3, 16, 257, 11, 3, blocks, false, true },
        { "rgba16 ramp predictor rows of 1", 4, 16, 99, 7, 1, ramp, false, true },
    };
    CTempFolder folder("vx_lzw_written");
    for (const SCase& c : cases) {
        const auto path = folder / "written.tif";
        const STiffLayout layout { c.pszName, c.nSamples, c.nBits, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false,
            c.nRowsPerStrip, c.nSamples >= 3 ? uint16_t(PHOTOMETRIC_RGB) : uint16_t(PHOTOMETRIC_MINISBLACK),
            SAMPLEFORMAT_UINT };
        const uint32_t nMask = c.nBits == 8 ? 0xFFu : 0xFFFFu;
        ASSERT_TRUE(WriteTiff(
            path, layout, c.nWidth, c.nHeight,
            [&](uint32_t x, uint32_t y, uint32_t ch) { return double(c.pattern(x, y, ch) & nMask); },
            [&](TIFF* tif) {
                if (c.bPredictor)
                    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            }));
        if (c.bManyCodes) {
            // Codes are at most 12 bits: this many bytes hold more than
            // 4094 codes, so the writer cleared the table within the strip.
            TiffPtr tif = OpenTiff(path);
            ASSERT_NE(tif, nullptr);
            EXPECT_GT(TIFFGetStrileByteCount(tif.get(), 0), 4094u * 12 / 8) << c.pszName;
        }
        ExpectSameStrips(path, c.pszName);
    }
}

// Streams made code by code. A regular one is decoded as libtiff decodes
// it; every other one is declined, whatever libtiff makes of it.
TEST(LzwStripDecoder, DeclinesEveryStreamThatIsNotRegular)
{
    // Byte values, then as many entries as fit (258 to 4095), then a Clear
    // and more: the widths 9 to 12 and the last entries before the table
    // is full.
    CLzwStream fullTable;
    Literals(fullTable.Put(256), 3839).Put(256).Text("xy").Put(258).Put(257);
    // One more byte value makes entry 4096: the table is full without a
    // Clear (libtiff goes on reading, with entries no code can name).
    CLzwStream pastFull;
    Literals(pastFull.Put(256), 3840).Put(257);
    CLzwStream pastFullCleared;
    Literals(pastFullCleared.Put(256), 3840).Put(256).Text("z").Put(257);

    struct SCase {
        const char* pszName;
        Bytes stream;
        size_t nBytes; // the strip's decoded size
        bool bRegular;
    };
    const SCase cases[] = {
        { "byte values", CLzwStream().Put(256).Text("abc").Put(257).Get(), 3, true },
        // a, aa (258), aaa (259), aaaa (260): each names the entry being made.
        { "the entry being made", CLzwStream().Put(256).Text("a").Put({ 258, 259, 260, 257 }).Get(), 10, true },
        { "strings and the entry being made", CLzwStream().Put(256).Text("ab").Put({ 258, 260, 261, 259, 257 }).Get(),
            13, true },
        { "Clears in a row and in the middle",
            CLzwStream().Put({ 256, 256 }).Text("ab").Put(256).Text("c").Put({ 258, 257 }).Get(), 5, true },
        { "full without End", CLzwStream().Put(256).Text("abcd").Get(), 4, true },
        { "codes after the strip is full are not read", CLzwStream().Put(256).Text("ab").Put({ 258, 4000, 257 }).Get(),
            4, true },
        { "a string cut at the end", CLzwStream().Put(256).Text("ab").Put({ 258, 259, 257 }).Get(), 5, true },
        { "entries up to 4095, then a Clear", fullTable.Get(), 3839 + 2 + 2, true },
        { "strip full on the last entry", pastFull.Get(), 3839, true },
        { "a code above the next free entry", CLzwStream().Put(256).Text("a").Put({ 259, 257 }).Get(), 3, false },
        { "a string code right after Clear", CLzwStream().Put(256).Put({ 258, 257 }).Get(), 2, false },
        { "End right after Clear", CLzwStream().Put({ 256, 257 }).Get(), 1, false },
        { "no Clear first", CLzwStream().Text("ab").Put(257).Get(), 2, false },
        { "old style (first byte 0, second odd)", Bytes { 0x00, 0x01, 0x80, 0x40, 0x20, 0x10 }, 2, false },
        { "End before the strip is full", CLzwStream().Put(256).Text("ab").Put(257).Get(), 3, false },
        { "End before the strip is full, codes after it", CLzwStream().Put(256).Text("ab").Put(257).Text("cd").Get(), 4,
            false },
        { "bytes end before the strip is full", CLzwStream().Put(256).Text("ab").Get(), 3, false },
        { "a bit of a code missing",
            [] {
                Bytes b = CLzwStream().Put(256).Text("abc").Get();
                b.pop_back();
                return b;
            }(),
            3, false },
        { "a code past the table without Clear", pastFull.Get(), 3841, false },
        { "the table full, then Clear", pastFullCleared.Get(), 3841, false },
        { "one byte", Bytes { 0x80 }, 1, false },
        { "no bytes", Bytes {}, 1, false },
    };
    CTempFolder folder("vx_lzw_streams");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes own = OwnStrip(c.stream, c.nBytes, true);
        EXPECT_EQ(own.empty(), !c.bRegular);
        EXPECT_EQ(OwnStrip(c.stream, c.nBytes, false), own);
        if (c.stream.empty())
            continue;
        // libtiff reads the same stream as a strip of one row.
        const auto path = folder / "stream.tif";
        ASSERT_TRUE(WriteRawStrips(path, static_cast<uint32_t>(c.nBytes), 1, 1, { c.stream }));
        TiffPtr tif = OpenTiff(path);
        ASSERT_NE(tif, nullptr);
        const Bytes expected = LibtiffStrip(tif.get(), 0, c.nBytes);
        if (c.bRegular) {
            ASSERT_EQ(expected.size(), c.nBytes);
            EXPECT_EQ(own, expected);
        }
    }
    // What the regular streams hold.
    EXPECT_EQ(OwnStrip(CLzwStream().Put(256).Text("a").Put({ 258, 259, 260, 257 }).Get(), 10, true),
        Bytes({ 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a' }));
    const Bytes cut = OwnStrip(CLzwStream().Put(256).Text("ab").Put({ 258, 259, 257 }).Get(), 5, true);
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "ababb");
}

namespace {

// A small fixed-seed generator: random(n) is uniform enough in 0 .. n - 1
// for picking codes and sizes, and the same on every run.
class CXorShift {
public:
    explicit CXorShift(uint32_t nSeed)
        : m_nState(nSeed)
    {
    }
    uint32_t operator()(uint32_t n)
    {
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        return m_nState % n;
    }

private:
    uint32_t m_nState;
};

} // namespace

// Random streams of codes, mostly regular (byte values, recent entries
// whose strings grow long, the entry being made, Clears, the table filled
// to its end), some with a bit flipped or cut short, decoded into outputs
// of their whole length and shorter and longer ones, with the slack, with
// part of it and without: the result and the bytes are the reference's.
TEST(LzwStripDecoder, RandomStreamsDecodeAsTheReference)
{
    CXorShift random(0x2545F491u);
    uint32_t nFull = 0, nDeclined = 0;
    for (uint32_t nStream = 0; nStream < 300; ++nStream) {
        SCOPED_TRACE("stream " + std::to_string(nStream));
        CLzwStream stream;
        stream.Put(256);
        // A byte alphabet of 2 to 256 values: small ones repeat strings.
        const uint32_t nAlphabet = 2 + random(nStream % 3 == 0 ? 255 : 6);
        const uint32_t nCodes = 1 + random(nStream % 4 == 0 ? 9000 : 600);
        for (uint32_t i = 0; i < nCodes; ++i) {
            const uint32_t nNext = stream.NextEntry();
            const uint32_t r = random(100);
            if (nNext == 4096 || r == 0) {
                stream.Put(256);
            } else if (nNext == 0 || r < 40) {
                stream.Put(random(nAlphabet));
            } else if (r >= 95) {
                stream.Put(nNext);
            } else if (nNext == 258) {
                stream.Put(random(nAlphabet));
            } else if (r < 80) {
                stream.Put(nNext - 1 - std::min(random(16), nNext - 259));
            } else {
                stream.Put(258 + random(nNext - 258));
            }
        }
        if (random(2) == 0)
            stream.Put(257);
        Bytes src = stream.Get();
        if (nStream % 5 == 4 && !src.empty()) {
            src[random(uint32_t(src.size()))] ^= static_cast<uint8_t>(1u << random(8));
        } else if (nStream % 7 == 6) {
            src.resize(random(uint32_t(src.size())));
        }
        Bytes whole;
        ReferenceDecode(src, SIZE_MAX, whole);
        const size_t nWhole = whole.size();
        // The whole output, the last strings cut, the output full in the
        // middle of the stream (where codes are read in groups), and the
        // stream ending before the output is full.
        const uint32_t nAny = uint32_t(std::max<size_t>(nWhole, 64));
        for (const size_t nBytes : { nWhole, nWhole - std::min<size_t>(nWhole, 1 + random(40)), size_t(1 + random(64)),
                 size_t(1 + random(nAny)), size_t(1 + random(nAny)), nWhole + 1 + random(3) }) {
            if (nBytes == 0)
                continue;
            Bytes expected;
            const bool bExpected = ReferenceDecode(src, nBytes, expected);
            bExpected ? ++nFull : ++nDeclined;
            for (const size_t nSlack : { size_t(0), size_t(5), kLzwSlack }) {
                const std::unique_ptr<uint8_t[]> pIn(new uint8_t[src.size() + 1]);
                std::copy(src.begin(), src.end(), pIn.get());
                const std::unique_ptr<uint8_t[]> pOut(new uint8_t[nBytes + nSlack]);
                const bool bOwn = DecodeLzwStrip(pIn.get(), src.size(), pOut.get(), nBytes, nBytes + nSlack);
                ASSERT_EQ(bOwn, bExpected) << nBytes << " bytes, slack " << nSlack;
                if (bOwn) {
                    ASSERT_EQ(Bytes(pOut.get(), pOut.get() + nBytes), expected) << nBytes << " bytes, slack " << nSlack;
                }
            }
        }
    }
    // Both outcomes occur often.
    EXPECT_GT(nFull, 500u);
    EXPECT_GT(nDeclined, 200u);
}

// Regular streams of strings of every length up to some hundreds, decoded
// into outputs of every size up to their whole length: each stops with
// exactly the first bytes of the whole, wherever the end falls in a
// string or among the codes read together.
TEST(LzwStripDecoder, StopsExactlyWhenTheOutputIsFull)
{
    CXorShift random(0x9E3779B9u);
    for (uint32_t nStream = 0; nStream < 12; ++nStream) {
        SCOPED_TRACE("stream " + std::to_string(nStream));
        // Recent entries, back by at most nReach: the smaller, the longer
        // the strings grow.
        const uint32_t nReach = 1u << (nStream % 6 + 1);
        CLzwStream stream;
        stream.Put(256);
        for (uint32_t i = 0; i < 300; ++i) {
            const uint32_t nNext = stream.NextEntry();
            const uint32_t r = random(100);
            if (nNext <= 258 || r < 15) {
                stream.Put(random(3));
            } else if (r < 20) {
                stream.Put(nNext);
            } else {
                stream.Put(nNext - 1 - std::min(random(nReach), nNext - 259));
            }
        }
        const Bytes src = stream.Get();
        Bytes whole;
        ReferenceDecode(src, SIZE_MAX, whole);
        ASSERT_GT(whole.size(), 1000u);
        const std::unique_ptr<uint8_t[]> pIn(new uint8_t[src.size()]);
        std::copy(src.begin(), src.end(), pIn.get());
        for (size_t nBytes = 1; nBytes <= whole.size(); ++nBytes) {
            for (const size_t nSlack : { size_t(0), size_t(5), kLzwSlack }) {
                const std::unique_ptr<uint8_t[]> pOut(new uint8_t[nBytes + nSlack]);
                ASSERT_TRUE(DecodeLzwStrip(pIn.get(), src.size(), pOut.get(), nBytes, nBytes + nSlack))
                    << nBytes << " bytes, slack " << nSlack;
                ASSERT_TRUE(std::equal(pOut.get(), pOut.get() + nBytes, whole.begin()))
                    << nBytes << " bytes, slack " << nSlack;
            }
        }
    }
}

// Mutations of a strip (bits flipped, bytes cut or changed): wherever our
// decoder fills the strip, libtiff fills it alike; nothing is read or
// written out of bounds (the sanitizer build runs this).
TEST(LzwStripDecoder, DamagedStripsDecodeAsLibtiffOrAreDeclined)
{
    CTempFolder folder("vx_lzw_damaged");
    const auto source = folder / "source.tif";
    const STiffLayout layout { "rgb16 blocks", 3, 16, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, 2, PHOTOMETRIC_RGB,
        SAMPLEFORMAT_UINT };
    ASSERT_TRUE(WriteTiff(source, layout, 300, 2, [](uint32_t x, uint32_t y, uint32_t c) {
        return double((x / 40) % 2 == 0 ? 100u * c : Noise(x, y, c) & 0xFFFF);
    }));
    Bytes good;
    {
        TiffPtr tif = OpenTiff(source);
        ASSERT_NE(tif, nullptr);
        good = RawStrip(tif.get(), 0);
    }
    ASSERT_GT(good.size(), 64u);
    const size_t nBytes = 300 * 3 * 2 * 2;
    uint32_t nDeclined = 0, nDecoded = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        Bytes bad = good;
        const uint32_t h = Noise(i, 17, 3);
        const size_t nAt = h % bad.size();
        switch (i % 4) {
        case 0:
            bad[nAt] ^= static_cast<uint8_t>(1u << (h >> 24) % 8);
            break;
        case 1:
            bad.resize(nAt + 1);
            break;
        case 2:
            bad[nAt] = static_cast<uint8_t>(h >> 8);
            bad[(nAt + 1) % bad.size()] = static_cast<uint8_t>(h >> 16);
            break;
        default:
            for (size_t k = nAt; k < bad.size(); k += 97)
                bad[k] ^= 0x5A;
            break;
        }
        SCOPED_TRACE("mutation " + std::to_string(i));
        const auto path = folder / "damaged.tif";
        ASSERT_TRUE(WriteRawStrips(path, nBytes, 1, 1, { bad }));
        TiffPtr tif = OpenTiff(path);
        ASSERT_NE(tif, nullptr);
        const Bytes own = OwnStrip(bad, nBytes, (i & 1) != 0);
        if (own.empty()) {
            ++nDeclined;
            continue;
        }
        ++nDecoded;
        EXPECT_EQ(own, LibtiffStrip(tif.get(), 0, nBytes));
    }
    // Both outcomes occur.
    EXPECT_GT(nDeclined, 0u);
    EXPECT_GT(nDecoded, 0u);
}

// Whole loads of files with one damaged strip among good ones, on several
// threads (where the decoder runs) from a file and from memory: the result
// is what libtiff's decoding of the strips gives (a strip it cannot fill
// fails the load), and the pixels are those of a load on one thread, which
// libtiff reads alone.
TEST(LzwStripDecoder, LoadsOfDamagedFilesEndAsLibtiffDecidesThem)
{
    struct SThreads {
        int32_t nSaved = g_app.nWorkerThreads;
        ~SThreads() { g_app.nWorkerThreads = nSaved; }
    } threads;
    // 8-bit gray, 320 x 240 (enough pixels for several threads), strips of
    // 16 rows (5120 bytes, room for more codes than the table holds).
    constexpr uint32_t w = 320, h = 240, nRows = 16, nStrips = h / nRows;
    CTempFolder folder("vx_lzw_loads");
    const auto source = folder / "source.tif";
    const STiffLayout layout { "gray8", 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, nRows,
        PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT };
    ASSERT_TRUE(WriteTiff(source, layout, w, h, [](uint32_t x, uint32_t y, uint32_t) {
        return double(y % 32 < 16 ? (x / 8 + y) & 0xFF : Noise(x, y, 0) & 0xFF);
    }));
    std::vector<Bytes> good;
    {
        TiffPtr tif = OpenTiff(source);
        ASSERT_NE(tif, nullptr);
        for (uint32_t s = 0; s < nStrips; ++s)
            good.push_back(RawStrip(tif.get(), s));
    }
    const size_t nStripBytes = size_t(w) * nRows;
    const uint32_t nDamaged = nStrips / 2;
    auto flip = [&](size_t nAt, uint8_t nMask) {
        Bytes b = good[nDamaged];
        b[nAt] ^= nMask;
        return b;
    };
    CLzwStream pastFull;
    Literals(pastFull.Put(256), static_cast<uint32_t>(nStripBytes)).Put(257);
    CLzwStream fullTable;
    Literals(fullTable.Put(256), 3839).Put(256);
    Literals(fullTable, static_cast<uint32_t>(nStripBytes - 3839)).Put(257);
    struct SCase {
        const char* pszName;
        Bytes strip;
    };
    const SCase cases[] = {
        { "undamaged", good[nDamaged] },
        { "cut to half", Bytes(good[nDamaged].begin(), good[nDamaged].begin() + long(good[nDamaged].size() / 2)) },
        { "cut by one byte", Bytes(good[nDamaged].begin(), good[nDamaged].end() - 1) },
        { "first bit flipped", flip(0, 0x80) },
        { "a bit flipped in the middle", flip(good[nDamaged].size() / 2, 0x10) },
        { "a bit flipped in the last byte", flip(good[nDamaged].size() - 1, 0x01) },
        { "a code above the next free entry", CLzwStream().Put(256).Text("ab").Put({ 400, 257 }).Get() },
        { "early End", CLzwStream().Put(256).Text("abc").Put(257).Get() },
        { "no End, bytes end early", CLzwStream().Put(256).Text("abcdef").Get() },
        { "codes beyond 4095 without Clear", pastFull.Get() },
        { "entries up to 4095, then Clear", fullTable.Get() },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Bytes> strips = good;
        strips[nDamaged] = c.strip;
        const auto path = folder / "damaged.tif";
        ASSERT_TRUE(WriteRawStrips(path, w, h, nRows, strips));
        // libtiff's verdict, strip by strip.
        bool bLibtiffFills = true;
        {
            TiffPtr tif = OpenTiff(path);
            ASSERT_NE(tif, nullptr);
            for (uint32_t s = 0; s < nStrips; ++s) {
                const Bytes expected = LibtiffStrip(tif.get(), s, nStripBytes);
                bLibtiffFills = bLibtiffFills && !expected.empty();
                const Bytes own = OwnStrip(RawStrip(tif.get(), s), nStripBytes, true);
                if (!own.empty()) {
                    EXPECT_EQ(own, expected) << "strip " << s;
                }
            }
        }
        const int32_t nExpected = bLibtiffFills ? LOAD_OK : LOAD_FAILED;
        g_app.nWorkerThreads = 1;
        CAImageRGB16 one;
        EXPECT_EQ(one.LoadTiff(path, nullptr), nExpected);
        const Bytes bytes = ReadBytes(path);
        for (int32_t n : { 3, 8 }) {
            g_app.nWorkerThreads = n;
            CAImageRGB16 fromFile, fromMemory;
            EXPECT_EQ(fromFile.LoadTiff(path, nullptr), nExpected) << n;
            EXPECT_EQ(ReadTiffFromMemory(fromMemory, bytes.data(), bytes.size(), nullptr), nExpected) << n;
            if (nExpected == LOAD_OK) {
                EXPECT_EQ(image_test::HashNominalRows(fromFile), image_test::HashNominalRows(one)) << n;
                EXPECT_EQ(image_test::HashNominalRows(fromMemory), image_test::HashNominalRows(one)) << n;
            } else {
                EXPECT_TRUE(fromFile.IsEmpty());
                EXPECT_TRUE(fromMemory.IsEmpty());
            }
        }
    }
}
