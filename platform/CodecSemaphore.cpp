/*
 * Defines the one shared instance that the header declares extern, constructed with both arguments
 * 1.
 */
#include "platform/CodecSemaphore.h"

CSemaphore g_CodecSemaphore(1, 1);
