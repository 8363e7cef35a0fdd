// The driver's configuration store: the [common] lines and [vendors] rules of the main
// configuration file, the host information and the user configuration items, with their lookups.
#ifndef KCF_H
#define KCF_H

#include <cstdint>

#include "kcf_user_cfg_rec.h"
#include "mpi.h"
#include "usi_list.h"

constexpr uint32_t KCF_TEXT_LEN = 64;  // key and value buffers; at most 63 characters

struct KCF_SECTION_T {
    MPI_SPINLOCK_T stLock;
    USI_LIST_T stEntries;  // KCF_ENTRY_T in file order
    int32_t iCount;
};

struct KCF_TABLE_T {
    KCF_SECTION_T stCommon;
    KCF_SECTION_T stVendors;
};

// One [common] line or one [vendors] rule.
struct KCF_ENTRY_T {
    USI_LIST_T stList;
    MPI_SPINLOCK_T stLock;
    USI_LIST_T stKeys;  // KCF_KEY_T in line order
    int32_t iKeyCount;
    KCF_SECTION_T *pstSection;  // null while the entry is on no section
};

// One key = value pair.
struct KCF_KEY_T {
    USI_LIST_T stList;
    char acKey[KCF_TEXT_LEN];
    uint32_t uiKeyLen;
    char acValue[KCF_TEXT_LEN];
    uint32_t uiValueLen;
    KCF_ENTRY_T *pstEntry;  // null while the key is on no entry
};

// What a device is matched by against the rules; an empty field is not given.
struct KCF_VENDOR_KEY_T {
    char acVendorId[9];
    char acProductId[17];
    char acRevision[5];
    char acArraySn[33];
};
static_assert(sizeof(KCF_VENDOR_KEY_T) == 64);

// One FC port of the host.
struct KCF_FC_PORT_INFO_T {
    USI_LIST_T stList;
    uint8_t aucPortWwn[9];  // 8 bytes and a zero byte
    char acModel[33];
    char acDriverVersion[33];
    char acFirmwareVersion[33];
    uint8_t ucSeen;  // listed by the current reading of the file
};
constexpr uint32_t KCF_FC_PORT_ALLOC_LEN = 128;
static_assert(sizeof(KCF_FC_PORT_INFO_T) <= KCF_FC_PORT_ALLOC_LEN);

struct KCF_HOST_INFO_T {
    char acHostName[KCF_TEXT_LEN];
    char acIpAddress[KCF_TEXT_LEN];
    char acIpType[KCF_TEXT_LEN];
    char acOsVersion[KCF_TEXT_LEN];
    MPI_SPINLOCK_T stLock;
    USI_LIST_T stFcPorts;  // oldest first
    uint32_t uiFcPortCount;
    uint8_t ucNofIniStatus;
};

typedef MPI_RESULT_E (*KCF_CFG_CALLBACK_PF)(uint32_t uiType, const char *pcKey,
                                            const char *pcObjectName);

extern KCF_TABLE_T g_stKCFTable;
extern int32_t g_iKCFInitFlag;
extern KCF_HOST_INFO_T g_stKCFHostInfo;
extern const char *const g_pszKCFConfPath;
extern const char *const g_pszKCFConfBakPath;
extern const char *const g_pszKCFHostFilePath;

// Start and stop row of the driver module.
MPI_RESULT_E INTF_KCF_Init();
void INTF_KCF_Fini();

// [common] and [vendors] lookups and run-time rules.
MPI_RESULT_E INTF_KCF_CommonLookup(const char *pcKey, char *pcValue, uint32_t uiValueSize,
                                   uint32_t *puiValueLen);
MPI_RESULT_E INTF_KCF_VendorLookup(KCF_VENDOR_KEY_T *pstLookupKey, const char *pcKey,
                                   char *pcValue, uint32_t uiValueSize, uint32_t *puiValueLen);
MPI_RESULT_E INTF_KCF_AddVendor(char *pcVendor, char *pcProduct, char *pcDriver);
MPI_RESULT_E INTF_KCF_DelVendor(char *pcVendor, char *pcProduct);
int32_t INTF_KCF_PrintVendor();
// "0" sets the flag, "1" clears it: result 1; anything else leaves it and gives 0.
uint32_t INTF_KCF_ConvertModeStrToBool(const char *pcText, uint8_t *pucFlag);

// Host information.
MPI_RESULT_E INTF_KCF_UpdateHostinfo();
KCF_HOST_INFO_T *INTF_KCF_GetHostInfo();
USI_LIST_T *INTF_KCF_GetHostFcInfoList();
void INTF_KCF_WriteLockForKCFHostInfo();
void INTF_KCF_UnLockForKCFHostInfo();

// User configuration items. The set and delete records come from management requests: each
// routine is given the size of the record that was copied in and reads nothing beyond it.
MPI_RESULT_E INTF_KCF_GetUserCfg(const char *pcLunWwn, const char *pcArraySn, const char *pcKey,
                                 char *pcValue, uint32_t uiValueSize);
MPI_RESULT_E INTF_KCF_SetUserCfg(const VXIOC_DATA_USER_CFG_ST *pstRecord, uint32_t uiRecordSize);
MPI_RESULT_E INTF_KCF_DelUserCfg(const VXIOC_DATA_DEL_USER_CFG_ST *pstRecord,
                                 uint32_t uiRecordSize);
// 0 when the key has a row, nonzero otherwise.
int32_t INTF_KCF_RegisterCallback(const char *pcKey, KCF_CFG_CALLBACK_PF pfnCallback);
MPI_RESULT_E KCF_InitUserCfg();
void KCF_FiniUserCfg();

#endif
