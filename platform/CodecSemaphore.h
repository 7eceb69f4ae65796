#pragma once
// The semaphore (count 1) that every image-file decode holds, so that two
// decoders never run at once.

#include "platform/Sync.h"

extern CSemaphore g_CodecSemaphore;
