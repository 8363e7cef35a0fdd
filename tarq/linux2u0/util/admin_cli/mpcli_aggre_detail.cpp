// Least form of the aggregated vlun details until their printers land: each answers as for a
// vlun whose aggregate cannot be read.
#include "mpcli_aggre_detail.h"

#include <cstdio>

#include "mpcli_util.h"
#include "mpcli_vlun_detail.h"

namespace {

void AnswerMissing(uint32_t vlunId)
{
    MPCLI_PrintDashLine(MPCLI_VLUN_DETAIL_WIDTH);
    (void)printf("\nThe vlun whose ID is %u does not exist.\n", vlunId);
    (void)fflush(stdout);
}

}  // namespace

void MPCLI_ShowTwVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose)
{
    (void)verbose;
    AnswerMissing(vlun.uiVlunId);
}

void MPCLI_ShowMigrateVlunDetail(UIL_VLUN_INFO_T vlun, uint8_t verbose)
{
    (void)verbose;
    AnswerMissing(vlun.uiVlunId);
}
