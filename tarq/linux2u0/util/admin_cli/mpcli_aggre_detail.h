// The detail of an aggregated vlun (a TwinSite pair or a vlun under migration), called by
// "show vlun" for those kinds: heading, aggregation attributes, one block per member disk and,
// with the verbose flag, the configuration in force.
#ifndef MPCLI_AGGRE_DETAIL_H
#define MPCLI_AGGRE_DETAIL_H

#include <stdint.h>

#include "uil_aggre_query.h"
#include "uil_full_cfg.h"
#include "uil_vlun_ctrl.h"

#define MPCLI_AGGRE_MEMBER_BLOCKS_MAX 2u

void MPCLI_ShowTwVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose);
void MPCLI_ShowMigrateVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose);
/* The aggregate (held until INTF_UIL_GetAggreInfoEnd on 1024) and the TwinSite record. */
int32_t MPCLI_GetTwVlunInfo(const UIL_VLUN_INFO_T *vlun, UIL_TW_INFO_T *tw, UIL_AGGRE_INFO_T *aggre);
/* The heading reads the manual I/O suspension of the vlun summary. */
void MPCLI_PrintTWDetailInfo(const UIL_AGGRE_INFO_T *aggre, const UIL_TW_INFO_T *tw,
                             const UIL_VLUN_INFO_T *vlun);
void MPCLI_PrintMigrateDetailInfo(const UIL_AGGRE_INFO_T *aggre, const UIL_MIGRATE_INFO_T *mig,
                                  const UIL_VLUN_INFO_T *vlun);
/* One member block; type 39 names the member's migration role. */
void MPCLI_PrintAggreEachMember(const UIL_DISK_INFO_T *disk, uint8_t type);
void MPCLI_PrintTwVlunVerboseInfo(const UIL_FULL_CFG_T *cfg, const UIL_TW_INFO_T *tw);

#endif
