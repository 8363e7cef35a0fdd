// The protocol tables (SCSI at index 0, NVMe at 1) and their dispatchers, the SCSI takeover
// switch, the protocol word of a device and the supported-array check shared by both protocols.
#include <cstdio>
#include <cstring>

#include "kls_print.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "vx_escape.h"

// Routes each transport-dependent step to the SCSI or NVMe table, chosen by a protocol number from
// the caller or by the kind of the command. The dispatchers add no checks of their own, so the
// arguments must suit the chosen operation. Beside them stand helpers for both transports: reading
// the protocol word, checking the vendor list, finding the taken-over device of a disk and mapping
// command buffers. INTF_PIA_ProtocolInit sets the SCSI takeover flag from the configuration.
#define KLS_FILE_NO 136

// Keeps this 0 unless INTF_PIA_ProtocolInit finds the key with a nonzero number.
uint32_t g_piaCanTakeOverScsiDev = 0;

// The order is fixed by PIA_OpsOf, which takes index 0 for SCSI and 1 for NVMe.
const PIA_PROTOCOL_OPS_T *const g_piaProtocolOps[2] = {&g_piaScsiProtocolOps, &g_piaNvmeProtocolOps};

// Keys hold only the low 11 status bits, as the lookup masks its input the same way; a key with a
// higher bit set would never match.
const PIA_NVME_STATUS_MAP_T g_NvmeStatusList[PIA_NVME_STATUS_COUNT] = {
    {0x000, 0},                                                    // OK
    {0x081, 3},                                                    // NOSPC
    {0x080, 5},                                                    // TARGET
    {0x180, 1}, {0x183, 1}, {0x001, 1}, {0x002, 1}, {0x00B, 1},    // NOTSUPP
    {0x280, 7}, {0x281, 7}, {0x287, 7}, {0x286, 7}, {0x182, 7}, {0x285, 7},  // MEDIUM
    {0x282, 8}, {0x283, 8}, {0x284, 8}, {0x181, 8},                // PROTECTION
    {0x083, 6},                                                    // NEXUS
};

namespace {

constexpr char PIA_TAKEOVER_SCSI_KEY[] = "takeover_scsi_device";
constexpr uint32_t PIA_CONF_VALUE_LEN = 64;

const PIA_PROTOCOL_OPS_T *PIA_OpsOf(uint32_t uiIndex)
{
    // Folds every nonzero value to 1, so the index cannot leave the table, but an unknown protocol
    // number is also handled as NVMe.
    return g_piaProtocolOps[uiIndex != 0 ? 1 : 0];
}

const PIA_PROTOCOL_OPS_T *PIA_OpsOfCmd(const VLM_CMD_T *pstCmd)
{
    return PIA_OpsOf(VLM_CmdIsNvme(pstCmd) ? 1 : 0);
}

}  // namespace

uint8_t PIA_NvmeStatusToBlkStatus(uint32_t uiNvmeStatus)
{
    // Drops the flag bits above the status code and type: 0x4281 becomes 0x281, which maps to
    // block status 7. A status without a row becomes an I/O error.
    const uint16_t usStatus = static_cast<uint16_t>(uiNvmeStatus & 0x7FF);
    for (const PIA_NVME_STATUS_MAP_T &stRow : g_NvmeStatusList) {
        if (stRow.usNvmeStatus == usStatus) {
            return stRow.ucBlkStatus;
        }
    }
    return kh::BLK_STS_IOERR;
}

MPI_RESULT_E INTF_PIA_ProtocolInit()
{
    char acValue[PIA_CONF_VALUE_LEN] = {};
    uint32_t uiLen = 0;
    const MPI_RESULT_E eRet = INTF_KCF_CommonLookup(PIA_TAKEOVER_SCSI_KEY, acValue, sizeof(acValue), &uiLen);
    // A failed lookup leaves the flag as it was and does not fail the init; the log line shows the
    // lookup result.
    if (eRet == MPI_RET_OK) {
        g_piaCanTakeOverScsiDev = MPI_atoi(acValue) != 0 ? 1 : 0;
    }
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "init can takeover scsi device flag{%d} ret{%d} val{%s}.",
            static_cast<int32_t>(g_piaCanTakeOverScsiDev), static_cast<int32_t>(eRet), VX_ESC(acValue));
    return MPI_RET_OK;
}

void INTF_PIA_ProtocolFini() {}

MPI_RESULT_E PIA_ProtocolParseType(PIA_ATTACH_INFO_T *pstInfo, uint8_t *pucProtocol)
{
    char acWord[PIA_DEV_INFO_LEN] = {};
    // The null tests come first and stop the parse. The length passed is one less than the zeroed
    // buffer, which keeps the word terminated.
    if (pstInfo == nullptr || pucProtocol == nullptr ||
        PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, acWord, PIA_DEV_INFO_LEN - 1, PIA_ATTR_PROTOCOL) !=
            MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "get the device protocol type failed.");
        return MPI_RET_FAIL;
    }
    // The match is exact and case-sensitive; for another word the function fails and leaves
    // *pucProtocol unwritten.
    if (strcmp(acWord, "scsi") == 0) {
        *pucProtocol = PIA_PROTOCOL_SCSI;
        return MPI_RET_OK;
    }
    if (strcmp(acWord, "nvme") == 0) {
        *pucProtocol = PIA_PROTOCOL_NVME;
        return MPI_RET_OK;
    }
    return MPI_RET_FAIL;
}

// Only the result of the lookup counts, the value found is dropped. An array that is not listed
// gives NOTHING_DONE, so callers can tell "not ours" from a real lookup error, which is passed on
// unchanged.
MPI_RESULT_E PIA_ProtocolDeviceIsSupport(KCF_VENDOR_KEY_T *pstVendor)
{
    char acValue[PIA_CONF_VALUE_LEN] = {};
    uint32_t uiLen = 0;
    const MPI_RESULT_E eRet = INTF_KCF_VendorLookup(pstVendor, "vendor_id", acValue, sizeof(acValue), &uiLen);
    if (eRet == MPI_RET_NOT_FOUND || eRet == MPI_RET_INVALID_PARAM) {
        return MPI_RET_NOTHING_DONE;
    }
    return eRet;
}

MPI_RESULT_E PIA_ProtocolCheckTakeover(uint8_t ucProtocol, PIA_ATTACH_INFO_T *pstInfo)
{
    return PIA_OpsOf(ucProtocol)->pfnCheckTakeover(pstInfo);
}

MPI_RESULT_E PIA_ProtocolSetPathHctl(uint8_t ucProtocol, LPM_PATH_T *pstPath,
                                     PIA_ATTACH_INFO_T *pstInfo, kh::BlockDevice *pstBdev)
{
    return PIA_OpsOf(ucProtocol)->pfnSetPathHctl(pstPath, pstInfo, pstBdev);
}

MPI_RESULT_E PIA_ProtocolInitCloneRequest(uint8_t ucProtocol, kh::Request *pstClone,
                                          kh::Request *pstSource)
{
    return PIA_OpsOf(ucProtocol)->pfnInitCloneRequest(pstClone, pstSource);
}

// The chosen operation takes over the command and answers through its completion, as there is no
// return value.
void PIA_ProtocolSendCmd(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                         LPM_PATH_T *pstPath)
{
    PIA_OpsOfCmd(pstCmd)->pfnSendCmd(pstCmd, pstPiaCmd, pstBdev, pstPath);
}

kh::Request *PIA_ProtocolGetPrivRequest(VLM_CMD_T *pstCmd, PIA_CMD_T *pstPiaCmd,
                                        kh::BlockDevice *pstBdev, uint8_t *pucBlkStatus,
                                        int32_t *piAllocErr)
{
    return PIA_OpsOfCmd(pstCmd)->pfnGetPrivRequest(pstCmd, pstPiaCmd, pstBdev, pucBlkStatus, piAllocErr);
}

void PIA_ProtocolEndCloneRequest(VLM_CMD_T *pstCmd, kh::Request *pstClone, uint8_t ucBlkStatus)
{
    PIA_OpsOfCmd(pstCmd)->pfnEndCloneRequest(pstCmd, pstClone, ucBlkStatus);
}

void PIA_ProtocolEndPrivRequest(VLM_CMD_T *pstCmd, kh::Request *pstRequest, uint8_t ucBlkStatus)
{
    PIA_OpsOfCmd(pstCmd)->pfnEndPrivRequest(pstCmd, pstRequest, ucBlkStatus);
}

// Reached from PIA_CompleteCmd for commands that end without a request, hence the queue and
// allocation error in place of one.
void PIA_ProtocolEndUnissueReq(VLM_CMD_T *pstCmd, kh::RequestQueue *pstQueue, uint8_t ucBlkStatus,
                               int32_t iAllocErr)
{
    PIA_OpsOfCmd(pstCmd)->pfnEndUnissueRequest(pstCmd, pstQueue, ucBlkStatus, iAllocErr);
}

// This and the next two find the protocol through pstPiaCmd->pstCmd, which must be set before they
// are called.
uint8_t PIA_ProtocolNeedTransPrivHandle(PIA_CMD_T *pstPiaCmd, LPM_PATH_T *pstPath)
{
    return PIA_OpsOfCmd(pstPiaCmd->pstCmd)->pfnNeedTransPrivHandle(pstPiaCmd, pstPath);
}

MPI_RESULT_E PIA_ProtocolHandleTransPrivReq(PIA_CMD_T *pstPiaCmd, kh::BlockDevice *pstBdev,
                                            uint32_t uiNsid)
{
    return PIA_OpsOfCmd(pstPiaCmd->pstCmd)->pfnHandleTransPrivReq(pstPiaCmd, pstBdev, uiNsid);
}

MPI_RESULT_E PIA_ProtocolEndTransPrivReq(PIA_CMD_T *pstPiaCmd)
{
    return PIA_OpsOfCmd(pstPiaCmd->pstCmd)->pfnEndTransPrivReq(pstPiaCmd);
}

PIA_PATH_T *PIA_LookupPathByDisk(kh::Gendisk *pstDisk)
{
    if (pstDisk == nullptr) {
        return nullptr;
    }
    char acDevNumber[PIA_DEV_NUMBER_LEN] = {};
    const uint32_t uiDev = kh::disk_devt(pstDisk);
    // The device number holds the major above bit 20 and the minor in the low 20 bits: 0x10300005
    // becomes "259:5", the text form used as lookup key.
    snprintf(acDevNumber, sizeof(acDevNumber), "%u:%u", uiDev >> 20, uiDev & 0xFFFFF);
    return PIA_LookupPathByDevNumber(acDevNumber);
}

void PIA_ClearLastFailOfDisk(kh::Gendisk *pstDisk)
{
    PIA_PATH_T *pstPia = PIA_LookupPathByDisk(pstDisk);
    if (pstPia == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&pstPia->stLock);
    // Failures are logged with a nonzero block status, so a zeroed record matches none of them and
    // the next failure is logged at once.
    memset(&pstPia->stLastFail, 0, sizeof(pstPia->stLastFail));
    MPI_SpinLockLeave(&pstPia->stLock);
    // Gives back the lookup reference, after the last use of pstPia.
    PIA_LookdownPath(pstPia);
}

int32_t PIA_MapCmdBuffer(VLM_CMD_T *pstCmd, kh::Request *pstRequest, kh::RequestQueue *pstQueue)
{
    // The first node is embedded in the command and the others are chained to it. Entries are
    // mapped in order because each call appends to the request, so the order of the list is the
    // order of the data.
    for (BAL_CMD_SGL_T *pstNode = &pstCmd->stSgl; pstNode != nullptr; pstNode = pstNode->pstNext) {
        for (uint32_t i = 0; i < pstNode->ucEntryCount; ++i) {
            BAL_SGL_ENTRY_T *pstEntry = BAL_SglEntry(pstNode, i);
            if (pstEntry->pBuffer == nullptr || pstEntry->uiLength == 0) {
                continue;
            }
            // The atomic flag keeps the allocation from sleeping. On an error, buffers mapped
            // earlier stay with the request, and the caller has to free it.
            const int32_t iErr = kh::blk_rq_map_kern(pstQueue, pstRequest, pstEntry->pBuffer,
                                                     pstEntry->uiLength, kh::GFP_ATOMIC);
            if (iErr != 0) {
                return iErr;
            }
        }
    }
    return 0;
}
