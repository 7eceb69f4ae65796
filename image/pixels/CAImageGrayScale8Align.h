#pragma once
// Gray image of the alignment pyramids, a type of its own for their typed
// arrays. It behaves exactly as CAImageGrayScale8; CreateSameType makes a
// plain CAImageGrayScale8.

#include "image/pixels/CAImageGrayScale8.h"

class CAImageGrayScale8Align : public CAImageGrayScale8 { };
