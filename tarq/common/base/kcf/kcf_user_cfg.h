// User configuration items inside the store: item and object records, the lists, the defaults
// and the change routines.
#ifndef KCF_USER_CFG_H
#define KCF_USER_CFG_H

#include <cstdint>

#include "kcf.h"

constexpr uint32_t KCF_USER_CFG_DEFAULT_COUNT = 44;
constexpr uint32_t KCF_USER_CFG_CALLBACK_COUNT = 46;

struct KCF_USER_CFG_ITEM_T {
    USI_LIST_T stList;
    char acKey[KCF_USER_CFG_KEY_LEN];
    char acValue[KCF_USER_CFG_VALUE_LEN];
};

// One array (by serial number) or one LUN (by WWN) with its items.
struct KCF_USER_CFG_NODE_T {
    USI_LIST_T stList;
    char acName[KCF_USER_CFG_NAME_LEN];
    USI_LIST_T stItems;
};

struct KCF_USER_CFG_DEFAULT_T {
    const char *pcKey;
    const char *pcValue;
};

struct KCF_USER_CFG_CALLBACK_T {
    const char *pcKey;
    KCF_CFG_CALLBACK_PF pfnCallback;
};

extern const KCF_USER_CFG_DEFAULT_T g_kcfDefaultUserCfg[KCF_USER_CFG_DEFAULT_COUNT];
extern KCF_USER_CFG_CALLBACK_T g_kcfCfgItemCallback[KCF_USER_CFG_CALLBACK_COUNT];
extern USI_LIST_T g_kcfCommonCfgHead;
extern USI_LIST_T g_kcfArrayCfgHead;
extern USI_LIST_T g_kcfLunCfgHead;
extern MPI_SPINLOCK_T g_kcfCfgRWLock;

#endif
