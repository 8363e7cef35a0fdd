// The configuration in force of a vlun, an array or the common scope: for each of 37 items the
// first value found in the LUN block, the array block or the common section of the user
// configuration XML, else the item's built-in default, converted into one typed field; the
// TwinSite mode and primary array fall back on the driver's defaults when nothing is configured.
#ifndef UIL_FULL_CFG_H
#define UIL_FULL_CFG_H

#include <stddef.h>
#include <stdint.h>

#include "uil_aggre_query.h"
#include "uil_usercfg_items.h"

#define UIL_FULL_CFG_ROW_NUM 37
#define UIL_FULL_CFG_MODE_LEN 16    /* load-balance names: 15 characters and the NUL */
#define UIL_FULL_CFG_PRIMARY_LEN 21 /* a primary array's SN: 20 characters and the NUL */
#define UIL_FULL_CFG_VALUE_LEN 64
#define UIL_FULL_CFG_NOT_CONFIGURED "Not configured"
#define UIL_TW_MODE_BALANCE 0
#define UIL_TW_MODE_PRIORITY 1
#define UIL_TW_MODE_AUTO 2
#define UIL_TW_AUTO_MODE_DEFAULT 8
#define UIL_TW_DEFAULT_PRIMARY 0x1u   /* flags of the driver's TwinSite defaults */
#define UIL_TW_DEFAULT_AUTO_MODE 0x2u

/* Numbers hold the signed decimal reading of the item's text (bytes its low 8 bits); an item
 * set nowhere reads as its built-in default. */
struct UIL_FULL_CFG_T {
    uint8_t ucWorkingMode; /* 1 between controllers (the item reads 0), 0 within one */
    char szLoadBalanceMode[UIL_FULL_CFG_MODE_LEN];
    uint32_t uiLbIoThreshold;
    uint8_t ucLunTrespass;
    uint32_t uiTodTime;
    uint32_t uiTodThreshold;
    uint32_t uiTodRecoverTime;
    uint32_t uiFtodTime;
    uint32_t uiFtodThreshold;
    uint32_t uiFtodRecoverTime;
    uint32_t uiIedTime;
    uint32_t uiIedMinIo;
    uint32_t uiIedThreshold;
    uint32_t uiIedRecoverTime;
    uint32_t uiIfdTime;
    uint32_t uiIfdThreshold;
    uint32_t uiIfdRecoverTime;
    uint32_t uiHldTime;
    uint32_t uiHldThreshold;
    uint32_t uiHldRecoverTime;
    uint32_t uiIoRetry;
    uint32_t uiIoRetryDelay;
    uint32_t uiFailPathCheckInterval;
    uint32_t uiIdlePathCheckInterval;
    uint32_t uiFailbackDelayTime;
    uint32_t uiIoSuspensionTime;
    uint32_t uiIoTimeout;
    uint8_t ucApdToPdlMode;
    uint32_t uiApdToPdlTimeout;
    int32_t iTwMode;         /* 0 balance, 1 priority, 2 automatic */
    int32_t iTwAutoWorkMode; /* with 2: the driver's automatic mode (8, 9 or 10) */
    char szTwPrimary[UIL_FULL_CFG_PRIMARY_LEN];
    uint32_t uiTwSplitSize;
    uint32_t uiSddThreshold;
    uint32_t uiSddRecoverTime;
    uint32_t uiPerformanceRecord;
    char szTwLbMode[UIL_FULL_CFG_MODE_LEN];
    int64_t llObsoletePathClearDelayTime;
};

struct UIL_FULL_CFG_ROW_T;
/* Writes its own field (the TwinSite mode also the automatic mode) from the value text. */
typedef void (*UIL_FULL_CFG_CONVERT_PF)(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row,
                                        const char *value);

struct UIL_FULL_CFG_ROW_T {
    const UIL_CFG_ITEM_T *pstItem;
    size_t ulFieldOffset;
    UIL_FULL_CFG_CONVERT_PF pfnConvert;
};

extern const UIL_FULL_CFG_ROW_T g_uilFullCfgTable[UIL_FULL_CFG_ROW_NUM];

/* The configuration in force for the WWN (may be empty) and SN (may be empty or absent) into the
 * caller's zero-filled record: 1024; 1026 without WWN or record; the open's code; the code of the
 * first lookup that fails, the rows before it converted. */
int INTF_UIL_GetFullConfig(const char *wwn, const char *sn, UIL_FULL_CFG_T *cfg);
/* Whether the value in force of the item equals the text (1), or not or unreadable (0). */
bool INTF_UIL_CfgValueCmp(const char *wwn, const char *sn, const char *item,
                          const char *expected);
/* One item in the open document, LUN, then array, then common; only absence passes on, and an
 * item absent everywhere gives its built-in default. 1024; 1030; 1026 without an item; the
 * failing scope's code. */
int UIL_GetOneOfFullConfig(const char *wwn, const char *sn, const char *item, char *buf,
                           uint32_t size);
/* The same with the document opened for reading and closed again: the open's code, else the
 * lookup's. */
int UIL_GetConfigInForce(const char *wwn, const char *sn, const char *item, char *buf,
                         uint32_t size);

/* The driver's TwinSite defaults (flags UIL_TW_DEFAULT_*) into a zeroed record: 1024; 1026
 * without a record; 1030; 1 when the request fails. */
int UIL_GetDefaultTWInfo(UIL_TW_INFO_T *info, uint32_t flags);
int UIL_AnalyseDefaultTWInfoResult(const VXIOC_DATA_TW_INFO_ST *rec, UIL_TW_INFO_T *info);

void UIL_CfgGetWorkingMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
void UIL_CfgGetByteValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
void UIL_CfgGetIntValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
void UIL_CfgGetLongValue(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
/* A name that does not fit its 16 characters with the NUL leaves the field as it was. */
void UIL_CfgGetLbPolicy(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
void UIL_CfgGetTwLBMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
void UIL_CfgGetTwMode(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);
/* 20 characters or more: the configured primary (its first 20); else the driver's default of
 * exactly 20, else "Not configured". */
void UIL_CfgGetTwMasterSN(UIL_FULL_CFG_T *cfg, const UIL_FULL_CFG_ROW_T *row, const char *value);

#endif
