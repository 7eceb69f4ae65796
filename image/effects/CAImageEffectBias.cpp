/*
 * Fills this effect's own table from m_fBias through BuildBiasTable.
 */
#include "image/effects/CAImageEffectBias.h"

void CAImageEffectBias::FillTable(uint16_t* pTable) const
{
    BuildBiasTable(pTable, m_fBias);
}
