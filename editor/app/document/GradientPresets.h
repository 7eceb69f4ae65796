#pragma once
// The built-in colour gradients of the gradient panel.

#include "editor/app/document/CGradient.h"

#include <memory>
#include <vector>

using CGradientList = std::vector<std::unique_ptr<CGradient>>;

// Number of built-in gradients.
inline constexpr size_t kBuiltInGradients = 17;

// Appends the built-in gradients to the list, in their fixed order: the
// first without points (and without a colour table), each other with four
// (hue, saturation) points and the colour table built from them with
// factor 1. Tells the image library how many there are.
void InitGradientPresets(CGradientList& list);
