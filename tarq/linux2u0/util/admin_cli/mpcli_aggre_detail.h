// The detail of an aggregated vlun (a TwinSite pair or a vlun under migration), called by
// "show vlun" for those kinds.
#ifndef MPCLI_AGGRE_DETAIL_H
#define MPCLI_AGGRE_DETAIL_H

#include <stdint.h>

#include "uil_vlun_ctrl.h"

void MPCLI_ShowTwVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose);
void MPCLI_ShowMigrateVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose);

#endif
