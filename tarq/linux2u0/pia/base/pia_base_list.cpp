// Base list of physical devices: every device handed to the multipath software stays open here
// while driver modules come and go. Attach opens and offers a device, detach tells the drivers
// and closes it, and the list request returns the device numbers.
#include <cstring>

#include "khost/blk.h"
#include "khost/log.h"
#include "pia_base.h"
#include "pia_base_path.h"
#include "vx_escape.h"

BASE_LIST_T g_piaBasePathList;
MPI_SPINLOCK_T g_piaBasePathListLock;

namespace {

PIA_BASE_PATH_T *PIA_PathOf(BASE_LIST_T *pstNode)
{
    return BASE_LIST_ENTRY(pstNode, PIA_BASE_PATH_T, stList);
}

// Every announced device is looked up by number before it is added: with thousands of devices
// the numbers are also kept in buckets by a hash of their text, so a lookup walks one bucket.
constexpr uint32_t PIA_BASE_HASH_BUCKETS = 4096;
BASE_LIST_T g_piaBasePathHash[PIA_BASE_HASH_BUCKETS];

// The bucket of a number (FNV-1a over its text); an unused bucket is made empty first. Caller
// holds the list lock.
BASE_LIST_T *PIA_BucketOf(const char *pcDevNum)
{
    uint32_t uiHash = 2166136261u;
    for (uint32_t i = 0; i < PIA_DEV_NUM_LEN && pcDevNum[i] != '\0'; ++i) {
        uiHash = (uiHash ^ static_cast<uint8_t>(pcDevNum[i])) * 16777619u;
    }
    BASE_LIST_T *pstBucket = &g_piaBasePathHash[uiHash % PIA_BASE_HASH_BUCKETS];
    if (pstBucket->pstNext == nullptr) {
        BASE_ListInit(pstBucket);
    }
    return pstBucket;
}

// The entry with that number, or nullptr; caller holds the list lock.
PIA_BASE_PATH_T *PIA_FindByNumberLocked(const char *pcDevNum)
{
    BASE_LIST_T *pstBucket = PIA_BucketOf(pcDevNum);
    for (BASE_LIST_T *pstPos = pstBucket->pstNext; pstPos != pstBucket; pstPos = pstPos->pstNext) {
        PIA_BASE_PATH_T *pstPath = BASE_LIST_ENTRY(pstPos, PIA_BASE_PATH_T, stHashList);
        if (strncmp(pstPath->acDevNum, pcDevNum, PIA_DEV_NUM_LEN) == 0) {
            return pstPath;
        }
    }
    return nullptr;
}

// Takes an entry off the list and its bucket; caller holds the list lock.
void PIA_UnlinkLocked(PIA_BASE_PATH_T *pstPath)
{
    BASE_ListDel(&pstPath->stList);
    if (pstPath->stHashList.pstNext != nullptr) {
        BASE_ListDel(&pstPath->stHashList);
    }
}

// The device number: the text before the first blank, which lies at position 0 to 16.
bool PIA_ParseDevNumber(const char *pcText, uint32_t uiLen, char *pcDevNum)
{
    if (pcText == nullptr || uiLen == 0) {
        return false;
    }
    const size_t ulText = strnlen(pcText, uiLen);
    for (size_t i = 0; i < ulText && i < PIA_DEV_NUM_LEN; ++i) {
        if (pcText[i] == ' ') {
            memcpy(pcDevNum, pcText, i);
            pcDevNum[i] = '\0';
            return true;
        }
    }
    return false;
}

void PIA_DestroyPath(PIA_BASE_PATH_T *pstPath)
{
    MPI_DiyRemoveLockDestroy(&pstPath->stRemoveLock);
    (void)MPI_MemFree(pstPath, sizeof(*pstPath));
}

// Unlinks the entry with that number under the list lock; nullptr when there is none.
PIA_BASE_PATH_T *PIA_UnlinkByNumber(const char *pcDevNum)
{
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    PIA_BASE_PATH_T *pstFound = PIA_FindByNumberLocked(pcDevNum);
    if (pstFound != nullptr) {
        PIA_UnlinkLocked(pstFound);
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    return pstFound;
}

void PIA_DetachPath(PIA_BASE_PATH_T *pstPath, const char *pcText, uint32_t uiLen)
{
    kh::BlockDevice *pstBdev = pstPath->pstBdev;
    const uint32_t uiMode = pstPath->uiMode;
    // A rebuild that still offers this device holds its remove lock: wait for it. A refusal means
    // another removal already owns the entry; it tells the drivers, frees it and closes the device.
    if (MPI_DiyRemoveLockRemove(&pstPath->stRemoveLock) != MPI_RET_OK) {
        kh::printk(kh::KERN_WARNING, "Acquire RemoveLock failed.");
        return;
    }
    kh::printk(kh::KERN_INFO, "decrease module reference in detach path.");
    PIA_AdptPrivateRemove(pcText, uiLen);
    PIA_DestroyPath(pstPath);
    kh::blkdev_put(pstBdev, uiMode);
}

// An entry with the same number: the same block device stays (the driver refuses the
// duplicate), another block device replaces it.
void PIA_CheckNewDevice(const char *pcDevNum, const kh::BlockDevice *pstBdev)
{
    bool bSame = false;
    bool bOther = false;
    const void *pOld = nullptr;
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    if (PIA_BASE_PATH_T *pstPath = PIA_FindByNumberLocked(pcDevNum); pstPath != nullptr) {
        bSame = pstPath->pstBdev == pstBdev;
        bOther = !bSame;
        pOld = pstPath;
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    if (bSame) {
        kh::printk(kh::KERN_INFO, "find pia path{0x%p} by number{%s} already exist in varnex module.",
                   pOld, VX_ESC(pcDevNum));
    } else if (bOther) {
        kh::printk(kh::KERN_INFO, "find path by number{%s} already exist, pia base path need update.",
                   VX_ESC(pcDevNum));
        PIA_BASE_PATH_T *pstOld = PIA_UnlinkByNumber(pcDevNum);
        if (pstOld != nullptr) {
            PIA_DetachPath(pstOld, pcDevNum, PIA_DEV_NUM_LEN);
        }
    }
}

}  // namespace

void PIA_FillAttachInfo(const PIA_BASE_PATH_T *pstPath, PIA_ATTACH_INFO_T *pstInfo)
{
    memset(pstInfo, 0, sizeof(*pstInfo));
    memcpy(pstInfo->acDevInfo, pstPath->acDevInfo, PIA_DEV_INFO_LEN - 1);
    pstInfo->pstBlockDevice = pstPath->pstBdev;
}

MPI_RESULT_E INTF_PIA_AttachBaseDevcie(const char *pcText, uint32_t uiLen)
{
    char acDevNum[PIA_DEV_NUM_LEN] = {};
    if (!PIA_ParseDevNumber(pcText, uiLen, acDevNum)) {
        kh::printk(kh::KERN_ERR, "parse dev number fail.");
        return MPI_RET_FAIL;
    }
    kh::BlockDevice *pstBdev = nullptr;
    uint32_t uiMode = 0;
    MPI_RESULT_E eRet = PIA_GetBlkDevByDevNumber(acDevNum, &pstBdev, &uiMode);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    PIA_CheckNewDevice(acDevNum, pstBdev);

    auto *pstPath = static_cast<PIA_BASE_PATH_T *>(MPI_ZMemAlloc(sizeof(PIA_BASE_PATH_T), kh::GFP_KERNEL));
    if (pstPath == nullptr || MPI_DiyRemoveLockInit(&pstPath->stRemoveLock) != MPI_RET_OK) {
        kh::printk(kh::KERN_ERR, "pia path allocate memery failed.");
        kh::printk(kh::KERN_ERR, "malloc PiaBasePath fail.");
        if (pstPath != nullptr) {
            (void)MPI_MemFree(pstPath, sizeof(*pstPath));
        }
        kh::blkdev_put(pstBdev, uiMode);
        return MPI_RET_FAIL;
    }
    BASE_ListInit(&pstPath->stList);
    BASE_ListInit(&pstPath->stHashList);
    memcpy(pstPath->acDevNum, acDevNum, PIA_DEV_NUM_LEN);
    strncpy(pstPath->acDevInfo, pcText, PIA_DEV_INFO_LEN - 1);
    pstPath->pstBdev = pstBdev;
    pstPath->uiMode = uiMode;

    PIA_ATTACH_INFO_T stInfo;
    PIA_FillAttachInfo(pstPath, &stInfo);
    eRet = PIA_AdptPrivateAttach(&stInfo);
    if (eRet != MPI_RET_OK) {
        PIA_DestroyPath(pstPath);
        kh::blkdev_put(pstBdev, uiMode);
        return eRet;
    }
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    BASE_ListAddTail(&pstPath->stList, &g_piaBasePathList);
    BASE_ListAddTail(&pstPath->stHashList, PIA_BucketOf(pstPath->acDevNum));
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    kh::printk(kh::KERN_INFO, "increase module reference in attach path.");
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_DetachBaseDevcie(const char *pcText, uint32_t uiLen)
{
    char acDevNum[PIA_DEV_NUM_LEN] = {};
    if (pcText != nullptr && uiLen != 0) {
        strncpy(acDevNum, pcText, uiLen < PIA_DEV_NUM_LEN ? uiLen : PIA_DEV_NUM_LEN);
    }
    // The number must end where a stored one ends, within the 17 bytes compared.
    PIA_BASE_PATH_T *pstPath = nullptr;
    if (pcText != nullptr && strnlen(pcText, uiLen) < PIA_DEV_NUM_LEN) {
        pstPath = PIA_UnlinkByNumber(acDevNum);
    }
    if (pstPath == nullptr) {
        kh::printk(kh::KERN_INFO, "the device{%s} is not taken over.",
                   VX_ESCL(acDevNum, PIA_DEV_NUM_LEN - 1));
        return MPI_RET_OK;
    }
    PIA_DetachPath(pstPath, pcText, uiLen);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_ChangeBaseDevcie(const char *pcText, uint32_t uiLen)
{
    if (pcText == nullptr || strnlen(pcText, uiLen) >= PIA_DEV_NUM_LEN) {
        return MPI_RET_OK;
    }
    bool bFound = false;
    BASE_LIST_T *pstPos;
    BASE_LIST_T *pstTmp;
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_piaBasePathList)
    {
        if (strncmp(PIA_PathOf(pstPos)->acDevNum, pcText, PIA_DEV_NUM_LEN) == 0) {
            bFound = true;
            break;
        }
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    return bFound ? PIA_AdptPrivateChange(pcText, uiLen) : MPI_RET_OK;
}

MPI_RESULT_E INTF_PIA_GetAllBaseDevcie(char *pcBuffer, uint32_t uiCapacity, uint32_t *puiNeedLen)
{
    uint64_t ullWritten = 0;
    uint64_t ullNeeded = 0;
    BASE_LIST_T *pstPos;
    BASE_LIST_T *pstTmp;
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_piaBasePathList)
    {
        const char *pcNum = PIA_PathOf(pstPos)->acDevNum;
        const uint64_t ullLen = strnlen(pcNum, PIA_DEV_NUM_LEN);
        // An entry that does not fit is skipped; a later, shorter one may still fit.
        if (uiCapacity >= ullWritten + ullLen + 1) {
            memcpy(pcBuffer + ullWritten, pcNum, ullLen);
            pcBuffer[ullWritten + ullLen] = ' ';
            ullWritten += ullLen + 1;
        }
        ullNeeded += ullLen + 1;
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    if (ullWritten > 0) {
        pcBuffer[ullWritten - 1] = '\0';
    }
    *puiNeedLen = static_cast<uint32_t>(ullNeeded);
    return ullWritten < ullNeeded ? MPI_RET_BUFFER_TOO_SMALL : MPI_RET_OK;
}

uint32_t PIA_GetBasePathCount()
{
    uint32_t uiCount = 0;
    BASE_LIST_T *pstPos;
    BASE_LIST_T *pstTmp;
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_piaBasePathList)
    {
        ++uiCount;
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    return uiCount;
}

uint64_t INTF_PIA_BASE_GetPiaBaseDevCount(uint64_t *pullCount)
{
    const uint64_t ullCount = PIA_GetBasePathCount();
    if (pullCount != nullptr) {
        pullCount[0] = ullCount;
        pullCount[1] = 0;
    }
    return ullCount;
}

MPI_RESULT_E INTF_PIA_BaseInit()
{
    MPI_RESULT_E eRet = PIA_BASE_DftInit();
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    BASE_ListInit(&g_piaBasePathList);
    eRet = MPI_SpinLockInitialize(&g_piaBasePathListLock);
    if (eRet != MPI_RET_OK) {
        PIA_BASE_DftFini();
    }
    return eRet;
}

void INTF_PIA_BaseFini()
{
    BASE_LIST_T stGone;
    BASE_ListInit(&stGone);
    MPI_SpinLockEnter(&g_piaBasePathListLock);
    while (!BASE_ListEmpty(&g_piaBasePathList)) {
        BASE_LIST_T *pstNode = g_piaBasePathList.pstNext;
        PIA_UnlinkLocked(PIA_PathOf(pstNode));
        BASE_ListAddTail(pstNode, &stGone);
    }
    MPI_SpinLockLeave(&g_piaBasePathListLock);
    // Closing may sleep: done outside the spin lock.
    while (!BASE_ListEmpty(&stGone)) {
        PIA_BASE_PATH_T *pstPath = PIA_PathOf(stGone.pstNext);
        BASE_ListDel(&pstPath->stList);
        kh::BlockDevice *pstBdev = pstPath->pstBdev;
        const uint32_t uiMode = pstPath->uiMode;
        PIA_DestroyPath(pstPath);
        kh::blkdev_put(pstBdev, uiMode);
    }
    kh::printk(kh::KERN_INFO, "delete all path in base module.");
    PIA_BASE_DftFini();
}
