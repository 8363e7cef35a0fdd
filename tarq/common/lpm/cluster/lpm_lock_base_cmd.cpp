// Persistent-reservation commands: a driver's own command with a zero-filled data buffer, the
// PERSISTENT RESERVE IN and OUT CDBs and the 124-byte PR OUT parameter list.
#include <cstring>

#include "bal_sgl.h"
#include "kls_print.h"
#include "lpm_lock_base.h"
#include "lpm_cmd.h"

// Turns keys, a reservation type or a buffer length into a command that is ready to dispatch;
// nothing here sends it. The PR IN builders take a command from LPM_LockBaseAllocPRCmd and fill in
// the CDB themselves, while the PR OUT builders go through BuildPROut, which places the keys and
// lets LPM_LockBaseSetupPROutCmd write the common CDB before the action and type go in. A builder
// that gets no command or buffer returns null. A returned command belongs to the caller, who gives
// it back with LPM_LockBaseFreePRCmd.
#define LPM_LOCK_CMD_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 131, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Indexed by the 4-bit type of a reservation descriptor, so all 16 values need an entry, obsolete
// ones included. Type 6 gives "Exclusive Access, registrants only".
const char *const g_lpmPRResevTypeStrs[16] = {
    "obsolete [0]", "Write Exclusive", "obsolete [2]", "Exclusive Access", "obsolete [4]",
    "Write Exclusive, registrants only", "Exclusive Access, registrants only",
    "Write Exclusive, all registrants", "Exclusive Access, all registrants", "obsolete [9]",
    "obsolete [0xa]", "obsolete [0xb]", "obsolete [0xc]", "obsolete [0xd]", "obsolete [0xe]",
    "obsolete [0xf]",
};

namespace {

constexpr uint32_t LPM_PR_CDB_LEN = 10;
constexpr uint8_t LPM_DIR_FROM_DEVICE = 1;
constexpr uint8_t LPM_DIR_TO_DEVICE = 2;
// Byte offsets in the PR OUT parameter list: the sender's registered key, the key the service
// action works on, and the flag byte whose bit 0 is APTPL.
constexpr uint32_t LPM_PR_PARAM_KEY = 0;
constexpr uint32_t LPM_PR_PARAM_SA_KEY = 8;
constexpr uint32_t LPM_PR_PARAM_APTPL = 20;

// A null key leaves its field zero, for actions that do not use that field.
VLM_CMD_T *BuildPROut(uint8_t ucAction, uint8_t ucType, const uint8_t *pucKey,
                      const uint8_t *pucSaKey)
{
    VLM_CMD_T *pstCmd = LPM_LockBaseAllocPRCmd(LPM_PR_OUT_PARAM_LEN);
    if (pstCmd == nullptr) {
        return nullptr;
    }
    uint8_t *pucData = LPM_LockBasePRCmdData(pstCmd);
    if (pucKey != nullptr) {
        std::memcpy(pucData + LPM_PR_PARAM_KEY, pucKey, LPM_PR_KEY_LEN);
    }
    if (pucSaKey != nullptr) {
        std::memcpy(pucData + LPM_PR_PARAM_SA_KEY, pucSaKey, LPM_PR_KEY_LEN);
    }
    // The setup clears the whole CDB, so it has to run before bytes 1 and 2 are written. The other
    // way round, the action and type would be lost and the command would go out as action 0,
    // REGISTER.
    LPM_LockBaseSetupPROutCmd(pstCmd);
    pstCmd->stScsi.aucCdb[1] = ucAction;
    // The low four bits carry the type; the upper four are the scope, and zero there means the
    // whole logical unit.
    pstCmd->stScsi.aucCdb[2] = static_cast<uint8_t>(ucType & 0x0F);
    return pstCmd;
}

}  // namespace

uint8_t *LPM_LockBasePRCmdData(VLM_CMD_T *pstCmd)
{
    // Null when the list has no entry. Otherwise the pointer covers the first piece alone, so
    // offsets used on it must stay inside that piece.
    return pstCmd->stSgl.ucEntryCount == 0 ? nullptr
                                           : static_cast<uint8_t *>(pstCmd->stSgl.astEntry[0].pBuffer);
}

VLM_CMD_T *LPM_LockBaseAllocPRCmd(uint32_t uiLength)
{
    VLM_CMD_T *pstCmd = LPM_INTF_CmdNonVlunAlloc();
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Alloc PR cmd fail, because alloc cmd fail");
        return nullptr;
    }
    // A list longer than one buffer piece is chained, so the longest key list can be read.
    if (BAL_CmdSglAlloc(&pstCmd->stSgl, uiLength) != MPI_RET_OK) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Alloc PR cmd fail, because alloc sgl buffer fail");
        // A failed buffer allocation must also return the command, because the caller sees only
        // null and has nothing to free.
        LPM_INTF_CmdNonVlunFree(pstCmd);
        return nullptr;
    }
    pstCmd->uiDataLen = uiLength;
    LPM_LOCK_CMD_LOG(KLS_LOG_DEBUG, "Alloc PR cmd succeed. cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    return pstCmd;
}

void LPM_LockBaseFreePRCmd(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    // The list is embedded in the command, so its buffers go first; after the command is given
    // back they could no longer be reached.
    BAL_CmdSglFree(&pstCmd->stSgl);
    LPM_INTF_CmdNonVlunFree(pstCmd);
}

VLM_CMD_T *LPM_LockBaseBuildPRInReadKeysCmd(uint32_t uiLength)
{
    VLM_CMD_T *pstCmd = LPM_LockBaseAllocPRCmd(uiLength);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Build PRIn cmd action-\"read keys\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    uint8_t *pucCdb = pstCmd->stScsi.aucCdb;
    std::memset(pucCdb, 0, VLM_CMD_CDB_LEN);
    pucCdb[0] = LPM_PR_IN_OPCODE;
    pucCdb[1] = LPM_PR_IN_READ_KEYS;
    // The allocation length is big-endian in bytes 7 and 8: 1032 is 0x0408 and gives 0x04 and
    // 0x08. The field has 16 bits, so uiLength must not exceed 65535.
    pucCdb[7] = static_cast<uint8_t>(uiLength >> 8);
    pucCdb[8] = static_cast<uint8_t>(uiLength);
    pstCmd->stScsi.ucCdbLen = LPM_PR_CDB_LEN;
    pstCmd->uiRetryCount = 0;
    pstCmd->ucDirection = LPM_DIR_FROM_DEVICE;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    LPM_LOCK_CMD_LOG(KLS_LOG_DEBUG, "Build PRIn cmd action-\"read keys\" successfully. cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    return pstCmd;
}

VLM_CMD_T *LPM_LockBaseBuildPRInReadResevCmd()
{
    // The 136 bytes are an 8-byte header plus room for 8 descriptors of 16 bytes.
    VLM_CMD_T *pstCmd = LPM_LockBaseAllocPRCmd(LPM_PR_IN_RESV_LEN);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s",
                         "Build PRIn cmd action-\"read reservation\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    uint8_t *pucCdb = pstCmd->stScsi.aucCdb;
    std::memset(pucCdb, 0, VLM_CMD_CDB_LEN);
    pucCdb[0] = LPM_PR_IN_OPCODE;
    pucCdb[1] = LPM_PR_IN_READ_RESERVATION;
    pucCdb[7] = 0x00;
    pucCdb[8] = static_cast<uint8_t>(LPM_PR_IN_RESV_LEN);
    pstCmd->stScsi.ucCdbLen = LPM_PR_CDB_LEN;
    pstCmd->uiRetryCount = 0;
    pstCmd->ucDirection = LPM_DIR_FROM_DEVICE;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    LPM_LOCK_CMD_LOG(KLS_LOG_DEBUG, "Build PRIn cmd action-\"read reservation\" successfully. cmd{%lu}",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    return pstCmd;
}

// Touches the CDB and command fields but not the data, so keys already copied in survive. The
// buffer must hold at least 124 bytes, and bytes 1 and 2 are left zero for the caller to fill.
void LPM_LockBaseSetupPROutCmd(VLM_CMD_T *pstCmd)
{
    uint8_t *pucCdb = pstCmd->stScsi.aucCdb;
    std::memset(pucCdb, 0, VLM_CMD_CDB_LEN);
    pucCdb[0] = LPM_PR_OUT_OPCODE;
    pucCdb[7] = 0;
    pucCdb[8] = static_cast<uint8_t>(LPM_PR_OUT_PARAM_LEN);
    pstCmd->stScsi.ucCdbLen = LPM_PR_CDB_LEN;
    pstCmd->ucDirection = LPM_DIR_TO_DEVICE;
    pstCmd->uiDataLen = LPM_PR_OUT_PARAM_LEN;
    pstCmd->uiRetryCount = 0;
}

VLM_CMD_T *LPM_LockBaseBuildPROutRegisterCmd(const uint8_t *pucKey, uint8_t ucAptpl)
{
    // The new key travels as the service action key. This action ignores the reservation key, so
    // that field stays zero and the command works whether or not an older key is registered.
    VLM_CMD_T *pstCmd = BuildPROut(LPM_PR_OUT_REGISTER_IGNORE, 0, nullptr, pucKey);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s",
                         "Build PROut cmd action-\"register and ignore existing key\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    // With APTPL set, the device is asked to keep registrations and the reservation through a loss
    // of power.
    if (ucAptpl != 0) {
        LPM_LockBasePRCmdData(pstCmd)[LPM_PR_PARAM_APTPL] |= 0x01;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO,
                     "Build PROut cmd action-\"register and ignore existing key\" successfully. cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Activate persist throught power loss is {%u}.", ucAptpl);
    return pstCmd;
}

VLM_CMD_T *LPM_LockBaseBuildPROutReserveCmd(const uint8_t *pucKey, uint8_t ucType)
{
    // The key must already be registered through the path used, otherwise the device answers with
    // a reservation conflict.
    VLM_CMD_T *pstCmd = BuildPROut(LPM_PR_OUT_RESERVE, ucType, pucKey, nullptr);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Build PROut cmd action-\"reserve\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Build PROut cmd action-\"reserve\" successfully. cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Reservation type is {%u}.", ucType);
    return pstCmd;
}

VLM_CMD_T *LPM_LockBaseBuildPROutPreemptCmd(const uint8_t *pucKey, const uint8_t *pucVictim,
                                            uint8_t ucType)
{
    // The sender's key and the victim's key must not be swapped: the device checks the first
    // against the sender's registration and removes the registrations that match the second.
    VLM_CMD_T *pstCmd = BuildPROut(LPM_PR_OUT_PREEMPT, ucType, pucKey, pucVictim);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Build PROut cmd action-\"preempt\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Build PROut cmd action-\"preempt\" successfully. Cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Reservation type is {%u}.", ucType);
    return pstCmd;
}

VLM_CMD_T *LPM_LockBaseBuildPROutClearCmd(const uint8_t *pucKey)
{
    // CLEAR drops the reservation and the registrations of all hosts, the sender's included, so a
    // new REGISTER is needed before the next RESERVE.
    VLM_CMD_T *pstCmd = BuildPROut(LPM_PR_OUT_CLEAR, 0, pucKey, nullptr);
    if (pstCmd == nullptr) {
        LPM_LOCK_CMD_LOG(KLS_LOG_ERROR, "%s", "Build PROut cmd action-\"clear\" fail, because alloc PR cmd fail");
        return nullptr;
    }
    LPM_LOCK_CMD_LOG(KLS_LOG_INFO, "Build PROut cmd action-\"clear\" successfully. Cmd{%lu}.",
                     static_cast<unsigned long>(pstCmd->ulSerial));
    return pstCmd;
}
