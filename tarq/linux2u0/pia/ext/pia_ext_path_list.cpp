// The list of taken-over devices: lookups with user references, unlinking (the last entry lets
// the module go), and the attributes of a device information string.
#include <cstring>

#include "mpi_module.h"
#include "kls_print.h"
#include "pia_ext.h"

#define KLS_FILE_NO 131

USI_LIST_T g_piaPathListEntry = {&g_piaPathListEntry, &g_piaPathListEntry};
MPI_SPINLOCK_T g_piaPathListLock;
MPI_SEMAPHORE_T g_piaPathMutexLock;

namespace {

// Every completion of a private request finds its path by device number, so the lookup must not
// walk thousands of paths: the numbers are also kept in buckets by a hash of their text.
constexpr uint32_t PIA_PATH_HASH_BUCKETS = 4096;
USI_LIST_T g_piaPathHash[PIA_PATH_HASH_BUCKETS];

PIA_PATH_T *PIA_PathOfNode(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, PIA_PATH_T, stList);
}

// The bucket of a device number (FNV-1a over its text); an unused bucket is made empty first.
USI_LIST_T *PIA_BucketOf(const char *pcDevNumber)
{
    uint32_t uiHash = 2166136261u;
    for (uint32_t i = 0; i < PIA_DEV_NUMBER_LEN && pcDevNumber[i] != '\0'; ++i) {
        uiHash = (uiHash ^ static_cast<uint8_t>(pcDevNumber[i])) * 16777619u;
    }
    USI_LIST_T *pstBucket = &g_piaPathHash[uiHash % PIA_PATH_HASH_BUCKETS];
    if (pstBucket->pstNext == nullptr) {
        USI_ListInit(pstBucket);
    }
    return pstBucket;
}

}  // namespace

void PIA_LinkPathLocked(PIA_PATH_T *pstPiaPath)
{
    USI_ListAddTail(&pstPiaPath->stList, &g_piaPathListEntry);
    USI_ListAddTail(&pstPiaPath->stHashList, PIA_BucketOf(pstPiaPath->acDevNumber));
}

void PIA_UnlinkPathLocked(PIA_PATH_T *pstPiaPath)
{
    USI_ListDelInit(&pstPiaPath->stList);
    if (pstPiaPath->stHashList.pstNext != nullptr) {
        USI_ListDelInit(&pstPiaPath->stHashList);
    }
}

MPI_RESULT_E INTF_PIA_PathInit()
{
    USI_ListInit(&g_piaPathListEntry);
    if (MPI_SpinLockInitialize(&g_piaPathListLock) != MPI_RET_OK ||
        MPI_SemaphareInitialize(&g_piaPathMutexLock, 1) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "mutex init fail.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_PIA_PathFini() {}

PIA_PATH_T *PIA_LookupPathByDevNumber(const char *pcDevNumber)
{
    if (pcDevNumber == nullptr) {
        return nullptr;
    }
    PIA_PATH_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_piaPathListLock);
    USI_LIST_T *pstBucket = PIA_BucketOf(pcDevNumber);
    for (USI_LIST_T *pstPos = pstBucket->pstNext; pstPos != pstBucket; pstPos = pstPos->pstNext) {
        PIA_PATH_T *pstPia = USI_LIST_ENTRY(pstPos, PIA_PATH_T, stHashList);
        if (strncmp(pstPia->acDevNumber, pcDevNumber, PIA_DEV_NUMBER_LEN) == 0) {
            MPI_AtomicInc(&pstPia->stUserCount);
            pstFound = pstPia;
            break;
        }
    }
    MPI_SpinLockLeave(&g_piaPathListLock);
    return pstFound;
}

void PIA_LookdownPath(PIA_PATH_T *pstPiaPath)
{
    if (pstPiaPath != nullptr) {
        MPI_AtomicDec(&pstPiaPath->stUserCount);
    }
}

uint32_t INTF_PIA_GetPathNum()
{
    uint32_t uiCount = 0;
    MPI_SpinLockEnter(&g_piaPathListLock);
    for (USI_LIST_T *pstPos = g_piaPathListEntry.pstNext; pstPos != &g_piaPathListEntry;
         pstPos = pstPos->pstNext) {
        uiCount++;
    }
    MPI_SpinLockLeave(&g_piaPathListLock);
    return uiCount;
}

// Copies at most iSize - 1 characters of the first entry's number and always terminates.
MPI_RESULT_E INTF_PIA_GetPathDevNumber(char *pcBuffer, int32_t iSize)
{
    if (pcBuffer == nullptr || iSize <= 0) {
        return MPI_RET_NOT_FOUND;
    }
    MPI_RESULT_E eRet = MPI_RET_NOT_FOUND;
    MPI_SpinLockEnter(&g_piaPathListLock);
    if (!USI_ListIsEmpty(&g_piaPathListEntry)) {
        const PIA_PATH_T *pstFirst = PIA_PathOfNode(g_piaPathListEntry.pstNext);
        size_t ulLen = strnlen(pstFirst->acDevNumber, PIA_DEV_NUMBER_LEN - 1);
        if (ulLen > static_cast<size_t>(iSize - 1)) {
            ulLen = static_cast<size_t>(iSize - 1);
        }
        memcpy(pcBuffer, pstFirst->acDevNumber, ulLen);
        pcBuffer[ulLen] = '\0';
        eRet = MPI_RET_OK;
    }
    MPI_SpinLockLeave(&g_piaPathListLock);
    return eRet;
}

void PIA_DeletePathInListEntry(PIA_PATH_T *pstPiaPath)
{
    if (pstPiaPath == nullptr) {
        return;
    }
    bool bNowEmpty = false;
    MPI_SpinLockEnter(&g_piaPathListLock);
    // An entry that is on no list points to itself: unlinking it twice must not release the
    // module reference twice.
    if (pstPiaPath->stList.pstNext != &pstPiaPath->stList) {
        PIA_UnlinkPathLocked(pstPiaPath);
        bNowEmpty = USI_ListIsEmpty(&g_piaPathListEntry);
    }
    MPI_SpinLockLeave(&g_piaPathListLock);
    if (bNowEmpty) {
        MPI_ModulePut();
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "decrease module reference in detach path.");
    }
}

MPI_RESULT_E PIA_ParseDevInfoByAttr(const char *pcInfo, char *pcOut, uint32_t uiMaxLen,
                                    int32_t iIndex)
{
    if (iIndex < PIA_ATTR_DEV_NUMBER || iIndex > PIA_ATTR_HCTL) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "parse type{%d} is invalid.", iIndex);
        return MPI_RET_FAIL;
    }
    if (pcInfo == nullptr || pcOut == nullptr) {
        return MPI_RET_FAIL;
    }
    auto *pcCopy = static_cast<char *>(MPI_ZMemAlloc(PIA_DEV_INFO_LEN, kh::GFP_KERNEL));
    if (pcCopy == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "alloc buffer for sparse devinfo failed.");
        return MPI_RET_FAIL;
    }
    memcpy(pcCopy, pcInfo, strnlen(pcInfo, PIA_DEV_INFO_LEN - 1));

    // Attributes are separated by single blanks: two blanks in a row give an empty one.
    const char *pcStart = pcCopy;
    int32_t iCurrent = 1;
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    for (;;) {
        const char *pcEnd = strchr(pcStart, ' ');
        const size_t ulLen = pcEnd != nullptr ? static_cast<size_t>(pcEnd - pcStart) : strlen(pcStart);
        if (iCurrent == iIndex) {
            if (ulLen > uiMaxLen) {
                KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "parse field len is too long{%lu}.",
                        static_cast<unsigned long>(ulLen));
            } else {
                memcpy(pcOut, pcStart, ulLen);
                eRet = MPI_RET_OK;
            }
            break;
        }
        if (pcEnd == nullptr) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "can not parse dev info failed{%u}.",
                    static_cast<uint32_t>(iIndex));
            break;
        }
        pcStart = pcEnd + 1;
        iCurrent++;
    }
    (void)MPI_MemFree(pcCopy, PIA_DEV_INFO_LEN);
    return eRet;
}
