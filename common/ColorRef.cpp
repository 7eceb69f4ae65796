/*
 * Unpacks a stored 0x00BBGGRR colour into its red, green and blue bytes.
 */
#include "common/ColorRef.h"

QColor ColorFromRef(uint32_t nColorRef)
{
    return QColor(static_cast<int>(nColorRef & 0xFF), static_cast<int>((nColorRef >> 8) & 0xFF),
        static_cast<int>((nColorRef >> 16) & 0xFF));
}
