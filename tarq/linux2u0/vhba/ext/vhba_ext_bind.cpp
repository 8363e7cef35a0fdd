// The alias binding file "/etc/vxbind.conf": "+alias|WWN" lines bind a LUN's WWN to the name of
// its block device. The bindings are kept in memory, re-read when the file changes, duplicates
// are disabled in place, missing bindings appended, and a WWN never seen gets the next free
// alias of the varnexa, varnexb .. sequence, appended at once. One mutex serialises re-reads and
// alias requests.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "khost/mem.h"
#include "kls_print.h"
#include "vhba_ext.h"

namespace {

constexpr uint32_t VHBA_FILE_NO = 152;
const char *const VHBA_BIND_FILE = "/etc/vxbind.conf";
constexpr uint32_t VHBA_BIND_WWN_LEN = 32;
constexpr uint32_t VHBA_BIND_ALIAS_LEN = 31;
// A full line: sign, alias, bar and WWN.
constexpr uint32_t VHBA_BIND_LINE_MAX = 1 + VHBA_BIND_ALIAS_LEN + 1 + VHBA_BIND_WWN_LEN;
constexpr uint32_t VHBA_BIND_READ_CHUNK = 4096;

struct VHBA_EXT_BIND_NODE_T {
    USI_LIST_T stList;
    char acWwn[VHBA_BIND_WWN_LEN + 1];
    char acAlias[VHBA_BIND_ALIAS_LEN + 1];
};

USI_LIST_T g_devBindList;
USI_LIST_T g_backupBingDevList;
MPI_SEMAPHORE_T g_stVhbaBindSem;
bool g_bVhbaBindReady = false;

VHBA_EXT_BIND_NODE_T *VHBA_BindOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, VHBA_EXT_BIND_NODE_T, stList);
}

// The bindings by WWN and the alias numbers they hold, for the alias of every new virtual disk:
// over thousands of disks, walking every binding for each would cost their square. Built from
// the list when first needed after the list was read again, and kept up to date by the bindings
// made for new disks. Under g_stVhbaBindSem.
struct VHBA_BIND_INDEX_T {
    bool bValid = false;
    std::unordered_map<std::string, VHBA_EXT_BIND_NODE_T *> mapByWwn;  // the first binding of a WWN
    std::unordered_set<uint32_t> setNumbers;                           // alias numbers in use
    uint32_t uiFirstFree = 0;                                          // no lower number is free
};
VHBA_BIND_INDEX_T g_stVhbaBindIndex;

VHBA_EXT_BIND_NODE_T *VHBA_FindBind(const char *pcWwn, const char *pcAlias)
{
    for (USI_LIST_T *pstPos = g_devBindList.pstNext; pstPos != &g_devBindList; pstPos = pstPos->pstNext) {
        VHBA_EXT_BIND_NODE_T *pstNode = VHBA_BindOf(pstPos);
        if ((pcWwn != nullptr && std::strcmp(pstNode->acWwn, pcWwn) == 0) ||
            (pcAlias != nullptr && std::strcmp(pstNode->acAlias, pcAlias) == 0)) {
            return pstNode;
        }
    }
    return nullptr;
}

VHBA_EXT_BIND_NODE_T *VHBA_NewBind(const char *pcAlias, const char *pcWwn)
{
    if (pcAlias[0] == '\0' || std::strlen(pcAlias) > VHBA_BIND_ALIAS_LEN ||
        std::strlen(pcWwn) > VHBA_BIND_WWN_LEN) {
        return nullptr;
    }
    auto *pstNode = static_cast<VHBA_EXT_BIND_NODE_T *>(
        MPI_ZMemAlloc(sizeof(VHBA_EXT_BIND_NODE_T), kh::GFP_KERNEL));
    if (pstNode == nullptr) {
        return nullptr;
    }
    USI_ListInit(&pstNode->stList);
    std::strcpy(pstNode->acAlias, pcAlias);
    std::strcpy(pstNode->acWwn, pcWwn);
    return pstNode;
}

// Appends (ullOffset null) or rewrites at *pullOffset one line "<sign>alias|WWN", padded with
// blanks to uiPadTo characters, and a newline.
void VHBA_EXT_WriteDevDataInfo(char cSign, const char *pcAlias, const char *pcWwn, const uint64_t *pullOffset,
                               uint32_t uiPadTo)
{
    char acLine[VHBA_BIND_LINE_MAX + 3];  // a newline before and one after the line
    int iLen = std::snprintf(acLine, VHBA_BIND_LINE_MAX + 2, "%c%s|%s", cSign, pcAlias, pcWwn);
    if (iLen < 0 || static_cast<uint32_t>(iLen) > VHBA_BIND_LINE_MAX) {
        return;  // never a cut line
    }
    uint32_t uiLen = static_cast<uint32_t>(iLen);
    while (uiLen < uiPadTo && uiLen < VHBA_BIND_LINE_MAX) {
        acLine[uiLen++] = ' ';
    }
    acLine[uiLen++] = '\n';
    int32_t iFlags = pullOffset == nullptr ? (O_WRONLY | O_APPEND | O_SYNC) : (O_WRONLY | O_SYNC);
    MPI_FILE_T *pstFile = MPI_FileOpen(VHBA_BIND_FILE, iFlags);
    if (pstFile == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "%s.", "Open the configure file vxbind.conf failed");
        return;
    }
    uint64_t ullOffset = pullOffset == nullptr ? pstFile->ullWriteOffset : *pullOffset;
    // A file whose last line has no newline (edited by hand) gets one first, so that the new
    // binding starts a line of its own instead of running into that one.
    if (pullOffset == nullptr && ullOffset > 0) {
        char cLast = '\n';
        uint32_t uiRead = 0;
        if (MPI_FileIo(pstFile, MPI_FILE_OP_READ, ullOffset - 1, &cLast, 1, &uiRead) == MPI_RET_OK && uiRead == 1 &&
            cLast != '\n') {
            std::memmove(acLine + 1, acLine, uiLen);
            acLine[0] = '\n';
            ++uiLen;
        }
    }
    uint32_t uiDone = 0;
    if (MPI_FileIo(pstFile, MPI_FILE_OP_WRITE, ullOffset, acLine, uiLen, &uiDone) != MPI_RET_OK ||
        uiDone != uiLen) {
        acLine[uiLen - 1] = '\0';
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "Record the item %s in the bind configure file failed.",
                acLine);
    } else {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO,
                "New bind devive node alias {%s} wwn {%s} has been exported success.", pcAlias, pcWwn);
    }
    MPI_FileClose(pstFile);
}

bool VHBA_BindCharOk(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '+' || c == '-' || c == '|';
}

// One gathered line (without its newline) that starts at ullStart and had uiRawLen characters.
void VHBA_BindParseLine(const char *pcRaw, uint32_t uiRawLen, uint64_t ullStart)
{
    char acLine[VHBA_BIND_LINE_MAX + 1];
    uint32_t uiLen = 0;
    for (uint32_t i = 0; i < uiRawLen; ++i) {
        if (pcRaw[i] != ' ') {
            acLine[uiLen++] = pcRaw[i];
        }
    }
    acLine[uiLen] = '\0';
    if (uiLen == 0 || acLine[0] == '#' || acLine[0] == '-') {
        return;
    }
    uint32_t uiBars = 0;
    for (uint32_t i = 0; i < uiLen; ++i) {
        if (!VHBA_BindCharOk(acLine[i])) {
            return;
        }
        uiBars += acLine[i] == '|' ? 1 : 0;
    }
    if (uiBars != 1) {
        return;
    }
    if (acLine[0] != '+') {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "The first charater {%c} is not fit + or -.", acLine[0]);
        return;
    }
    char *pcBar = std::strchr(acLine, '|');
    uint32_t uiAliasLen = static_cast<uint32_t>(pcBar - acLine - 1);
    if (uiAliasLen > VHBA_BIND_ALIAS_LEN) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN,
                "The alias of linebuf {%s} from reading file is too long {%u}, threshold {%u}.", acLine + 1,
                uiAliasLen, VHBA_BIND_ALIAS_LEN + 1);
        return;
    }
    char acAlias[VHBA_BIND_ALIAS_LEN + 1] = {0};
    std::memcpy(acAlias, acLine + 1, uiAliasLen);
    char acWwn[VHBA_BIND_WWN_LEN + 1] = {0};
    std::snprintf(acWwn, sizeof(acWwn), "%.32s", pcBar + 1);
    if (VHBA_FindBind(acWwn, acAlias) != nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "The alias {%s} or wwn {%s} is exist in bindlist.",
                acAlias, acWwn);
        VHBA_EXT_WriteDevDataInfo('-', acAlias, acWwn, &ullStart, uiRawLen);
        return;
    }
    VHBA_EXT_BIND_NODE_T *pstNode = VHBA_NewBind(acAlias, acWwn);
    if (pstNode == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "Get the alias {%s} wwn {%s} failed.", acAlias, acWwn);
        return;
    }
    USI_ListAddTail(&pstNode->stList, &g_devBindList);
}

// False when the file could not be opened.
bool VHBA_BindReadFile()
{
    MPI_FILE_T *pstFile = MPI_FileOpen(VHBA_BIND_FILE, O_RDONLY);
    if (pstFile == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "Open the bind configure file failed with flag{%u}.", 0u);
        return false;
    }
    auto *pcChunk = static_cast<char *>(MPI_MemAlloc(VHBA_BIND_READ_CHUNK, kh::GFP_KERNEL));
    if (pcChunk == nullptr) {
        MPI_FileClose(pstFile);
        return false;
    }
    char acLine[VHBA_BIND_LINE_MAX + 1];
    uint32_t uiLen = 0;
    uint64_t ullOffset = 0;
    uint64_t ullLineStart = 0;
    for (;;) {
        uint32_t uiDone = 0;
        MPI_RESULT_E eRet = MPI_FileIo(pstFile, MPI_FILE_OP_READ, ullOffset, pcChunk, VHBA_BIND_READ_CHUNK, &uiDone);
        if (eRet != MPI_RET_OK) {
            KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_ERROR, "Read one char in conf file fail {%d}.",
                    static_cast<int32_t>(eRet));
            break;
        }
        if (uiDone == 0) {
            break;  // a last line without a newline is not read
        }
        for (uint32_t i = 0; i < uiDone; ++i) {
            uint64_t ullPos = ullOffset + i;
            char c = pcChunk[i];
            if (c == '\n') {
                // Parsing may rewrite this line in place; the read goes on after it.
                VHBA_BindParseLine(acLine, uiLen, ullLineStart);
                uiLen = 0;
                ullLineStart = ullPos + 1;
            } else if (uiLen < VHBA_BIND_LINE_MAX) {
                acLine[uiLen++] = c;
            } else {
                // Too long for any binding: what was gathered and this character are dropped.
                uiLen = 0;
                ullLineStart = ullPos + 1;
            }
        }
        ullOffset += uiDone;
    }
    MPI_MemFree(pcChunk, VHBA_BIND_READ_CHUNK);
    MPI_FileClose(pstFile);
    return true;
}

uint32_t VHBA_AliasNumber(const char *pcAlias);

void VHBA_BindIndexDrop()
{
    g_stVhbaBindIndex.bValid = false;
    g_stVhbaBindIndex.mapByWwn.clear();
    g_stVhbaBindIndex.setNumbers.clear();
    g_stVhbaBindIndex.uiFirstFree = 0;
}

void VHBA_BindIndexNote(VHBA_EXT_BIND_NODE_T *pstNode)
{
    (void)g_stVhbaBindIndex.mapByWwn.emplace(pstNode->acWwn, pstNode);
    const uint32_t uiNumber = VHBA_AliasNumber(pstNode->acAlias);
    if (uiNumber != UINT32_MAX) {
        (void)g_stVhbaBindIndex.setNumbers.insert(uiNumber);
    }
}

void VHBA_BindIndexBuild()
{
    if (g_stVhbaBindIndex.bValid) {
        return;
    }
    VHBA_BindIndexDrop();
    for (USI_LIST_T *pstPos = g_devBindList.pstNext; pstPos != &g_devBindList; pstPos = pstPos->pstNext) {
        VHBA_BindIndexNote(VHBA_BindOf(pstPos));
    }
    g_stVhbaBindIndex.bValid = true;
}

void VHBA_FreeBindList(USI_LIST_T *pstList)
{
    while (!USI_ListIsEmpty(pstList)) {
        USI_LIST_T *pstNode = pstList->pstNext;
        USI_ListDelInit(pstNode);
        MPI_MemFree(VHBA_BindOf(pstNode), sizeof(VHBA_EXT_BIND_NODE_T));
    }
}

void VHBA_BindReread()
{
    VHBA_BindIndexDrop();
    USI_ListSpliceTailInit(&g_devBindList, &g_backupBingDevList);
    USI_ListInit(&g_devBindList);
    if (!VHBA_BindReadFile()) {
        return;  // the bindings wait on the backup list for a later re-read
    }
    while (!USI_ListIsEmpty(&g_backupBingDevList)) {
        USI_LIST_T *pstPos = g_backupBingDevList.pstNext;
        USI_ListDelInit(pstPos);
        VHBA_EXT_BIND_NODE_T *pstNode = VHBA_BindOf(pstPos);
        if (VHBA_FindBind(pstNode->acWwn, pstNode->acAlias) != nullptr) {
            MPI_MemFree(pstNode, sizeof(VHBA_EXT_BIND_NODE_T));
            continue;
        }
        VHBA_EXT_WriteDevDataInfo('+', pstNode->acAlias, pstNode->acWwn, nullptr, 0);
        USI_ListAddTail(&pstNode->stList, &g_devBindList);
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO,
                "Detect the wwn{%s} alias{%s} is missed in bind configure file, then add it.", pstNode->acWwn,
                pstNode->acAlias);
    }
}

// The number of an alias of the varnexa, varnexb .. sequence (the inverse of
// VHBA_EXT_AliasOfNumber), or UINT32_MAX for any other name.
uint32_t VHBA_AliasNumber(const char *pcAlias)
{
    static const char acPrefix[] = "varnex";
    if (std::strncmp(pcAlias, acPrefix, sizeof(acPrefix) - 1) != 0) {
        return UINT32_MAX;
    }
    const char *pcDigits = pcAlias + sizeof(acPrefix) - 1;
    if (*pcDigits == '\0') {
        return UINT32_MAX;
    }
    uint64_t ullValue = 0;
    for (const char *pc = pcDigits; *pc != '\0'; ++pc) {
        if (*pc < 'a' || *pc > 'z' || ullValue > UINT32_MAX) {
            return UINT32_MAX;
        }
        ullValue = ullValue * 26 + static_cast<uint64_t>(*pc - 'a' + 1);
    }
    return ullValue - 1 < UINT32_MAX ? static_cast<uint32_t>(ullValue - 1) : UINT32_MAX;
}

}  // namespace

void VHBA_EXT_AliasOfNumber(uint32_t uiNumber, char *pcAlias, uint32_t uiSize)
{
    char acDigits[16];
    uint32_t uiCount = 0;
    uint64_t ullN = static_cast<uint64_t>(uiNumber) + 1;
    while (ullN > 0 && uiCount < sizeof(acDigits)) {
        ullN -= 1;
        acDigits[uiCount++] = static_cast<char>('a' + ullN % 26);
        ullN /= 26;
    }
    char acName[VHBA_BIND_ALIAS_LEN + 1] = "varnex";
    uint32_t uiLen = 6;
    while (uiCount > 0 && uiLen < VHBA_BIND_ALIAS_LEN) {
        acName[uiLen++] = acDigits[--uiCount];
    }
    acName[uiLen] = '\0';
    std::snprintf(pcAlias, uiSize, "%s", acName);
}

void INTF_VHBA_InitBindDevInfo()
{
    USI_ListInit(&g_devBindList);
    USI_ListInit(&g_backupBingDevList);
    (void)MPI_SemaphareInitialize(&g_stVhbaBindSem, 1);
    g_bVhbaBindReady = true;
    MPI_MutexEnter(&g_stVhbaBindSem);
    VHBA_BindReread();
    MPI_MutexLeave(&g_stVhbaBindSem);
}

void INTF_VHBA_FiniBindDevInfo()
{
    if (!g_bVhbaBindReady) {
        return;
    }
    MPI_MutexEnter(&g_stVhbaBindSem);
    VHBA_BindIndexDrop();
    VHBA_FreeBindList(&g_devBindList);
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "%s.", "All bind devices have been released");
    VHBA_FreeBindList(&g_backupBingDevList);
    KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_INFO, "%s.", "All bind devices have been released");
    g_bVhbaBindReady = false;
    MPI_MutexLeave(&g_stVhbaBindSem);
}

void INTF_VHBA_ExtUpdateBindInfo()
{
    if (!g_bVhbaBindReady) {
        return;
    }
    MPI_MutexEnter(&g_stVhbaBindSem);
    VHBA_BindReread();
    MPI_MutexLeave(&g_stVhbaBindSem);
}

void INTF_VHBA_ExtGetVlunAliasBySn(const char *pcWwn, uint32_t uiWwnLen, char *pcAlias, int32_t iSize)
{
    if (pcWwn == nullptr || pcAlias == nullptr || iSize <= 0 || !g_bVhbaBindReady) {
        return;
    }
    char acWwn[VHBA_BIND_WWN_LEN + 1] = {0};
    uint32_t uiLen = static_cast<uint32_t>(strnlen(pcWwn, uiWwnLen < VHBA_BIND_WWN_LEN ? uiWwnLen : VHBA_BIND_WWN_LEN));
    std::memcpy(acWwn, pcWwn, uiLen);
    MPI_MutexEnter(&g_stVhbaBindSem);
    VHBA_BindIndexBuild();
    auto itBound = g_stVhbaBindIndex.mapByWwn.find(acWwn);
    if (itBound != g_stVhbaBindIndex.mapByWwn.end()) {
        std::snprintf(pcAlias, static_cast<size_t>(iSize), "%s", itBound->second->acAlias);
        MPI_MutexLeave(&g_stVhbaBindSem);
        return;
    }
    uint32_t &uiFree = g_stVhbaBindIndex.uiFirstFree;
    while (g_stVhbaBindIndex.setNumbers.count(uiFree) != 0) {
        ++uiFree;
    }
    char acAlias[VHBA_BIND_ALIAS_LEN + 1];
    VHBA_EXT_AliasOfNumber(uiFree, acAlias, sizeof(acAlias));
    std::snprintf(pcAlias, static_cast<size_t>(iSize), "%s", acAlias);
    VHBA_EXT_WriteDevDataInfo('+', acAlias, acWwn, nullptr, 0);
    VHBA_EXT_BIND_NODE_T *pstNode = VHBA_NewBind(acAlias, acWwn);
    if (pstNode == nullptr) {
        KLS_LOG(KLS_MOD_VHBA, VHBA_FILE_NO, KLS_LOG_WARN, "Export the alias {%s} wwn {%s} failed.", acAlias, acWwn);
    } else {
        USI_ListAddTail(&pstNode->stList, &g_devBindList);
        VHBA_BindIndexNote(pstNode);
    }
    MPI_MutexLeave(&g_stVhbaBindSem);
}
