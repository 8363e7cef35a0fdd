// VHBA adapter: the virtual-disk entries of the two driver slots. Each call reads the slot's
// entry atomically and is counted while it runs; an empty slot or a missing driver vlun makes
// the caller fall back (block status 6 for a dispatch, -ENOTTY for an ioctl, nothing otherwise).
#include <cerrno>
#include <cstring>

#include "khost/blk.h"
#include "khost/log.h"
#include "ou_base.h"
#include "ou_slot.h"
#include "ou_work_call.h"
#include "vhba_base.h"
#include "vhba_base_vlun.h"

namespace {

// A null entry is an empty slot. The entries are atomic because a driver can register or
// unregister while calls on other threads read them.
std::atomic<INTF_HANDLE_BY_TYPE_FUNC_T> g_adptVhbaExtOps[OU_EXT_MOD_COUNT];

// The return value tells whether a driver was called at all; the driver's own result goes to
// piRet. When no call took place, *piRet keeps what the caller put there, so a default set
// beforehand survives.
bool VHBA_BaseAdptCall(uint32_t uiIndex, uint32_t uiType, void *pData, uint32_t uiSize,
                       int32_t *piRet)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return false;
    }
    int32_t iRet = 0;
    // The atomic itself is handed over, not a pointer loaded here, so the entry is read inside the
    // invoke.
    bool bCalled = OU_SlotInvoke(uiIndex, g_adptVhbaExtOps[uiIndex], &iRet, uiType, pData, uiSize);
    if (bCalled && piRet != nullptr) {
        *piRet = iRet;
    }
    return bCalled;
}

// uiWork must come from OU_WorkCallEnter and stay entered until this returns, because the slot
// call made here relies on that count.
uint8_t VHBA_BaseAdptDispatchOn(uint32_t uiWork, VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq,
                                VHBA_EXT_QUEUE_ARGS_T *pstArgs)
{
    if (!INTF_OU_IsValidExtModIndex(uiWork)) {
        return kh::BLK_STS_NEXUS;
    }
    // One load serves both the null check and the call, so a change in between cannot slip a null
    // past the check.
    void *pExtVlun = pstVlun->apExtVlun[uiWork].load();
    if (pExtVlun == nullptr) {
        return kh::BLK_STS_NEXUS;
    }
    VHBA_EXT_DISPATCH_PARAM_T stParam = {pExtVlun, pstRq, pstArgs};
    int32_t iRet = 0;
    // The caller's work call on uiWork counts this call into the slot.
    if (!OU_SlotInvokeAsWorkCall(g_adptVhbaExtOps[uiWork], &iRet, VHBA_EXT_HANDLE_DISPATCH, &stParam,
                                 static_cast<uint32_t>(sizeof(stParam)))) {
        return kh::BLK_STS_NEXUS;
    }
    // A block status is one byte, so the low eight bits of the driver's result are kept: 0x106
    // would come back as 6.
    return static_cast<uint8_t>(iRet & 0xFF);
}

}  // namespace

MPI_RESULT_E INTF_VHBA_BaseAdptInit()
{
    for (auto &pfn : g_adptVhbaExtOps) {
        pfn.store(nullptr);
    }
    return MPI_RET_OK;
}

void INTF_VHBA_BaseAdptFini() {}

// The function pointer is stored, not the structure, so this adapter does not need pstFunc after
// the call. A null pstFunc leaves the slot as it was.
void INTF_VHBA_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex, const VHBA_BASE_INTF_FUNC_T *pstFunc)
{
    if (INTF_OU_IsValidExtModIndex(uiIndex) && pstFunc != nullptr) {
        g_adptVhbaExtOps[uiIndex].store(pstFunc->pfnHandleByType);
    }
}

void INTF_VHBA_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex)
{
    if (INTF_OU_IsValidExtModIndex(uiIndex)) {
        g_adptVhbaExtOps[uiIndex].store(nullptr);
    }
}

void VHBA_BaseAdptInitRequest(VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq)
{
    const uint32_t uiWork = INTF_OU_GetWorkIndex();
    if (!INTF_OU_IsValidExtModIndex(uiWork)) {
        return;
    }
    VHBA_EXT_REQUEST_PARAM_T stParam = {pstVlun->apExtVlun[uiWork].load(), pstRq};
    (void)VHBA_BaseAdptCall(uiWork, VHBA_EXT_HANDLE_INIT_REQUEST, &stParam, sizeof(stParam), nullptr);
}

uint8_t VHBA_BaseAdptDispatchCmd(VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq,
                                 VHBA_EXT_QUEUE_ARGS_T *pstArgs)
{
    // Counted against the working index until the driver has the request: an upgrade's switch
    // waits for it, so the old driver cannot let go of the disk under it.
    const uint32_t uiWork = OU_WorkCallEnter();
    const uint8_t ucStatus = VHBA_BaseAdptDispatchOn(uiWork, pstVlun, pstRq, pstArgs);
    OU_WorkCallLeave(uiWork);
    return ucStatus;
}

// The caller names the slot, so a completion can go to a driver that is no longer the working one.
// False means that no driver was told of it.
bool VHBA_BaseAdptSoftirqDone(uint32_t uiIndex, VHBA_BASE_VLUN_T *pstVlun, kh::Request *pstRq)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        return false;
    }
    VHBA_EXT_REQUEST_PARAM_T stParam = {pstVlun->apExtVlun[uiIndex].load(), pstRq};
    return VHBA_BaseAdptCall(uiIndex, VHBA_EXT_HANDLE_SOFTIRQ_DONE, &stParam, sizeof(stParam),
                             nullptr);
}

int32_t VHBA_BaseAdptBlkIoctl(VHBA_BASE_VLUN_T *pstVlun, uint32_t uiMode, uint32_t uiCmd,
                              uint64_t ullArg)
{
    const uint32_t uiWork = INTF_OU_GetWorkIndex();
    if (!INTF_OU_IsValidExtModIndex(uiWork)) {
        return -ENOTTY;
    }
    void *pExtVlun = pstVlun->apExtVlun[uiWork].load();
    if (pExtVlun == nullptr) {
        return -ENOTTY;
    }
    VHBA_EXT_IOCTL_PARAM_T stParam = {pExtVlun, uiMode, uiCmd, ullArg};
    int32_t iRet = -ENOTTY;
    if (!VHBA_BaseAdptCall(uiWork, VHBA_EXT_HANDLE_BLK_IOCTL, &stParam, sizeof(stParam), &iRet)) {
        return -ENOTTY;
    }
    // The driver's own error codes pass through unchanged, so -ENOTTY may also come from the
    // driver.
    return iRet;
}

// Without a driver in the working slot pcName is left untouched, so the caller has to test the
// name afterwards.
void VHBA_BaseAdptGetAlias(const char *pcSerial, char *pcName, uint32_t uiSize)
{
    const uint32_t uiWork = INTF_OU_GetWorkIndex();
    VHBA_EXT_ALIAS_PARAM_T stParam = {};
    stParam.pcSerial = pcSerial;
    // The length is bounded, so a serial without a terminator is not read past VHBA_SERIAL_LEN.
    stParam.uiSerialLen = static_cast<uint32_t>(strnlen(pcSerial, VHBA_SERIAL_LEN));
    stParam.pcName = pcName;
    stParam.uiNameSize = uiSize;
    (void)VHBA_BaseAdptCall(uiWork, VHBA_EXT_HANDLE_GET_ALIAS, &stParam, sizeof(stParam), nullptr);
}

void INTF_VHBA_BaseAdptUpdateBindInfo()
{
    for (uint32_t i = 0; i < OU_EXT_MOD_COUNT; ++i) {
        (void)VHBA_BaseAdptCall(i, VHBA_EXT_HANDLE_UPDATE_BIND, nullptr, 0, nullptr);
    }
}

// pExtVlun itself is the data pointer here, with size 0; the other vlun calls wrap it in a
// parameter structure.
void VHBA_BaseAdptUpdateVlunInfo(uint32_t uiIndex, void *pExtVlun)
{
    if (!INTF_OU_IsValidExtModIndex(uiIndex)) {
        kh::printk(kh::KERN_ERR, "index{%d} invalid.", static_cast<int>(uiIndex));
        return;
    }
    (void)VHBA_BaseAdptCall(uiIndex, VHBA_EXT_HANDLE_UPDATE_VLUN, pExtVlun, 0, nullptr);
}
