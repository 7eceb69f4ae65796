/*
 * Supplies the stretch-and-curve table that CAImageEffectOwnLUT builds into its own table in
 * Prepare.
 */
#include "image/effects/CAImageEffectHistogram.h"

void CAImageEffectHistogram::FillTable(uint16_t* pTable) const
{
    BuildHistogramTable(pTable, m_nBlack, m_nWhite, m_nCurve, m_nCurve2);
}
