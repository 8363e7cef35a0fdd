// Online-upgrade state and driver indexes, their queries, and start row 0 of the base module.
#include <cstring>

#include "khost/log.h"
#include "ou_internal.h"
#include "pia_base.h"
#include "shell_base_adapt.h"
#include "vhba_base.h"

// Keeps the shared state of an online upgrade, tells callers which driver index to use, and starts
// and stops the base side of the adapters. State, indexes and ioctl selector are separate atomics,
// so the queries take no lock, and two loads in one query can see different moments. Init brings
// up the lock, slots, ioctl and barrier parts before it runs the adapter table, and Fini runs that
// table backwards. The init flag turns away a second Init and an unmatched Fini.
std::atomic<uint32_t> g_ouState{OU_STATE_NORMAL};
std::atomic<uint32_t> g_ouWorkModIndex{1};
std::atomic<uint32_t> g_ouPreUpgradeIndex{0};
std::atomic<uint32_t> g_ouPostUpgradeIndex{0};
std::atomic<uint32_t> g_ouIoCtlMod{OU_MOD_SELECT_CURRENT};
std::atomic<bool> g_ouNeedProbeForPreMod{false};
MPI_SPINLOCK_T g_ouModCountLock;

namespace {

uint32_t g_ouBaseInitFlag = OU_BASE_INIT_FLAG_OFF;

// One name per state in numeric order, because the lookup uses the state minus OU_STATE_BEGIN as
// its index; a new state needs its name at the matching place.
const char *const OU_STATE_LIST[] = {
    "OU_STATE_BEGIN",
    "OU_STATE_REBUILDPATH",
    "OU_STATE_CHECKPATHINFO",
    "OU_STATE_SYNCDATA",
    "OU_STATE_CLEARPREMODPATH",
    "OU_STATE_CHECKPREMODPATHREMOVE",
    "OU_STATE_REMOVEPREMOD",
    "OU_STATE_NORMAL",
    "OU_STATE_ROLLBACK_CLEARPATH",
    "OU_STATE_ROLLBACK_CHECKPATHREMOVE",
    "OU_STATE_ROLLBACK_REMOVEPOSTMOD",
    "OU_STATE_ONLINEUPGRADEOVER",
};

struct OU_ADAPT_ROW_T {
    MPI_RESULT_E (*pfnInit)();
    void (*pfnFini)();
};

// Started in this order, stopped in reverse.
const OU_ADAPT_ROW_T g_ouAdapters[] = {
    {INTF_SHELL_BaseAdptInit, INTF_SHELL_BaseAdptFini},
    {INTF_PIA_BaseAdptInit, INTF_PIA_BaseAdptFini},
    {INTF_VHBA_BaseAdptInit, INTF_VHBA_BaseAdptFini},
};
constexpr uint32_t OU_ADAPT_ROWS = sizeof(g_ouAdapters) / sizeof(g_ouAdapters[0]);

}  // namespace

const char *OU_StateName(uint32_t uiState)
{
    if (uiState < OU_STATE_BEGIN || uiState > OU_STATE_ONLINEUPGRADEOVER) {
        return "unknown OU state";
    }
    return OU_STATE_LIST[uiState - OU_STATE_BEGIN];
}

void INTF_OU_ChangeState(uint32_t uiState)
{
    // The exchange returns the value this very call replaced, so concurrent changes each log their
    // own transition; setting the same state again logs nothing.
    uint32_t uiOld = g_ouState.exchange(uiState);
    if (uiOld != uiState) {
        kh::printk(kh::KERN_INFO, "change state:current state{%s},next state{%s}",
                   OU_StateName(uiOld), OU_StateName(uiState));
    }
}

uint32_t INTF_OU_GetState() { return g_ouState.load(); }

uint32_t INTF_OU_GetIoCtlModIndex()
{
    // In the normal state the selector is ignored, whatever it was last set to; it counts only
    // while an upgrade state is set.
    if (g_ouState.load() == OU_STATE_NORMAL) {
        return g_ouWorkModIndex.load();
    }
    switch (g_ouIoCtlMod.load()) {
        case OU_MOD_SELECT_PRE:
            return g_ouPreUpgradeIndex.load();
        case OU_MOD_SELECT_POST:
            return g_ouPostUpgradeIndex.load();
        default:
            return g_ouWorkModIndex.load();
    }
}

uint32_t INTF_OU_GetWorkIndex() { return g_ouWorkModIndex.load(); }
uint32_t INTF_OU_GetPreUpgradeIndex() { return g_ouPreUpgradeIndex.load(); }
uint32_t INTF_OU_GetPostUpgradeIndex() { return g_ouPostUpgradeIndex.load(); }

bool INTF_OU_IsOlineUpgradeStateBeforeSwitchIO()
{
    uint32_t uiState = g_ouState.load();
    return uiState == OU_STATE_REBUILDPATH || uiState == OU_STATE_CHECKPATHINFO ||
           uiState == OU_STATE_SYNCDATA;
}

bool INTF_OU_IsOlineUpgradeState() { return g_ouState.load() != OU_STATE_NORMAL; }
bool INTF_OU_IsNeedProbeForPreMod() { return g_ouNeedProbeForPreMod.load(); }

bool INTF_OU_IsIndexForVirtualDeviceValid(uint32_t uiIndex)
{
    // Before the IO switch both drivers may own devices, so any index passes; in every other state
    // just the working one does.
    return uiIndex == g_ouWorkModIndex.load() || INTF_OU_IsOlineUpgradeStateBeforeSwitchIO();
}

bool INTF_OU_IsValidExtModIndex(uint32_t uiIndex) { return uiIndex < OU_EXT_MOD_COUNT; }
uint32_t INTF_OU_GetAnotherExtModIndex(uint32_t uiIndex) { return uiIndex == 1 ? 0 : 1; }

MPI_RESULT_E INTF_OU_Init()
{
    if (g_ouBaseInitFlag != OU_BASE_INIT_FLAG_OFF) {
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_ouModCountLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    OU_SlotReset();
    eRet = OU_IoctlInit();
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = OU_BarrierInit();
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    for (uint32_t i = 0; i < OU_ADAPT_ROWS; ++i) {
        eRet = g_ouAdapters[i].pfnInit();
        if (eRet != MPI_RET_OK) {
            // Undoes only the rows that started: if row 2 fails, the loop stops rows 1 and 0. The
            // failed row gets no Fini call, so its Init must clean up after itself.
            while (i-- > 0) {
                g_ouAdapters[i].pfnFini();
            }
            OU_BarrierFini();
            return eRet;
        }
    }
    g_ouBaseInitFlag = OU_BASE_INIT_FLAG_ON;
    return MPI_RET_OK;
}

void INTF_OU_Fini()
{
    if (g_ouBaseInitFlag != OU_BASE_INIT_FLAG_ON) {
        return;
    }
    // The test sees 3, 2, 1 while the body gets 2, 1, 0, which keeps the unsigned counter from
    // wrapping inside the loop.
    for (uint32_t i = OU_ADAPT_ROWS; i-- > 0;) {
        g_ouAdapters[i].pfnFini();
    }
    OU_BarrierFini();
    g_ouBaseInitFlag = OU_BASE_INIT_FLAG_OFF;
}
