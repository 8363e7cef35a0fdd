// A stand-in for the base module's side of driver registration: slots, the in-flight count the
// unloading driver polls, and a control record through which tests steer and observe it.
#ifndef DRVTEST_BASE_H
#define DRVTEST_BASE_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base_intf.h"

struct DRVTEST_BASE_STATE_T {
    std::mutex mu;                               // guards the slots
    OU_BASE_INTF_FUNC_T astOu[OU_EXT_MOD_COUNT];
    SHELL_BASE_INTF_FUNC_T astShell[OU_EXT_MOD_COUNT];
    PIA_BASE_INTF_FUNC_T astPia[OU_EXT_MOD_COUNT];
    VHBA_BASE_INTF_FUNC_T astVhba[OU_EXT_MOD_COUNT];
    bool abUsed[OU_EXT_MOD_COUNT];
    uint32_t uiWorkIndex = 1;

    std::atomic<uint32_t> uiMaxDrivers{1};       // 1 in the normal state, 2 once an upgrade began
    std::atomic<int32_t> iRefuseWith{0};         // non-zero: every registration is refused so
    std::atomic<uint32_t> auiInFlight[OU_EXT_MOD_COUNT];  // calls reported still inside a slot
    std::atomic<uint32_t> uiCountQueries{0};
    std::atomic<uint32_t> uiLastQueriedIndex{UINT32_MAX};
    std::atomic<uint32_t> uiUnregisterCalls{0};
    std::atomic<uint32_t> uiLastUnregistered{UINT32_MAX};
};

extern "C" DRVTEST_BASE_STATE_T *drvtest_base_state();
// Back to no driver, normal state, nothing in flight.
extern "C" void drvtest_base_reset();

#endif
