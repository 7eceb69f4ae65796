#pragma once
// Deterministic bracketed exposures of one known scene, for tests, benchmarks
// and the bundled sample bracket.
//
// The scene is a continuous function of position that gives linear RGB
// radiance: a textured wall lit by a horizontal gradient, a bright window
// with a sky and a dark cross bar, a shaded disc, colour patches, a gray step
// chart of eleven patches one EV apart, and a deep shadow corner. Its
// radiances span more than 13 EV, so no single exposure holds all of them.
//
// Exposure i of n has the exposure value ev(i) = (i - (n - 1) / 2) * fEvStep
// (centred on the middle exposure). A pixel's three samples are the scene's
// radiance (mean of 2 x 2 point samples inside the pixel) times 2^ev(i),
// clipped at 1, through CameraResponse, scaled to 0..65535 and rounded. No
// noise is added: the same SBracketSpec always gives the same pixels.
//
// Camera motion: exposure i shows the scene rotated by i * fRotationDeg
// about the image centre c = (w / 2, h / 2), then shifted by
// i * (fShiftX, fShiftY) pixels: a scene point seen at p in exposure 0 is
// seen at R(i * rot) (p - c) + c + i * shift in exposure i, where
// R(a) = [cos a, -sin a; sin a, cos a] in pixel coordinates (y down), so a
// positive angle turns the picture clockwise on screen. Every exposure is
// rendered from the continuous scene (never resampled from another
// exposure), so with integer shifts and no rotation exposure i is exposure 0
// moved by whole pixels, exactly.
//
// With bMovingObject an orange disc appears in the last exposure only; its
// radiance is scaled by fObjectScale.

#include "image/pixels/CAImageRGB16.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct SBracketSpec {
    uint32_t nWidth = 640, nHeight = 427;
    int32_t nExposures = 3;
    float fEvStep = 2.0f;
    // Pixels, applied per exposure index i as i * shift relative to exposure 0.
    float fShiftX = 0, fShiftY = 0;
    // Degrees, applied per exposure index i as i * rot relative to exposure 0.
    float fRotationDeg = 0;
    // An object present only in the last exposure.
    bool bMovingObject = false;
    // Factor on the moving object's radiance. At 1 the object's red clips
    // in the brightest exposure of a 2-EV bracket; well below 1 it stays
    // inside the range of every exposure.
    float fObjectScale = 1.0f;
    // Seed of the wall's texture.
    uint32_t nSeed = 1;
};

// Exposure time of the middle exposure (seconds); exposure i is exposed for
// kBracketBaseExposure * 2^ev(i). A power of two, so that every time of a
// bracket with whole-EV steps is an exact EXIF fraction.
constexpr float kBracketBaseExposure = 1.0f / 64;
constexpr float kBracketFNumber = 8.0f;
constexpr int32_t kBracketIso = 100;

// The exposure value of exposure nIndex (0 for the middle one).
float BracketEv(const SBracketSpec& spec, int32_t nIndex);

// The fixed camera response: linear sensor value 0..1 (clipped outside) to
// the encoded value 0..1 (the sRGB transfer curve), and its inverse.
float CameraResponse(float fLinear);
float InverseCameraResponse(float fValue);

// Linear radiance of the scene at a point of exposure 0's pixel plane
// (x right, y down, pixel (0, 0) covering 0..1), as R, G, B. bMovingObject
// adds the moving object.
void SceneRadiance(const SBracketSpec& spec, double x, double y, bool bMovingObject, float rgb[3]);

// Renders exposure nIndex (0 .. nExposures - 1) as a 16-bit RGB image with
// its EXIF record filled (exposure time, F-number, ISO, make "Velantrix",
// model "Bracket", a fixed date) and its EXIF block written. Null for an
// index out of range, an empty size or when memory runs out.
std::unique_ptr<CAImageRGB16> RenderExposure(const SBracketSpec& spec, int32_t nIndex);

enum class EBracketFormat { Jpeg8, Tiff16 };

// Renders every exposure and writes it into folder (created when missing) as
// "bracket_01.jpg", "bracket_02.jpg", ... (8-bit JPEG, quality 95) or
// "bracket_01.tif", ... (16-bit LZW TIFF). Returns the paths in exposure
// order; empty when any exposure could not be rendered or written.
std::vector<std::filesystem::path> WriteBracket(
    const SBracketSpec& spec, const std::filesystem::path& folder, EBracketFormat nFormat);
