// Target port group (controller) queries: the name of one controller of an array.
#include "uil_tpg_query.h"

#include "../../inc/vxioc_common.h"
#include "../../inc/vxioc_topology.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

int32_t INTF_UIL_GetTpgName(uint32_t arrayId, uint32_t tpgId, UIL_TPG_NAME_T *name)
{
    VXIOC_DATA_TPG_INFO_ST stRecord;
    if (name == nullptr || memset_s(&stRecord, sizeof(stRecord), 0, sizeof(stRecord)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    stRecord.uiArrayId = arrayId;
    stRecord.uiTpgId = tpgId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_TPG_NAME, &stRecord, sizeof(stRecord)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry tpg name info by ioctl fail, array id {%u}, tpg id {%u}.",
                arrayId, tpgId);
        return UIL_TPG_NAME_QUERY_FAIL;
    }
    name->uiArrayId = arrayId;
    name->uiTpgId = tpgId;
    /* The driver's name field has no room for a terminator of its own. */
    if (stRecord.unOut.szName[0] != '\0' &&
        strncpy_s(name->szTpgName, sizeof(name->szTpgName), stRecord.unOut.szName,
                  sizeof(stRecord.unOut.szName)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
