// Remote controllers of an array of the virtualisation family: the array item "qgw_remote" of the
// user configuration, TPG ids separated by ";", read, merged and stored in one locked pass.
#include <cstdlib>
#include <cstring>

#include "uil_array_switch.h"
#include "uil_object_query.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

constexpr uint32_t kIdTextLen = 5; /* at most four digits */

void LogText(const char *text)
{
    UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(text));
}

bool Contains(uint32_t id, uint32_t count, const uint32_t *ids)
{
    for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
        if (ids[i] == id) {
            return true;
        }
    }
    return false;
}

/* Appends "<id>;" for each id of walk[] not in other[]. An id of five digits or more is left out;
 * an id whose digits and ";" do not both fit is not appended at all and the result is false. */
bool AppendMissing(char *text, uint32_t walkCount, const uint32_t *walk, uint32_t otherCount,
                   const uint32_t *other)
{
    bool fits = true;
    for (uint32_t i = 0; walk != nullptr && i < walkCount; ++i) {
        if (Contains(walk[i], otherCount, other)) {
            continue;
        }
        char digits[kIdTextLen];
        if (memset_s(digits, sizeof(digits), 0, sizeof(digits)) != EOK) {
            LogText("memset_s failed");
            continue;
        }
        if (snprintf_s(digits, sizeof(digits), sizeof(digits) - 1, "%u", walk[i]) == -1) {
            LogText("snprintf_s failed");
            continue;
        }
        /* Checked whole: a text cut after the digits would name another controller. */
        if (strlen(text) + strlen(digits) + 1 > UIL_QGW_REMOTE_LEN - 1) {
            LogText("strncat_s failed");
            fits = false;
            continue;
        }
        if (strncat_s(text, UIL_QGW_REMOTE_LEN, digits, strlen(digits)) != EOK ||
            strncat_s(text, UIL_QGW_REMOTE_LEN, ";", 1) != EOK) {
            LogText("strncat_s failed");
            fits = false;
        }
    }
    return fits;
}

/* The array's SN from its record. */
int32_t ReadArraySn(uint32_t arrayId, char *sn)
{
    UIL_ARRAY_INFO_T info;
    const int32_t ret = INTF_UIL_GetArrayInfoStart(arrayId, &info);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get array information by array id %u failed. iRet {%d}.", arrayId,
                ret);
        return ret;
    }
    const bool copied =
        strncpy_s(sn, UIL_ARRAY_SN_LEN, info.szArraySn, UIL_ARRAY_SN_LEN - 1) == EOK;
    INTF_UIL_GetArrayInfoEnd(&info);
    if (!copied) {
        LogText("strncpy_s failed");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

/* "qgw_remote" of the SN into value; an absent item leaves value as it was and is no failure. */
int32_t ReadRemote(const char *sn, char *value, bool open)
{
    const int ret = UIL_GetArrayConfig(sn, UIL_QGW_REMOTE_ITEM, value, UIL_QGW_REMOTE_LEN, open);
    if (ret == MPI_RET_NOT_FOUND) {
        UIL_LOG(KLS_LOG_ERROR,
                "Get config information failed by array sn %s failed,there is no config "
                "information. iRet {%d}.",
                VX_ESC(sn), ret);
        return MPI_RET_OK;
    }
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get config information failed by array sn %s failed. iRet {%d}.",
                VX_ESC(sn), ret);
    }
    return ret;
}

/* The new value from the current one: the ids of the TPGs added (remote) or removed (local).
 * 1024 with the value in out, 1052 when nothing is to be stored, 1030 when it does not fit. */
int32_t Merge(const char *current, bool remote, uint32_t count, const uint32_t *tpgIds,
              uint32_t currentCount, const uint32_t *currentIds, char *out)
{
    if (remote) {
        if (current[0] != '\0' &&
            (strncpy_s(out, UIL_QGW_REMOTE_LEN, current, UIL_QGW_REMOTE_LEN - 1) != EOK ||
             strncat_s(out, UIL_QGW_REMOTE_LEN, ";", 1) != EOK)) {
            LogText(out[0] == '\0' ? "strncpy_s failed" : "strncat_s failed");
            return MPI_RET_FAIL;
        }
        if (!UIL_SetRemoteController(out, count, tpgIds, currentCount, currentIds)) {
            return MPI_RET_FAIL;
        }
    } else {
        if (current[0] == '\0') {
            UIL_LOG(KLS_LOG_INFO, "%s",
                    "Set the local controller when there is no remote controller in the xml.");
            return MPI_RET_NOTHING_DONE;
        }
        if (!UIL_SetLocalController(out, count, tpgIds, currentCount, currentIds)) {
            return MPI_RET_FAIL;
        }
    }
    const size_t len = strlen(out);
    if (len > 0) {
        out[len - 1] = '\0'; /* the last ";" */
    }
    return MPI_RET_OK;
}

/* Read, merge and store under the configuration lock, so that a concurrent change of the same
 * item cannot be lost between the read and the store. */
int32_t UpdateLocked(const char *sn, bool remote, uint32_t count, const uint32_t *tpgIds)
{
    int32_t ret = UIL_CfgOpenFile(true);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Init XML cfg file failed");
        return ret;
    }
    char current[UIL_QGW_REMOTE_LEN] = {0};
    char value[UIL_QGW_REMOTE_LEN] = {0};
    uint32_t currentCount = 0;
    uint32_t *currentIds = nullptr;
    ret = ReadRemote(sn, current, false);
    if (ret == MPI_RET_OK && current[0] != '\0') {
        ret = static_cast<int32_t>(UIL_ParseInputIDs(current, &currentCount, &currentIds));
    }
    if (ret == MPI_RET_OK) {
        ret = Merge(current, remote, count, tpgIds, currentCount, currentIds, value);
    }
    free(currentIds);
    if (ret == MPI_RET_OK) {
        if (UIL_SetConfig(UIL_CFG_OBJ_TYPE_ARRAY, sn, UIL_QGW_REMOTE_ITEM, value) == MPI_RET_OK &&
            UIL_CfgNotifyItemToDriver(UIL_CFG_OBJ_TYPE_ARRAY, sn, UIL_QGW_REMOTE_ITEM, value) ==
                MPI_RET_OK) {
            /* The close saves the file and releases the lock. */
            ret = UIL_CfgCloseFile(true) == MPI_RET_OK ? MPI_RET_OK : MPI_RET_FAIL;
            if (ret != MPI_RET_OK) {
                UIL_LOG(KLS_LOG_ERROR, "IOCTL set qgw remote controller id {%s} fail. iRet {%d}.",
                        VX_ESC(value), ret);
            }
            return ret;
        }
        ret = MPI_RET_FAIL;
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set qgw remote controller id {%s} fail. iRet {%d}.",
                VX_ESC(value), ret);
    }
    /* Nothing changed: the document is dropped unsaved. */
    (void)UIL_CfgCloseFile(false);
    (void)UIL_CfgUnlockFile();
    return ret == MPI_RET_NOTHING_DONE ? MPI_RET_OK : ret;
}

}  // namespace

int32_t UIL_GetQgwRemoteByArrayID(uint32_t arrayId, char *value, char *sn)
{
    if (value == nullptr || sn == nullptr) {
        LogText("Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    const int32_t ret = ReadArraySn(arrayId, sn);
    return ret != MPI_RET_OK ? ret : ReadRemote(sn, value, true);
}

bool UIL_SetRemoteController(char *text, uint32_t countA, const uint32_t *a, uint32_t countB,
                             const uint32_t *b)
{
    return text != nullptr && AppendMissing(text, countA, a, countB, b);
}

bool UIL_SetLocalController(char *text, uint32_t countA, const uint32_t *a, uint32_t countB,
                            const uint32_t *b)
{
    if (text == nullptr) {
        return false;
    }
    return b == nullptr || countB == 0 || AppendMissing(text, countB, b, countA, a);
}

int32_t INTF_UIL_SetRemoteController(const char *origin, uint32_t arrayId, bool remote,
                                     uint32_t count, const uint32_t *tpgIds)
{
    (void)origin;
    if (tpgIds == nullptr && count != 0) {
        LogText("Para pointer can't be null");
        return MPI_RET_INVALID_PARAM;
    }
    char sn[UIL_ARRAY_SN_LEN] = {0};
    const int32_t ret = ReadArraySn(arrayId, sn);
    return ret != MPI_RET_OK ? ret : UpdateLocked(sn, remote, count, tpgIds);
}
