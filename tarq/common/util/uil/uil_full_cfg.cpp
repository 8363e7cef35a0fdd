// The configuration in force: the lookup of one item through the LUN, array and common scopes of
// the open document down to the item's built-in default, the whole record row by row, and the
// comparison of one item with a text.
#include "uil_full_cfg.h"

#include <cstring>

#include "mpi_usr.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

int UIL_GetOneOfFullConfig(const char *wwn, const char *sn, const char *item, char *buf,
                           uint32_t size)
{
    if (memset_s(buf, size, 0, size) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    if (item == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // Only an absent item element passes the search on: one present with empty text wins.
    int ret = MPI_RET_NOT_FOUND;
    if (wwn != nullptr && wwn[0] != '\0') {
        ret = UIL_GetLunConfig(wwn, item, buf, size, false);
        if (ret != MPI_RET_OK && ret != MPI_RET_NOT_FOUND) {
            UIL_LOG(KLS_LOG_ERROR, "Query cfg %s of VLun %s failed", VX_ESC(item), VX_ESC(wwn));
        }
        if (ret != MPI_RET_NOT_FOUND) {
            return ret;
        }
    }
    if (sn != nullptr && sn[0] != '\0') {
        ret = UIL_GetArrayConfig(sn, item, buf, size, false);
        if (ret != MPI_RET_OK && ret != MPI_RET_NOT_FOUND) {
            UIL_LOG(KLS_LOG_ERROR, "Query cfg %s of array %s failed", VX_ESC(item), VX_ESC(sn));
        }
        if (ret != MPI_RET_NOT_FOUND) {
            return ret;
        }
    }
    ret = UIL_GetCommonConfig(item, buf, size, false);
    if (ret == MPI_RET_NOT_FOUND) {
        // Set at no level: the built-in default is in force, in the driver as here.
        const char *def = UIL_CfgGetItemDefault(item);
        if (strcpy_s(buf, size, def != nullptr ? def : "") != EOK) {
            UIL_LOG_CONDITION("iErrno != EOK");
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query cfg %s of common failed", VX_ESC(item));
    }
    return ret;
}

int UIL_GetConfigInForce(const char *wwn, const char *sn, const char *item, char *buf,
                         uint32_t size)
{
    int ret = UIL_CfgOpenFile(false);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Init XML cfg file failed");
        return ret;
    }
    ret = UIL_GetOneOfFullConfig(wwn, sn, item, buf, size);
    (void)UIL_CfgCloseFile(false);
    return ret;
}

int INTF_UIL_GetFullConfig(const char *wwn, const char *sn, UIL_FULL_CFG_T *cfg)
{
    if (wwn == nullptr || cfg == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "There is parameter invalid <%p, %p, %p>",
                static_cast<const void *>(wwn), static_cast<const void *>(sn),
                static_cast<void *>(cfg));
        return MPI_RET_INVALID_PARAM;
    }
    int ret = UIL_CfgOpenFile(false);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Init XML cfg file failed");
        return ret;
    }
    for (const UIL_FULL_CFG_ROW_T &row : g_uilFullCfgTable) {
        char value[UIL_FULL_CFG_VALUE_LEN];
        ret = UIL_GetOneOfFullConfig(wwn, sn, row.pstItem->pcName, value, sizeof(value));
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Get item %s failed when get full config",
                    VX_ESC(row.pstItem->pcName));
            (void)UIL_CfgCloseFile(false);
            return ret;
        }
        row.pfnConvert(cfg, &row, value);
    }
    (void)UIL_CfgCloseFile(false);
    return MPI_RET_OK;
}

bool INTF_UIL_CfgValueCmp(const char *wwn, const char *sn, const char *item, const char *expected)
{
    if (wwn == nullptr || sn == nullptr || item == nullptr || expected == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Get NULL input <%p, %p, %p, %p>", static_cast<const void *>(wwn),
                static_cast<const void *>(sn), static_cast<const void *>(item),
                static_cast<const void *>(expected));
        return false;
    }
    if (UIL_CfgOpenFile(false) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Init XML cfg file failed");
        return false;
    }
    char value[UIL_FULL_CFG_VALUE_LEN];
    if (UIL_GetOneOfFullConfig(wwn, sn, item, value, sizeof(value)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query cfg value of key(%s) failed", VX_ESC(item));
        (void)UIL_CfgCloseFile(false);
        return false;
    }
    (void)UIL_CfgCloseFile(false);
    return strcmp(value, expected) == 0;
}

namespace {

/* Every row's item is a common item of the item table, which is filled before any code runs. */
const UIL_CFG_ITEM_T *Item(const char *name)
{
    return UIL_CfgGetItemByName(name, UIL_CFG_OBJ_TYPE_COMMON);
}

}  // namespace

#define UIL_FULL_CFG_ROW(item, field, convert) \
    {Item(item), offsetof(UIL_FULL_CFG_T, field), convert}

const UIL_FULL_CFG_ROW_T g_uilFullCfgTable[UIL_FULL_CFG_ROW_NUM] = {
    UIL_FULL_CFG_ROW("workingmode", ucWorkingMode, UIL_CfgGetWorkingMode),
    UIL_FULL_CFG_ROW("loadbalancemode", szLoadBalanceMode, UIL_CfgGetLbPolicy),
    UIL_FULL_CFG_ROW("lb_io_threshold", uiLbIoThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("luntrespass", ucLunTrespass, UIL_CfgGetByteValue),
    UIL_FULL_CFG_ROW("failbackdelaytime", uiFailbackDelayTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ioretry", uiIoRetry, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ioretrydelay", uiIoRetryDelay, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("iosuspensiontime", uiIoSuspensionTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("io_timeout", uiIoTimeout, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tod_time", uiTodTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tod_threshold", uiTodThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tod_recover_time", uiTodRecoverTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ied_time", uiIedTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ied_min_io", uiIedMinIo, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ied_threshold", uiIedThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ied_recover_time", uiIedRecoverTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ifd_time", uiIfdTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ifd_threshold", uiIfdThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ifd_recover_time", uiIfdRecoverTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("failpath_check_interval", uiFailPathCheckInterval, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("idlepath_check_interval", uiIdlePathCheckInterval, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("hld_time", uiHldTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("hld_threshold", uiHldThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("hld_recover_time", uiHldRecoverTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tw_mode", iTwMode, UIL_CfgGetTwMode),
    UIL_FULL_CFG_ROW("tw_primary", szTwPrimary, UIL_CfgGetTwMasterSN),
    UIL_FULL_CFG_ROW("apd_to_pdl_mode", ucApdToPdlMode, UIL_CfgGetByteValue),
    UIL_FULL_CFG_ROW("apd_to_pdl_timeout", uiApdToPdlTimeout, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tw_split_size", uiTwSplitSize, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("tw_lb_mode", szTwLbMode, UIL_CfgGetTwLBMode),
    UIL_FULL_CFG_ROW("sdd_threshold", uiSddThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("sdd_recover_time", uiSddRecoverTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("performance_record", uiPerformanceRecord, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("obsolete_path_clear_delaytime", llObsoletePathClearDelayTime,
                     UIL_CfgGetLongValue),
    UIL_FULL_CFG_ROW("ftod_time", uiFtodTime, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ftod_threshold", uiFtodThreshold, UIL_CfgGetIntValue),
    UIL_FULL_CFG_ROW("ftod_recover_time", uiFtodRecoverTime, UIL_CfgGetIntValue),
};
