// Every task's parameter record keeps what a project file holds. A document
// reads each record into a copy and takes it over with CopyFrom; written
// again, the record must give the very bytes it was read from. Each case
// holds a value unlike the record's default in every stored field, so a
// field that the reader or CopyFrom leaves out shows as a changed byte.

#include "image/core/AppServices.h"
#include "platform/Archive.h"
#include "tasks/colour/CTask3DLut.h"
#include "tasks/colour/CTaskGradient.h"
#include "tasks/colour/CTaskHSL.h"
#include "tasks/colour/CTaskRGBMixer.h"
#include "tasks/colour/CTaskWhiteBalance.h"
#include "tasks/finish/CTaskSharpen.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/finish/CTaskWatermark.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/tone/CTaskCompensation.h"
#include "tasks/tone/CTaskContrast.h"
#include "tasks/tone/CTaskDenoising.h"
#include "tasks/tone/CTaskSoftness.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Little-endian bytes as a project file holds them.
struct SBytes {
    std::vector<uint8_t> v;
    SBytes& U8(uint8_t n)
    {
        v.push_back(n);
        return *this;
    }
    SBytes& U16(uint16_t n) { return U8(static_cast<uint8_t>(n)).U8(static_cast<uint8_t>(n >> 8)); }
    SBytes& I16(int16_t n) { return U16(static_cast<uint16_t>(n)); }
    SBytes& U32(uint32_t n) { return U16(static_cast<uint16_t>(n)).U16(static_cast<uint16_t>(n >> 16)); }
    SBytes& I32(int32_t n) { return U32(static_cast<uint32_t>(n)); }
    SBytes& F32(float f)
    {
        uint32_t n = 0;
        std::memcpy(&n, &f, 4);
        return U32(n);
    }
    // A tagged UTF-16 string of ASCII text (shorter than 255).
    SBytes& Str(const std::string& s)
    {
        U8(0xFF).U16(0xFFFE).U8(static_cast<uint8_t>(s.size()));
        for (char c : s)
            U16(static_cast<uint16_t>(c));
        return *this;
    }
    // A point list: the count, then x and y of each point.
    SBytes& Points(std::initializer_list<std::pair<float, float>> points)
    {
        U32(static_cast<uint32_t>(points.size()));
        for (const auto& [x, y] : points)
            F32(x).F32(y);
        return *this;
    }
};

struct SRecordCase {
    const char* pszName;
    std::function<std::unique_ptr<CTaskParams>()> fnMake;
    std::vector<uint8_t> bytes;
    // What the record writes back when it is not the bytes read.
    std::vector<uint8_t> written;
};

template <class TParams> std::function<std::unique_ptr<CTaskParams>()> Make()
{
    return [] { return std::make_unique<TParams>(); };
}

std::vector<SRecordCase> RecordCases()
{
    std::vector<SRecordCase> cases;
    // Two items (a file, a group of two), both switches, the reserved word
    // (written 0), the raw multipliers.
    cases.push_back({ "load", Make<CTaskParamsLoad>(),
        SBytes()
            .U32(2)
            .U32(0)
            .Str("/shots/one.nef")
            .I32(2)
            .U32(0)
            .U32(2)
            .Str("/shots/b1.nef")
            .Str("/shots/b2.nef")
            .I32(-3)
            .U32(1)
            .U32(3)
            .U32(0)
            .F32(1.5f)
            .F32(1.0f)
            .F32(0.75f)
            .F32(1.25f)
            .v,
        {} });
    // Align, panorama, HDR mode, remove ghosts, panorama mode.
    cases.push_back({ "merge", Make<CTaskParamsMergeHDR>(), SBytes().U32(1).U32(1).I32(1).U32(1).I32(1).v, {} });
    cases.push_back({ "fusion", Make<CTaskParamsFusion>(), SBytes().I32(-3).I32(7).I32(0).I32(0).v, {} });
    // A project opens at the default preview size, whatever it was saved
    // with.
    cases.push_back({ "resize", Make<CTaskParamsResize>(), SBytes().I32(3).v, SBytes().I32(1).v });
    SBytes rotate;
    rotate.I32(270).I32(1).U32(0);
    for (int32_t i = 0; i < 4; ++i)
        rotate.I32(10 + i).I32(20 + i).I32(400).I32(300);
    cases.push_back({ "rotate", Make<CTaskParamsRotate>(), rotate.v, {} });
    cases.push_back(
        { "compensation", Make<CTaskParamsCompensation>(), SBytes().U32(0).I32(40).I32(35).I32(0).I32(0).v, {} });
    cases.push_back({ "image convert", Make<CTaskParamsImageConvert>(), {}, {} });
    cases.push_back({ "mapping", Make<CTaskParamsMapping>(),
        SBytes()
            .U32(0)
            .I16(0)
            .I32(60)
            .I32(0)
            .I32(-20)
            .I32(80)
            .I32(150)
            .I32(2)
            .I32(0)
            .I16(0)
            .I32(40)
            .I32(120)
            .I32(90)
            .I32(0)
            .I32(1)
            .I32(2)
            .I32(0)
            .I32(7)
            .I32(70)
            .v,
        {} });
    // Areas, then dust and scratches, a skipped word, noise, small and large
    // contrasts, colour noise.
    cases.push_back({ "denoising", Make<CTaskParamsDenoising>(),
        SBytes().U32(0).I32(60).I32(70).I32(1).I32(0).I32(33).I32(44).I32(55).I32(22).v, {} });
    // The flag twice (the area part repeats it), areas, area size, two
    // skipped words.
    cases.push_back(
        { "softness", Make<CTaskParamsSoftness>(), SBytes().U32(0).U32(0).I32(60).I32(70).I32(3).I32(0).I32(0).v, {} });
    cases.push_back({ "contrast", Make<CTaskParamsContrast>(), SBytes().U32(0).I32(150).I32(4).I32(0).v, {} });
    // Switch, temperatures and tints, the two picked colours, levels (the
    // fourth value written 0), curves and their gammas.
    SBytes wb;
    wb.U32(0).U16(0).I32(5200).I32(15).I32(7400).I32(-25);
    wb.U8(10).U8(20).U8(30).U8(40).U8(50).U8(60);
    wb.U16(0).I32(5).I32(240).I32(-30).I32(44).I32(0).I32(-12);
    wb.U16(0);
    for (int i = 0; i < 4; ++i)
        wb.Points({ { 0.0f, 0.0f }, { 0.5f, 0.25f + 0.125f * static_cast<float>(i) }, { 1.0f, 1.0f } });
    wb.U16(90).U16(110).U16(120).U16(130);
    cases.push_back({ "white balance", Make<CTaskParamsWhiteBalance>(), wb.v, {} });
    // Red, green, blue, level and the reserved word.
    cases.push_back({ "luminance mixer", Make<CTaskParamsRGBMixer>(),
        SBytes().U32(0).I32(45).I32(40).I32(15).I32(60).I32(5).v, {} });
    cases.push_back({ "gradient", Make<CTaskParamsGradient>(),
        SBytes().U32(0).I32(3).I32(70).I32(150).Points({ { 0.25f, 0.75f }, { 0.5f, 0.125f } }).v, {} });
    cases.push_back(
        { "3D LUT", Make<CTaskParams3DLut>(), SBytes().U32(0).Str("/luts/film.v3dl").I32(80).I32(40).v, {} });
    cases.push_back({ "HSL", Make<CTaskParamsHSL>(),
        SBytes()
            .U32(0)
            .Points({ { 0.5f, 0.4f } })
            .Points({ { 0.25f, 0.625f }, { 0.75f, 0.5f } })
            .Points({ { 0.125f, 0.375f } })
            .v,
        {} });
    cases.push_back({ "sharpen", Make<CTaskParamsSharpen>(), SBytes().U32(0).I32(8).I32(3).I32(120).v, {} });
    cases.push_back(
        { "vignetting", Make<CTaskParamsVignetting>(), SBytes().U32(0).I32(-30).I32(40).I32(20).I32(70).v, {} });
    cases.push_back({ "watermark", Make<CTaskParamsWatermark>(),
        SBytes().U32(0).Str("/marks/logo.png").I32(60).I32(3).I32(12).I32(-7).I32(150).v, {} });
    return cases;
}

class ParamsRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nSavedGradients = g_app.nBuiltInGradients;
        g_app.nBuiltInGradients = 8;
    }
    void TearDown() override { g_app.nBuiltInGradients = m_nSavedGradients; }

private:
    size_t m_nSavedGradients = 0;
};

TEST_F(ParamsRecords, ReadTakenOverAndWrittenAgainGiveTheSameBytes)
{
    for (const SRecordCase& c : RecordCases()) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t>& want = c.written.empty() ? c.bytes : c.written;

        // The document's way: read into a copy of the current record, take
        // the copy over.
        std::unique_ptr<CTaskParams> pCurrent = c.fnMake();
        std::unique_ptr<CTaskParams> pRead = c.fnMake();
        pRead->CopyFrom(*pCurrent);
        Archive in(c.bytes);
        in.SetObjectSchema(kTaskParamsSchema);
        pRead->Serialize(in);
        ASSERT_TRUE(in.IsOk());
        EXPECT_TRUE(in.IsAtEnd());
        pCurrent->CopyFrom(*pRead);

        Archive out;
        out.SetObjectSchema(kTaskParamsSchema);
        pCurrent->Serialize(out);
        EXPECT_EQ(out.GetBytes(), want);

        // The case shows each field only when it is not what a fresh record
        // writes.
        Archive fresh;
        fresh.SetObjectSchema(kTaskParamsSchema);
        c.fnMake()->Serialize(fresh);
        if (!c.bytes.empty()) {
            EXPECT_NE(fresh.GetBytes(), c.bytes);
        }
    }
}

} // namespace
