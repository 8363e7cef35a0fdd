// Special host-information commands of a TwinSite vlun go to the member on the array the path
// manager chose for them, so that the host information reaches the intended site.
#include <cstring>

#include "kls_print.h"
#include "lpm_array_capability.h"
#include "vlm_aggre.h"
#include "vlm_vlun.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 153;

}  // namespace

uint8_t INTF_VLM_IsSpecialHostInfoCollectCdb(const uint8_t *pucCdb)
{
    if (pucCdb == nullptr) {
        return 0;
    }
    return pucCdb[0] >= 0xC7 && pucCdb[0] <= 0xCA ? 1 : 0;
}

LPM_DISK_T *INTF_VLM_TWSelectDiskForSpecialHostInfoCollectCdb(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre == nullptr) {
        return nullptr;
    }
    const char *pcSn = INTF_LPM_GetArraySnForSpecialHostInfoWithTw();
    if (pcSn == nullptr) {
        pcSn = "";
    }
    VLM_VLUN_OPS_T *pstOps = pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->pstOps : nullptr;
    for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
        if (pstDisk == nullptr || pstOps == nullptr || pstOps->pfnGetDiskArraySn == nullptr) {
            continue;
        }
        const char *pcDiskSn = pstOps->pfnGetDiskArraySn(pstDisk);
        if (pcDiskSn != nullptr && std::strcmp(pcDiskSn, pcSn) == 0) {
            return pstDisk;
        }
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "The matched array sn{%s} cannot be found, selected disk member 0.",
            pcSn);
    return pstAggre->apstMembers[0];
}
