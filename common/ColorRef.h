#pragma once
// Colours as the programs store them in settings and tables: 0x00BBGGRR.

#include <QColor>

#include <cstdint>

// A colour given as 0x00BBGGRR (0x008CEF is #EF8C00).
QColor ColorFromRef(uint32_t nColorRef);
