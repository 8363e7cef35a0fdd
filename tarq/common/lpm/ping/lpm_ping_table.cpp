// The ping task table (34 tasks, in the order in which due tasks run on one object) and the
// balance table of the four tasks that are spread over their interval.
#include <type_traits>

#include "lpm_err_consult.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "lpm_ping_internal.h"
#include "lpm_ping_identity.h"
#include "lpm_ping_probe.h"
#include "lpm_tpg.h"
#include "lbs.h"
#include "lpm_holdon.h"
#include "lpm_reliab.h"
#include "lpm_codestream.h"
#include "lpm_latency_sample.h"
#include "lpm_perf_stat.h"
#include "lpm_status_report.h"
#include "lpm_array_capability.h"
#include "lpm_phypath_status.h"
#include "lpm_view.h"

namespace {

// Gives the parameter type of a routine. The primary template has no body, so anything but a
// pointer to a function with exactly one parameter fails to compile.
template <class T>
struct FirstArg;
template <class R, class A>
struct FirstArg<R (*)(A)> {
    using type = A;
};

// Task routines and predicates take their own object type; the tables hold them as routines on
// an untyped object.
template <auto Fn>
int32_t Task(void *pObject)
{
    // Routines without a parameter, such as LPM_PingCloseIoStatistics, are called directly and the
    // object is ignored. The branch not taken is discarded at compile time, so FirstArg is not
    // asked for a parameter that does not exist.
    if constexpr (std::is_invocable_v<decltype(Fn)>) {
        (void)pObject;
        return Fn();
    } else {
        // The cast is unchecked. The type column of a row must name the kind of object the routine
        // takes: a PATH row with a routine for LPM_DISK_T would compile and then read the wrong
        // structure.
        return Fn(static_cast<typename FirstArg<decltype(Fn)>::type>(pObject));
    }
}

template <auto Fn>
uint8_t Predicate(void *pObject)
{
    return Fn(static_cast<typename FirstArg<decltype(Fn)>::type>(pObject));
}

constexpr uint32_t DISK = LPM_PING_TASK_TYPE_DISK;
constexpr uint32_t PATH = LPM_PING_TASK_TYPE_PATH;
constexpr uint32_t ARRAY = LPM_PING_TASK_TYPE_ARRAY;
constexpr uint32_t PHYPATH = LPM_PING_TASK_TYPE_PHYPATH;
constexpr uint32_t INDEPENDENT = LPM_PING_TASK_TYPE_INDEPENDENT;

}  // namespace

// Columns are task id, object type, interval in milliseconds and routine; 3600000 is one hour and
// 86400000 one day. Ids do not follow the row order (id 24 stands in the fourth row), so tasks are
// found by id and not by index. An id must be unique because LPM_PingGetTaskById returns the first
// match.
const LPM_PING_TASK_T g_pingTaskTable[LPM_PING_TASK_NUM] = {
    {1, PHYPATH, 60000, Task<LPM_PingDetectActivePhyPath>},
    {2, PHYPATH, 11000, Task<LPM_PingDetectFailedPhyPath>},
    {3, PATH, 10000, Task<LPM_PingDetectLunFaultLogicPath>},
    {24, PATH, 61000, Task<LPM_PingDetectActiveLogicPath>},
    {4, DISK, 60000, Task<LPM_PingUpdateDiskInfo>},
    {41, DISK, 60000, Task<LPM_QueryDiskWWNWithNoActiveIO>},
    {21, DISK, 60000, Task<LPM_INTF_FailoverPingCheck>},
    {5, DISK, 600000, Task<LPM_INTF_HoldOnPingHandleDiskPend>},
    {6, ARRAY, 10000, Task<LPM_INTF_ArrayInfoPingUpdate>},
    {33, ARRAY, 60000, Task<LPM_INTF_ArrayCapabilityInfoPingUpdate>},
    {20, PHYPATH, 60000, Task<LPM_INTF_ArrayErrorConsultPingUpdate>},
    {8, ARRAY, 60000, Task<LPM_PingSendHostInfoForEveryArray>},
    {9, ARRAY, 600000, Task<LPM_INTF_PMPingPhyPathDetach>},
    {10, INDEPENDENT, 70000, Task<LPM_PingCloseIoStatistics>},
    {25, PHYPATH, 60000, Task<LPM_PingUpdatePhypathDescription>},
    {26, PATH, 60000, Task<LPM_INTF_PingPrintIOLatencyEvent>},
    {30, PATH, 30000, Task<LPM_INTF_PingUpdatePathPerf>},
    {31, PHYPATH, 30000, Task<LPM_INTF_PingUpdatePhyPathPerf>},
    {32, DISK, 30000, Task<LPM_INTF_PingUpdateDiskPerf>},
    {34, DISK, 3600000, Task<LPM_PingDetectOwnWorkTpgInfo>},
    {11, PHYPATH, 60000, Task<LPM_INTF_ReliabilityPingRecoverFailback>},
    {12, PHYPATH, 600000, Task<LPM_INTF_ReliabilityPingRecoverNotSteady>},
    {13, PATH, 300000, Task<LPM_INTF_ReliabilityPingRecoverBusy>},
    {14, PHYPATH, 600000, Task<LPM_INTF_ReliabilityPingRecoverTimeout>},
    {16, PHYPATH, 600000, Task<LPM_INTF_ReliabilityPingRecoverIntermittentError>},
    {15, PATH, 600000, Task<LPM_INTF_ReliabilityPingCreatIntermittentError>},
    {17, INDEPENDENT, 100, Task<LPM_INTF_ReliabilityPingSchedulePhyPathDetect>},
    {18, PHYPATH, 300000, Task<LPM_INTF_ReliabilityPingUpdatePhyPathLatency>},
    {19, PHYPATH, 3600000, Task<LPM_INTF_ReliabilityPingRecoverHighLatency>},
    {27, PATH, 100, Task<LPM_INTF_PingUpdateLogicPathSensitiveDelayed>},
    {29, PHYPATH, 60000, Task<LPM_INTF_PingUpdatePotentialFaultStatus>},
    {38, ARRAY, 60000, Task<INTF_LPM_PingUpdateAllViewsInfo>},
    {39, ARRAY, 86400000, Task<INTF_LPM_ArrayRedundancyFlagUpdate>},
    {43, ARRAY, 10000, Task<INTF_LPM_HostInfoForTwFlagUpdate>},
};

// The first column refers to ids of g_pingTaskTable, so renumbering a task there needs the same
// change here. Tasks 3 and 24 run on paths and carry a predicate, whose parameter type must match
// that object just as for the routines; the disk tasks 4 and 41 carry none.
const LPM_PING_TASK_BALANCE_T g_pingTaskBalanceTable[LPM_PING_BALANCE_TASK_NUM] = {
    {3, 2, Predicate<LPM_PingIsDetectLunFaultLogicPath>},
    {24, 2, Predicate<LPM_PingIsDetectActiveLogicPath>},
    {4, 2, nullptr},
    {41, 2, nullptr},
};
