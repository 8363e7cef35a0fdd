// Misc device "misc_tarq": device-number records from the device event monitor and the detach
// tool, handed to the base list of physical devices one request at a time. The ioctl's return
// value reports only transport problems and a change refused to a caller other than root
// (-EPERM, the record untouched); the outcome is the record's result field.
#include "misc_ioctl.h"

#include <cerrno>
#include <cstring>

#include "khost/chrdev.h"
#include "khost/log.h"
#include "khost/uaccess.h"
#include "misc_ioctl_rec.h"
#include "mpi.h"
#include "pia_base.h"
#include "vhba_base.h"

namespace {

const char *const MISC_DEV_NAME = "misc_tarq";

MPI_SEMAPHORE_T g_miscIoctlMutex;

// The kernel copy of a record: the header and data length as first read, and room for
// 19 + L bytes plus one zero byte behind them.
struct MISC_REC_T {
    MISC_IOCTL_DEV_NUMER_ST *pstRec;
    uint32_t uiDataLen;
};

uint32_t MISC_CopyBytes(uint32_t uiDataLen)
{
    return static_cast<uint32_t>(VX_MISC_REC_BYTES(uiDataLen));
}

void MISC_FreeIoctlDevNumer(MISC_REC_T *pstCopy)
{
    if (pstCopy->pstRec != nullptr) {
        (void)MPI_MemFree(pstCopy->pstRec, MISC_CopyBytes(pstCopy->uiDataLen) + 1);
        pstCopy->pstRec = nullptr;
    }
}

bool MISC_AllocIoctlDevNumer(unsigned long ulArg, MISC_REC_T *pstCopy)
{
    pstCopy->pstRec = nullptr;
    MISC_IOCTL_DEV_NUMER_ST stHead;
    if (kh::copy_from_user(&stHead, ulArg, sizeof(stHead)) != 0) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "copy from user fail.");
        return false;
    }
    const uint32_t uiDataLen = stHead.uiDataLen;
    if (uiDataLen > VX_MISC_MAX_DATA_LEN) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "user ioctl device number len{%u} bigger.", uiDataLen);
        return false;
    }
    const uint32_t uiBytes = MISC_CopyBytes(uiDataLen);
    auto *pstRec = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(MPI_ZMemAlloc(uiBytes + 1, kh::GFP_KERNEL));
    if (pstRec == nullptr) {
        return false;
    }
    pstCopy->pstRec = pstRec;
    pstCopy->uiDataLen = uiDataLen;
    if (kh::copy_from_user(pstRec, ulArg, uiBytes) != 0) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "copy from user fail.");
        MISC_FreeIoctlDevNumer(pstCopy);
        return false;
    }
    // Only the length read first counts (the caller may have changed its record since), and
    // the text ends inside the data area the caller gave.
    pstRec->uiDataLen = uiDataLen;
    if (uiDataLen != 0) {
        pstRec->acData[uiDataLen - 1] = '\0';
    }
    return true;
}

// Attach, detach and change need a text: a record without a data area is malformed.
bool MISC_ReadTextRecord(unsigned long ulArg, MISC_REC_T *pstCopy)
{
    if (!MISC_AllocIoctlDevNumer(ulArg, pstCopy)) {
        return false;
    }
    if (pstCopy->uiDataLen == 0) {
        kh::printk(kh::KERN_ERR, "user ioctl device number len{%u} invalid.", pstCopy->uiDataLen);
        MISC_FreeIoctlDevNumer(pstCopy);
        return false;
    }
    return true;
}

long MISC_WriteBack(unsigned long ulArg, MISC_REC_T *pstCopy, uint32_t uiBytes)
{
    long lRet = kh::copy_to_user(ulArg, pstCopy->pstRec, uiBytes) == 0 ? 0 : -EFAULT;
    MISC_FreeIoctlDevNumer(pstCopy);
    return lRet;
}

// Attach, detach and change share one shape: a text record in, the routine's result back.
long MISC_TextRequest(unsigned long ulArg, MPI_RESULT_E (*pfnRoutine)(const char *, uint32_t))
{
    MISC_REC_T stCopy;
    if (!MISC_ReadTextRecord(ulArg, &stCopy)) {
        return -ENOTTY;
    }
    stCopy.pstRec->iResult = pfnRoutine(stCopy.pstRec->acData, stCopy.uiDataLen);
    return MISC_WriteBack(ulArg, &stCopy, VX_MISC_REC_HEAD_SIZE);
}

long MISC_AttachDevice(unsigned long ulArg)
{
    return MISC_TextRequest(ulArg, INTF_PIA_AttachBaseDevcie);
}

long MISC_DetachDevice(unsigned long ulArg)
{
    return MISC_TextRequest(ulArg, INTF_PIA_DetachBaseDevcie);
}

long MISC_ChangeDevice(unsigned long ulArg)
{
    return MISC_TextRequest(ulArg, INTF_PIA_ChangeBaseDevcie);
}

long MISC_GetDeviceNumbers(unsigned long ulArg)
{
    MISC_REC_T stCopy;
    if (!MISC_AllocIoctlDevNumer(ulArg, &stCopy)) {
        return -ENOTTY;
    }
    MISC_IOCTL_DEV_NUMER_ST *pstRec = stCopy.pstRec;
    const uint32_t uiCap = stCopy.uiDataLen;
    uint32_t uiNeed = 0;
    // The data area holds only the list: nothing the caller left in it comes back as a name.
    memset(pstRec->acData, 0, uiCap);
    pstRec->iResult = INTF_PIA_GetAllBaseDevcie(pstRec->acData, uiCap, &uiNeed);
    pstRec->uiNeedLen = uiNeed;
    const uint32_t uiText = uiCap != 0 ? static_cast<uint32_t>(strnlen(pstRec->acData, uiCap)) : 0;
    // The returned length counts the list that was really written, with its NUL.
    pstRec->uiRetLen = uiText != 0 ? uiText + 1 : 0;
    uint32_t uiBytes = VX_MISC_REC_HEAD_SIZE - 1;
    if (uiNeed != 0) {
        uiBytes = VX_MISC_REC_HEAD_SIZE + uiText;
        if (uiBytes > MISC_CopyBytes(uiCap)) {
            uiBytes = MISC_CopyBytes(uiCap);
        }
    }
    return MISC_WriteBack(ulArg, &stCopy, uiBytes);
}

long MISC_UpdateBindConfigure(unsigned long)
{
    INTF_VHBA_BaseAdptUpdateBindInfo();
    return 0;
}

}  // namespace

const MISC_IOCTL_ROW_T g_miscIoctlTable[MISC_IOCTL_ROWS] = {
    {VX_MISC_ATTACH_CMD, MPI_IOCTL_CHANGE, MISC_AttachDevice},
    {VX_MISC_DETACH_CMD, MPI_IOCTL_CHANGE, MISC_DetachDevice},
    {VX_MISC_GET_CMD, MPI_IOCTL_QUERY, MISC_GetDeviceNumbers},
    {VX_MISC_UPDATE_BIND_CMD, MPI_IOCTL_CHANGE, MISC_UpdateBindConfigure},
    {VX_MISC_CHANGE_CMD, MPI_IOCTL_CHANGE, MISC_ChangeDevice},
};

namespace {

long MISC_IoctlDispath(kh::DevFile *, unsigned int uiCmd, unsigned long ulArg)
{
    MPI_PRINTK_RATELIMITED(kh::KERN_INFO, "misc ioctl command{%u}.", uiCmd);
    if (((uiCmd >> 8) & 0xFFu) != VX_MISC_IOC_TYPE) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "unknown ioctl command{0x%x}", uiCmd);
        return -ENOTTY;
    }
    MPI_MutexEnter(&g_miscIoctlMutex);
    long lRet = -ENOTTY;
    bool bFound = false;
    for (const MISC_IOCTL_ROW_T &stRow : g_miscIoctlTable) {
        if (stRow.uiCmd == uiCmd) {
            lRet = MPI_IoctlCheckAccess(stRow.enAccess, uiCmd, 0) == MPI_RET_OK ? stRow.pfnHandler(ulArg)
                                                                                : -EPERM;
            bFound = true;
            break;
        }
    }
    if (!bFound) {
        MPI_PRINTK_RATELIMITED(kh::KERN_ERR, "unknown ioctl command{0x%x}.", uiCmd);
    }
    MPI_MutexLeave(&g_miscIoctlMutex);
    return lRet;
}

const kh::FileOps g_miscCtlFops = {nullptr, nullptr, MISC_IoctlDispath};

kh::MiscDevice g_miscDevice = {kh::MISC_DYNAMIC_MINOR, MISC_DEV_NAME, &g_miscCtlFops};

}  // namespace

MPI_RESULT_E INTF_MISC_IoctlInit()
{
    if (MPI_SemaphareInitialize(&g_miscIoctlMutex, 1) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    if (kh::misc_register(&g_miscDevice) != 0) {
        kh::printk(kh::KERN_ERR, "register misc device{%s} failed", MISC_DEV_NAME);
        return MPI_RET_FAIL;
    }
    kh::printk(kh::KERN_INFO, "create misc iotcl device{%s} successfully.", MISC_DEV_NAME);
    return MPI_RET_OK;
}

void INTF_MISC_IoctlFini() { kh::misc_deregister(&g_miscDevice); }
