/*
 * Supplies the gamma curve that CAImageEffectOwnLUT builds into its own table in Prepare.
 */
#include "image/effects/CAImageEffectGamma.h"

void CAImageEffectGamma::FillTable(uint16_t* pTable) const
{
    BuildGammaTable(pTable, m_fGamma, m_bInverse);
}
