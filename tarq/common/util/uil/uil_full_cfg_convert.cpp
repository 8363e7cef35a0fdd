// The converters of the configuration in force, from an item's text into its typed field, and
// the driver's TwinSite defaults that the TwinSite mode and primary array fall back on.
#include <cstring>

#include "mpi_usr.h"
#include "uil_full_cfg.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

// The address is the start of the record plus the row's byte offset. The converter picks T and
// nothing checks it, so the row's offset must point at a field of that type.
template <typename T>
T *Field(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row)
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(cfg) + row->ulFieldOffset);
}

/* A load-balance name with its NUL into a 16-character field, or the field left as it was. */
void CopyModeName(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    // The length counts the NUL, so a name one character shorter than UIL_FULL_CFG_MODE_LEN is the
    // longest that fits. With the 16-character field, 15 characters pass and 16 give a length of
    // 17 and are refused.
    const size_t len = strlen(value) + 1;
    if (len > UIL_FULL_CFG_MODE_LEN) {
        UIL_LOG(KLS_LOG_ERROR, "String buffer size (%u) too small", UIL_FULL_CFG_MODE_LEN);
        return;
    }
    if (memcpy_s(Field<char>(cfg, row), UIL_FULL_CFG_MODE_LEN, value, len) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
    }
}

}  // namespace

// The flags in the record select what is copied, and a part whose flag is clear keeps what the
// caller had in info. That is why the callers below zero info first.
int UIL_AnalyseDefaultTWInfoResult(const VXIOC_DATA_TW_INFO_ST *rec, UIL_TW_INFO_T *info)
{
    if (rec == nullptr || info == nullptr) {
        return MPI_RET_FAIL;
    }
    if ((rec->uiFlags & UIL_TW_DEFAULT_PRIMARY) != 0) {
        // The driver's serial number carries no NUL of its own.
        if (memcpy_s(info->szMasterArraySn, sizeof(info->szMasterArraySn), rec->szMasterSn,
                     sizeof(rec->szMasterSn)) != EOK) {
            UIL_LOG_CONDITION("errnoRet != EOK");
            return MPI_RET_FAIL;
        }
        // The terminator lands right behind the copied bytes, so szMasterArraySn has to be at
        // least one byte longer than szMasterSn.
        info->szMasterArraySn[sizeof(rec->szMasterSn)] = '\0';
    }
    if ((rec->uiFlags & UIL_TW_DEFAULT_AUTO_MODE) != 0) {
        info->ucWorkMode = rec->ucWorkMode;
        info->uiAutoWorkMode = rec->uiAutoWorkMode;
    }
    return MPI_RET_OK;
}

int UIL_GetDefaultTWInfo(UIL_TW_INFO_T *info, uint32_t flags)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of tw info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_TW_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("errnoRet != EOK");
        return MPI_RET_FAIL;
    }
    // The flags travel with the request and are read from the same record after the answer, where
    // they decide which defaults reach info.
    rec.uiFlags = flags;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_TW_INFO, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry tw info by ioctl fail, defaultfalg[%u].", flags);
        // A failed request gives a plain 1 and not an MPI code, so callers should compare with
        // MPI_RET_OK.
        return 1;
    }
    if (UIL_AnalyseDefaultTWInfoResult(&rec, info) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The stored byte is the inverse of the text: "0" stores 1, and a non-zero number such as "1" or
// "5" stores 0.
void UIL_CfgGetWorkingMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    *Field<uint8_t>(cfg, row) = UIL_ReadDecimalInt32(value) != 0 ? 0 : 1;
}

// The cast keeps the low 8 bits, so 255 is the largest number stored unchanged; 300 would be
// stored as 44.
void UIL_CfgGetByteValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    *Field<uint8_t>(cfg, row) = static_cast<uint8_t>(UIL_ReadDecimalInt32(value));
}

void UIL_CfgGetIntValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    *Field<uint32_t>(cfg, row) = static_cast<uint32_t>(UIL_ReadDecimalInt32(value));
}

// The field is 64 bits wide, but the number passes through a signed 32-bit reader, so its range
// stays that of int32_t and a negative value keeps its sign.
void UIL_CfgGetLongValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    *Field<int64_t>(cfg, row) = UIL_ReadDecimalInt32(value);
}

void UIL_CfgGetLbPolicy(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    CopyModeName(cfg, row, value);
}

void UIL_CfgGetTwLBMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    CopyModeName(cfg, row, value);
}

// The names are compared exactly, case included, and other text selects the automatic mode. Only
// that branch writes iTwAutoWorkMode; the two named modes leave it alone.
void UIL_CfgGetTwMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    int32_t *mode = Field<int32_t>(cfg, row);
    if (strcmp(value, "balance") == 0) {
        *mode = UIL_TW_MODE_BALANCE;
        return;
    }
    if (strcmp(value, "priority") == 0) {
        *mode = UIL_TW_MODE_PRIORITY;
        return;
    }
    *mode = UIL_TW_MODE_AUTO;
    // The built-in default goes in before the driver is asked, so each failure below still leaves
    // a usable value.
    cfg->iTwAutoWorkMode = UIL_TW_AUTO_MODE_DEFAULT;
    UIL_TW_INFO_T defaults;
    if (memset_s(&defaults, sizeof(defaults), 0, sizeof(defaults)) != EOK) {
        UIL_LOG_CONDITION("errnoRet != EOK");
        return;
    }
    if (UIL_GetDefaultTWInfo(&defaults, UIL_TW_DEFAULT_AUTO_MODE) == MPI_RET_OK) {
        cfg->iTwAutoWorkMode = static_cast<int32_t>(defaults.uiAutoWorkMode);
    }
}

// A value of at least kSnLen characters is taken as configured. A shorter one, the empty text
// included, is replaced by the driver's primary array or, failing that, by the not-configured
// text.
void UIL_CfgGetTwMasterSN(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value)
{
    constexpr size_t kSnLen = UIL_FULL_CFG_PRIMARY_LEN - 1;
    char *field = Field<char>(cfg, row);
    const char *primary = value;
    // Declared outside the branch because primary may point into it until the final copy.
    UIL_TW_INFO_T defaults;
    if (strlen(value) < kSnLen) {
        if (memset_s(&defaults, sizeof(defaults), 0, sizeof(defaults)) != EOK) {
            UIL_LOG_CONDITION("errnoRet != EOK");
            return;
        }
        // The driver's serial number counts only at its full length of kSnLen characters. The
        // request must come first, since the zeroed record would otherwise be measured as empty.
        primary = UIL_GetDefaultTWInfo(&defaults, UIL_TW_DEFAULT_PRIMARY) == MPI_RET_OK &&
                          strnlen(defaults.szMasterArraySn, sizeof(defaults.szMasterArraySn)) ==
                              kSnLen
                      ? defaults.szMasterArraySn
                      : UIL_FULL_CFG_NOT_CONFIGURED;
    }
    // A longer configured value keeps its first 20 characters: the field holds no more.
    if (strncpy_s(field, UIL_FULL_CFG_PRIMARY_LEN, primary, kSnLen) != EOK) {
        UIL_LOG_CONDITION("errnoRet != EOK");
    }
}
