/*
 * Fills this effect's own table from the contrast percent m_nContrast.
 */
#include "image/effects/CAImageEffectContrastOverlay.h"

void CAImageEffectContrastOverlay::FillTable(uint16_t* pTable) const
{
    BuildContrastOverlayTable(pTable, m_nContrast);
}
