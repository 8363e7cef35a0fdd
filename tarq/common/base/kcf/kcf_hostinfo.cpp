// Host information from the host-information file: name, address, OS version, NVMe-oF initiator
// status and the FC ports, merged into the list on every reading and pruned afterwards.
#include <fcntl.h>

#include <cstring>

#include "kcf_internal.h"
#include "vx_escape.h"

namespace {

// Reads the host-information file into g_stKCFHostInfo. KCF_ReadLines hands each line to
// KCF_SetHostInfo, which filters it, looks at its first key and either stores a single field or
// passes the whole line on as a port. Ports are merged by their name and marked in ucSeen; after a
// complete reading the unmarked ones are removed and the marks cleared for the next. The record's
// one spinlock guards the fields and the port list, and KCF_HostInfoInit must have run before any
// of this.
constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_INIT;
constexpr uint32_t KCF_WWN_BYTES = 8;
constexpr uint32_t KCF_FC_TEXT_MAX = 32;

// Quotes go, blanks and tabs go outside quotes, control characters and bytes above '~' go.
void KCF_HostLineFilter(char *pcLine)
{
    // Works in place, since the write position never passes the read position. HostName = "my
    // host" becomes HostName=my host.
    bool bQuoted = false;
    uint32_t uiOut = 0;
    for (uint32_t i = 0; pcLine[i] != '\0'; ++i) {
        auto uc = static_cast<unsigned char>(pcLine[i]);
        if (uc == '"') {
            bQuoted = !bQuoted;
            continue;
        }
        if ((uc == ' ' || uc == '\t') && !bQuoted) {
            continue;
        }
        // A tab inside quotes passes the test above but is dropped here, so a blank is the only
        // white space that quotes preserve.
        if (uc < 0x20 || uc > '~') {
            continue;
        }
        pcLine[uiOut++] = pcLine[i];
    }
    pcLine[uiOut] = '\0';
}

void KCF_CopyField(char *pcField, uint32_t uiSize, const char *pcValue)
{
    // Clearing the whole field first leaves no tail of a longer earlier value, and copying at most
    // uiSize - 1 characters keeps the last byte zero.
    std::memset(pcField, 0, uiSize);
    size_t ulLen = strnlen(pcValue, uiSize - 1);
    std::memcpy(pcField, pcValue, ulLen);
}

// The helper library is built once per driver flavour and this store only once, so the two
// small conversions of a port name live here.
void KCF_WwnText(const uint8_t *pucWwn, char *pcText)
{
    static constexpr char s_acDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < KCF_WWN_BYTES; ++i) {
        pcText[2 * i] = s_acDigits[pucWwn[i] >> 4];
        pcText[2 * i + 1] = s_acDigits[pucWwn[i] & 0x0F];
    }
    // The caller's buffer needs 17 bytes: two digits for each of the 8 name bytes and this zero.
    pcText[2 * KCF_WWN_BYTES] = '\0';
}

int32_t KCF_HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Digits two by two into bytes; an odd last digit is ignored, more than 17 digits refused.
bool KCF_WwnFromText(const char *pcText, uint8_t *pucWwn)
{
    uint32_t uiLen = static_cast<uint32_t>(std::strlen(pcText));
    constexpr uint32_t uiOutLen = KCF_WWN_BYTES + 1;
    if (uiLen == 0) {
        return false;
    }
    // 17 digits give 17 / 2 + 1 = 9 and pass; 18 give 10 and are refused, so the loop below writes
    // no more than 8 bytes. A shorter text leaves the remaining bytes as the caller set them.
    if (uiOutLen < uiLen / 2 + 1) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "string length is too long.len {%u} outlen{%u}.",
                uiLen, uiOutLen);
        return false;
    }
    for (uint32_t i = 0; i < uiLen / 2; ++i) {
        int32_t iHigh = KCF_HexDigit(pcText[2 * i]);
        int32_t iLow = KCF_HexDigit(pcText[2 * i + 1]);
        if (iHigh < 0 || iLow < 0) {
            return false;
        }
        pucWwn[i] = static_cast<uint8_t>((iHigh << 4) | iLow);
    }
    return true;
}

// Takes over pstNew: it is either linked into the list or freed here, so the caller must not touch
// it afterwards.
void KCF_MergePort(KCF_FC_PORT_INFO_T *pstNew)
{
    char acWwn[2 * KCF_WWN_BYTES + 1] = {};
    KCF_WwnText(pstNew->aucPortWwn, acWwn);
    KCF_FC_PORT_INFO_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_stKCFHostInfo.stLock);
    for (USI_LIST_T *pstNode = g_stKCFHostInfo.stFcPorts.pstNext;
         pstNode != &g_stKCFHostInfo.stFcPorts; pstNode = pstNode->pstNext) {
        KCF_FC_PORT_INFO_T *pstPort = USI_LIST_ENTRY(pstNode, KCF_FC_PORT_INFO_T, stList);
        if (std::memcmp(pstPort->aucPortWwn, pstNew->aucPortWwn, KCF_WWN_BYTES) == 0) {
            pstFound = pstPort;
            break;
        }
    }
    // A known port is updated in its own node, which keeps its place in the list and leaves the
    // count alone.
    if (pstFound != nullptr) {
        std::memcpy(pstFound->acModel, pstNew->acModel, sizeof(pstFound->acModel));
        std::memcpy(pstFound->acDriverVersion, pstNew->acDriverVersion,
                    sizeof(pstFound->acDriverVersion));
        std::memcpy(pstFound->acFirmwareVersion, pstNew->acFirmwareVersion,
                    sizeof(pstFound->acFirmwareVersion));
        pstFound->ucSeen = 1;
        MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG,
                "Update HBA Port Info PortWWN:%s, Model:%s, DV:%s, FV:%s.", VX_ESC(acWwn),
                VX_ESC(pstNew->acModel), VX_ESC(pstNew->acDriverVersion),
                VX_ESC(pstNew->acFirmwareVersion));
        (void)MPI_MemFree(pstNew, KCF_FC_PORT_ALLOC_LEN);
        return;
    }
    pstNew->ucSeen = 1;
    USI_ListAddTail(&pstNew->stList, &g_stKCFHostInfo.stFcPorts);
    ++g_stKCFHostInfo.uiFcPortCount;
    MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "Add HBA Port Info PortWWN:%s, Model:%s, DV:%s, FV:%s.",
            VX_ESC(acWwn), VX_ESC(pstNew->acModel), VX_ESC(pstNew->acDriverVersion),
            VX_ESC(pstNew->acFirmwareVersion));
}

// A port line: the four pairs in their fixed order, or nothing.
void KCF_SetHostFCPortInfo(const char *pcLine, uint32_t uiLineNo)
{
    static constexpr const char *s_apcKeys[] = {"FC_Port_WWN", "FC_Model", "FC_Driver_Version",
                                                "FC_Firmware_Version"};
    char aacValues[4][KCF_TEXT_LEN];
    uint32_t uiPos = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        char acKey[KCF_TEXT_LEN];
        char cTerm = 0;
        // uiPos goes in by value and comes back as the start of the next pair. With
        // FC_Port_WWN=2100, at the head of the line the second pair is read from position 17.
        if (KCF_GetKeyAndValue(pcLine, uiPos, uiLineNo, acKey, aacValues[i], &uiPos, &cTerm) !=
            MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN,
                    "Get key or value string fail, line {%u}, line data {%s}.", uiLineNo,
                    VX_ESC(pcLine));
            return;
        }
        // A missing or misplaced key drops the whole line. A port already on the list is then not
        // marked by it, and goes at the end of the reading unless another line names it.
        if (std::strcmp(acKey, s_apcKeys[i]) != 0) {
            return;
        }
    }
    uint8_t aucWwn[KCF_WWN_BYTES + 1] = {};
    if (!KCF_WwnFromText(aacValues[0], aucWwn)) {
        return;
    }
    // The fixed allocation length, not the size of the structure, is what both places that free a
    // port pass to MPI_MemFree; the three must stay the same.
    auto *pstPort = static_cast<KCF_FC_PORT_INFO_T *>(
        MPI_ZMemAlloc(KCF_FC_PORT_ALLOC_LEN, kh::GFP_ATOMIC));
    if (pstPort == nullptr) {
        return;
    }
    USI_ListInit(&pstPort->stList);
    std::memcpy(pstPort->aucPortWwn, aucWwn, sizeof(pstPort->aucPortWwn));
    // Values may hold up to 63 characters, but these fields keep only the first 32.
    KCF_CopyField(pstPort->acModel, KCF_FC_TEXT_MAX + 1, aacValues[1]);
    KCF_CopyField(pstPort->acDriverVersion, KCF_FC_TEXT_MAX + 1, aacValues[2]);
    KCF_CopyField(pstPort->acFirmwareVersion, KCF_FC_TEXT_MAX + 1, aacValues[3]);
    KCF_MergePort(pstPort);
}

void KCF_SetHostInfo(char *pcLine, uint32_t uiLineNo, void *pCtx)
{
    (void)pCtx;
    KCF_HostLineFilter(pcLine);
    // Tested after the filter, so a line of blanks counts as empty and a # may be indented.
    if (pcLine[0] == '\0' || pcLine[0] == '#') {
        return;
    }
    char acKey[KCF_TEXT_LEN];
    char acValue[KCF_TEXT_LEN];
    uint32_t uiNext = 0;
    char cTerm = 0;
    if (KCF_GetKeyAndValue(pcLine, 0, uiLineNo, acKey, acValue, &uiNext, &cTerm) != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN,
                "Get key or value string fail, line {%u}, line data {%s}.", uiLineNo,
                VX_ESC(pcLine));
        return;
    }
    struct {
        const char *pcKey;
        char *pcField;
    } astFields[] = {
        {"HostName", g_stKCFHostInfo.acHostName},
        {"IpAddress", g_stKCFHostInfo.acIpAddress},
        {"IpType", g_stKCFHostInfo.acIpType},
        {"OsVersion", g_stKCFHostInfo.acOsVersion},
    };
    // A key given twice keeps its last value, and a key absent from a later reading keeps the
    // value of the earlier one.
    for (const auto &stField : astFields) {
        if (std::strcmp(acKey, stField.pcKey) == 0) {
            MPI_SpinLockEnter(&g_stKCFHostInfo.stLock);
            KCF_CopyField(stField.pcField, KCF_TEXT_LEN, acValue);
            MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
            return;
        }
    }
    if (std::strcmp(acKey, "NofIniStatus") == 0) {
        MPI_SpinLockEnter(&g_stKCFHostInfo.stLock);
        // The character itself is stored, not its number: a value of 1 is kept as 49, and an empty
        // value as 0.
        g_stKCFHostInfo.ucNofIniStatus = static_cast<uint8_t>(acValue[0]);
        MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
        return;
    }
    if (std::strcmp(acKey, "FC_Port_WWN") == 0) {
        // The port routine splits the line again from its start, because it needs all four pairs
        // and not just the first.
        KCF_SetHostFCPortInfo(pcLine, uiLineNo);
        return;
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "The key name {%s} is not value, line {%u}.", VX_ESC(acKey),
            uiLineNo);
}

// Moves the ports that the reading did not list (or, with bAll, every port) off the list and
// frees them after the lock is released.
void KCF_DeletePorts(bool bAll)
{
    USI_LIST_T stGone;
    USI_ListInit(&stGone);
    MPI_SpinLockEnter(&g_stKCFHostInfo.stLock);
    USI_LIST_T *pstNode = g_stKCFHostInfo.stFcPorts.pstNext;
    while (pstNode != &g_stKCFHostInfo.stFcPorts) {
        KCF_FC_PORT_INFO_T *pstPort = USI_LIST_ENTRY(pstNode, KCF_FC_PORT_INFO_T, stList);
        // The next node is taken before this one can move to stGone, which changes its links.
        pstNode = pstNode->pstNext;
        // With A and B on the list and a file that names B and C, A is removed while B and C stay
        // with their marks back at 0.
        if (pstPort->ucSeen != 0 && !bAll) {
            pstPort->ucSeen = 0;
            continue;
        }
        USI_ListDelInit(&pstPort->stList);
        USI_ListAddTail(&pstPort->stList, &stGone);
        --g_stKCFHostInfo.uiFcPortCount;
    }
    MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
    while (!USI_ListIsEmpty(&stGone)) {
        KCF_FC_PORT_INFO_T *pstPort = USI_LIST_ENTRY(stGone.pstNext, KCF_FC_PORT_INFO_T, stList);
        USI_ListDelInit(&pstPort->stList);
        (void)MPI_MemFree(pstPort, KCF_FC_PORT_ALLOC_LEN);
    }
}

}  // namespace

KCF_HOST_INFO_T g_stKCFHostInfo;
const char *const g_pszKCFHostFilePath = "/etc/vx_plus.hostinfo";

MPI_RESULT_E KCF_HostInfoInit()
{
    // Wipes the list links and the lock as well, so it must not run while ports are still on the
    // list.
    std::memset(static_cast<void *>(&g_stKCFHostInfo), 0, sizeof(g_stKCFHostInfo));
    USI_ListInit(&g_stKCFHostInfo.stFcPorts);
    return MPI_SpinLockInitialize(&g_stKCFHostInfo.stLock);
}

MPI_RESULT_E KCF_HostInfoFill()
{
    auto *pcLineBuf = static_cast<char *>(MPI_ZMemAlloc(KCF_LINE_BUF_LEN, kh::GFP_KERNEL));
    if (pcLineBuf == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Allocate memory of hostinfo line buffer fail");
        return MPI_RET_NO_MEMORY;
    }
    // A missing file is created empty: a host without the file has no FC ports to tell, and
    // the reading then takes away the ports of an earlier one.
    MPI_FILE_T *pstFile = MPI_FileOpen(g_pszKCFHostFilePath, O_RDONLY);
    if (pstFile == nullptr) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Open hostinfo file fail");
        (void)MPI_MemFree(pcLineBuf, KCF_LINE_BUF_LEN);
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E enRet = KCF_ReadLines(pstFile, pcLineBuf, KCF_SetHostInfo, nullptr);
    MPI_FileClose(pstFile);
    (void)MPI_MemFree(pcLineBuf, KCF_LINE_BUF_LEN);
    // A failed reading returns before the pruning; otherwise ports on lines it never reached would
    // be taken for gone.
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Actual work of fill host info fail {%d}.", enRet);
        return enRet;
    }
    KCF_DeletePorts(false);
    return MPI_RET_OK;
}

void KCF_HostInfoFini()
{
    // The ports go first because KCF_DeletePorts takes the lock that is destroyed next.
    KCF_DeletePorts(true);
    MPI_SpinLockDestroy(&g_stKCFHostInfo.stLock);
}

MPI_RESULT_E INTF_KCF_UpdateHostinfo()
{
    MPI_RESULT_E enRet = KCF_HostInfoFill();
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Fill host info fail {%d}.", enRet);
    }
    return enRet;
}

// Hands out the live record without locking it. A caller that reads it while an update may run
// should hold the lock through the pair of routines below.
KCF_HOST_INFO_T *INTF_KCF_GetHostInfo()
{
    return &g_stKCFHostInfo;
}

// The head of the live list: once the lock is released, a later update may free any port found
// through it.
USI_LIST_T *INTF_KCF_GetHostFcInfoList()
{
    return &g_stKCFHostInfo.stFcPorts;
}

// Takes the same spinlock as the update itself, so INTF_KCF_UpdateHostinfo must not be called
// before the matching unlock.
void INTF_KCF_WriteLockForKCFHostInfo()
{
    MPI_SpinLockEnter(&g_stKCFHostInfo.stLock);
}

void INTF_KCF_UnLockForKCFHostInfo()
{
    MPI_SpinLockLeave(&g_stKCFHostInfo.stLock);
}
