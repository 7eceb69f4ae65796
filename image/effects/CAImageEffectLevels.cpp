/*
 * Fills the table from m_nBlack and m_nWhite through BuildLevelsTable.
 */
#include "image/effects/CAImageEffectLevels.h"

void CAImageEffectLevels::FillTable(uint16_t* pTable) const
{
    BuildLevelsTable(pTable, m_nBlack, m_nWhite);
}
