// Persistent reservations of the cluster locks: PERSISTENT RESERVE IN and OUT commands built as
// the driver's own commands, sent synchronously on one path, any path, the active paths or all
// of them, their outcomes as flag words, the LUN's keys and reservation, and the host's keys.
#ifndef LPM_LOCK_BASE_H
#define LPM_LOCK_BASE_H

#include <cstdint>

#include "lpm_topology.h"
#include "vlm_cmd.h"

// Outcome flags of a persistent-reservation command (64-bit word; other bits carry nothing).
constexpr uint64_t LPM_PR_GOOD = 0x01;
constexpr uint64_t LPM_PR_FAIL = 0x02;
constexpr uint64_t LPM_PR_PATH_FAIL = 0x04;
constexpr uint64_t LPM_PR_CMD_ERROR = 0x08;
constexpr uint64_t LPM_PR_RETRY = 0x10;
constexpr uint64_t LPM_PR_CONFLICT = 0x20;
constexpr uint64_t LPM_PR_NO_RESOURCE = 0x40;
constexpr uint64_t LPM_PR_NO_PATH = 0x80;

constexpr uint8_t LPM_PR_IN_OPCODE = 0x5E;
constexpr uint8_t LPM_PR_OUT_OPCODE = 0x5F;
constexpr uint8_t LPM_PR_IN_READ_KEYS = 0x00;
constexpr uint8_t LPM_PR_IN_READ_RESERVATION = 0x01;
constexpr uint8_t LPM_PR_OUT_REGISTER = 0x00;
constexpr uint8_t LPM_PR_OUT_RESERVE = 0x01;
constexpr uint8_t LPM_PR_OUT_RELEASE = 0x02;
constexpr uint8_t LPM_PR_OUT_CLEAR = 0x03;
constexpr uint8_t LPM_PR_OUT_PREEMPT = 0x04;
constexpr uint8_t LPM_PR_OUT_PREEMPT_ABORT = 0x05;
constexpr uint8_t LPM_PR_OUT_REGISTER_IGNORE = 0x06;
constexpr uint8_t LPM_PR_TYPE_EXCLUSIVE_REG_ONLY = 6;

constexpr uint32_t LPM_PR_KEY_LEN = 8;
constexpr uint32_t LPM_PR_OUT_PARAM_LEN = 124;
constexpr uint32_t LPM_PR_IN_KEYS_FIRST_LEN = 1032;
constexpr uint32_t LPM_PR_IN_KEYS_FIRST_ROOM = 128;
constexpr uint32_t LPM_PR_IN_KEYS_MAX_LEN = 31744;
// The most keys whose list fits the longest READ KEYS buffer: (N + 1) x 8 <= 31744.
constexpr uint32_t LPM_PR_IN_KEYS_MAX_KEYS = LPM_PR_IN_KEYS_MAX_LEN / LPM_PR_KEY_LEN - 1;
constexpr uint32_t LPM_PR_IN_RESV_LEN = 136;
constexpr uint32_t LPM_PR_RESV_DESC_LEN = 16;
constexpr uint32_t LPM_PR_RESV_MAX_DESC = 8;
constexpr uint32_t LPM_PR_MAX_SAME_PATH_TRIES = 255;
constexpr uint32_t LPM_PR_MAX_PATHS = 256;
// Path binding of a persistent-reservation command: it goes out on the path set in the command.
constexpr uint32_t LPM_PR_PATH_BIND = 113;
constexpr uint32_t LPM_PATH_STATE_FAILED = 15;

enum QRV_RESV_HOLDER_T : uint32_t {
    QRV_RESV_HOLDER_NONE = 155,
    QRV_RESV_HOLDER_SELF = 156,
    QRV_RESV_HOLDER_OTHER = 157,
};

extern uint8_t g_aucPRKey[LPM_PR_KEY_LEN];
extern const char *const g_lpmPRResevTypeStrs[16];

// ---- commands ------------------------------------------------------------------------------------

VLM_CMD_T *LPM_LockBaseAllocPRCmd(uint32_t uiLength);
void LPM_LockBaseFreePRCmd(VLM_CMD_T *pstCmd);
// The first byte of the command's data (the buffer of a chained list is its first piece).
uint8_t *LPM_LockBasePRCmdData(VLM_CMD_T *pstCmd);
VLM_CMD_T *LPM_LockBaseBuildPRInReadKeysCmd(uint32_t uiLength);
VLM_CMD_T *LPM_LockBaseBuildPRInReadResevCmd();
VLM_CMD_T *LPM_LockBaseBuildPROutRegisterCmd(const uint8_t *pucKey, uint8_t ucAptpl);
VLM_CMD_T *LPM_LockBaseBuildPROutReserveCmd(const uint8_t *pucKey, uint8_t ucType);
VLM_CMD_T *LPM_LockBaseBuildPROutPreemptCmd(const uint8_t *pucKey, const uint8_t *pucVictim,
                                            uint8_t ucType);
VLM_CMD_T *LPM_LockBaseBuildPROutClearCmd(const uint8_t *pucKey);
void LPM_LockBaseSetupPROutCmd(VLM_CMD_T *pstCmd);

// ---- sends ----------------------------------------------------------------------------------------

MPI_RESULT_E LPM_LockBaseSynchronousPRCmd(VLM_CMD_T *pstCmd);
void LPM_LockBaseSynchronousPRCmdDone(VLM_CMD_T *pstCmd, uint64_t ullRecord);
uint64_t LPM_LockBaseParsePRCmdStatus(VLM_CMD_T *pstCmd);
uint64_t LPM_LockBaseDispatchPRCmd(VLM_CMD_T *pstCmd);
uint64_t LPM_LockBaseDispatchPRCmdOnThePath(VLM_CMD_T *pstCmd, LPM_PATH_T *pstPath);
uint64_t LPM_LockBaseDispatchPRCmdForAnyOnePath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk);
uint64_t LPM_LockBaseDispatchPRCmdForAnyPath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk,
                                             uint64_t ullStopMask);
uint64_t LPM_LockBaseDispatchPRCmdForAllPath(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk);

// ---- reads -----------------------------------------------------------------------------------------

uint8_t *LPM_LockBaseGetPRKeys(LPM_DISK_T *pstDisk, uint64_t *pullFlags, uint32_t *puiLength);
VLM_CMD_T *LPM_LockGetKeysBufferInVxCmd(LPM_PATH_T *pstPath, uint64_t *pullFlags);
uint8_t *LPM_LockBaseGetPRReservations(LPM_DISK_T *pstDisk, uint64_t *pullFlags);
uint64_t LPM_LockBaseCheckPRKeysNum(LPM_DISK_T *pstDisk, uint32_t *puiCount, uint8_t ucUpdateType);
uint64_t LPM_LockBaseCheckReservationHolder(LPM_DISK_T *pstDisk, const uint8_t *pucKey,
                                            uint32_t *puiHolder);
void LPM_LockBaseReleasePRKeys(uint8_t *pucKeys, uint32_t uiLength);
void LPM_LockBaseReleasePRReservations(uint8_t *pucData);
// Keys in a READ KEYS answer of uiLength bytes (never more than the answer holds).
uint32_t LPM_LockBaseKeysInAnswer(const uint8_t *pucKeys, uint32_t uiLength);

// ---- keys ------------------------------------------------------------------------------------------

void LPM_LockBaseGenRPKey(const uint8_t *pucHostKey, uint8_t *pucKey);
void LPM_LockBaseEncodePRKey(const uint8_t *pucIn, uint8_t *pucOut);
void LPM_LockBaseDecodePRKey(const uint8_t *pucIn, uint8_t *pucOut);
uint32_t LPM_LockBaseGenHashKey(const uint8_t *pucHostKey);
void LPM_LockGetConfigPRKey(uint8_t *pucKey);
uint8_t LPM_LockBaseIsLPMKey(const uint8_t *pucKey);
uint32_t LPM_LockBaseCheckLPMPRKeysNum(const uint8_t *pucKeys, uint32_t uiLength);
uint8_t LPM_LockBaseCheckServiceCodeIsUnregister(const uint8_t *pucKey, uint32_t uiLength);
uint64_t LPM_LockBaseCovertKeyToNum(const uint8_t *pucKey);
// The number as the 8 key bytes in the processor's (little-endian) order.
void LPM_LockBaseNumToKey(uint64_t ullNum, uint8_t *pucKey);
void LPM_INTF_LockPRKeyInit();
const uint8_t *LPM_GetPRKey();

#endif
