// A management program of the end-to-end statistics tests: one library call per run against the
// root in VARNEX_ROOT, its result and what it read on one line.
//   perf <vlun> <seconds> [<gate>] -> "<ret>" then per path " <disk>:<path>:<tpg>:<rIops>:<rKBps>:<wIops>:<wKBps>:<rRt>";
//                             with a gate folder the interval, whatever its seconds, lasts from the
//                             file "asleep" it makes there until the test makes "wake" beside it
//   plain <vlun>           -> "<ret>" then per path " <path>:<reads>:<read errors>"
//   rel <vlun> <0|1>       -> per path " <path>:<error io>:<latest>:<max>:<average>" (type 1: counts,
//                             type 0: latencies), after "<ret of the vlun query>"
//   phypaths <array>       -> "<ret>" then " <physical path id>"
//   check <physical path>  -> "<ret> <check state>"
//   todtime <value>        -> "<ret>"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "uil_init.h"
#include "uil_io_reliability.h"
#include "uil_path_check.h"
#include "uil_path_perf.h"
#include "uil_phypath_query.h"
#include "uil_reliab_setting.h"
#include "uil_vlun_ctrl.h"

namespace {

uint32_t Num(const char *text)
{
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

std::string U(uint64_t v)
{
    return std::to_string(v);
}

std::string g_gate;

void Gate(uint32_t)
{
    std::ofstream(g_gate + "/asleep") << "";
    while (access((g_gate + "/wake").c_str(), F_OK) != 0) usleep(1000);
}

std::string Perf(uint32_t vlun, uint32_t seconds)
{
    UIL_LIST_HEAD_T head;
    if (!g_gate.empty()) UIL_SetPathPerfSleepHook(Gate);
    const int32_t ret = INTF_UIL_EnumeratePathPerfStart(&vlun, 1, seconds, &head);
    std::string out = std::to_string(ret);
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next) {
        const auto &p = *reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n);
        out += " " + U(p.uiDiskId) + ":" + U(p.uiPathId) + ":" + U(p.uiTpgId) + ":" + U(p.stPerf.ullReadIops) + ":" +
               U(p.stPerf.ullReadKBps) + ":" + U(p.stPerf.ullWriteIops) + ":" + U(p.stPerf.ullWriteKBps) + ":" +
               U(p.stPerf.ullReadResponseTime);
    }
    if (ret == 1024) INTF_UIL_EnumeratePathPerfEnd(&head);
    return out;
}

std::string Plain(uint32_t vlun)
{
    UIL_LIST_HEAD_T head;
    const int32_t ret = INTF_UIL_EnumeratePathIoStatisticStart(vlun, VXIOC_PERF_QUERY_PLAIN, &head);
    std::string out = std::to_string(ret);
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next) {
        const auto &p = *reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n);
        out += " " + U(p.uiPathId) + ":" + U(p.stPerf.ullNumOfReadsSuccess) + ":" + U(p.stPerf.ullNumOfReadErrors);
    }
    if (ret == 1024) INTF_UIL_EnumeratePathIoStatisticEnd(&head);
    return out;
}

std::string Rel(uint32_t vlunId, uint32_t type)
{
    UIL_VLUN_INFO_T vlun{};
    const int32_t ret = INTF_UIL_GetVLunInfoStart(vlunId, &vlun);
    std::string out = std::to_string(ret);
    if (ret != 1024) return out;
    UIL_IO_RELIABILITY_INFO_T tmpl{};
    tmpl.uiVlunId = vlunId;
    tmpl.uiInfoType = type;
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    INTF_UIL_GetIoReliabilityByVlun(1, &tmpl, &head, vlun);
    INTF_UIL_GetVLunInfoEnd(&vlun);
    INTF_UIL_SortIoReliabilityByPathId(&head);
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        const auto &r = *reinterpret_cast<UIL_IO_RELIABILITY_INFO_T *>(n);
        out += " " + U(r.uiPathId) + ":" + U(r.ullErrorIoCount) + ":" + U(r.ullLatestLatency) + ":" +
               U(r.ullMaxLatency) + ":" + U(r.ullAverageLatency);
    }
    INTF_UIL_GetIoReliabilityEnd(&head);
    return out;
}

std::string PhyPaths(uint32_t arrayId)
{
    UIL_LIST_HEAD_T head;
    const int32_t ret = INTF_UIL_EnumeratePhyPathStart(arrayId, &head);
    std::string out = std::to_string(ret);
    for (UIL_LIST_HEAD_T *n = head.next; ret == 1024 && n != &head; n = n->next)
        out += " " + U(reinterpret_cast<UIL_PATH_INFO_T *>(n)->uiPathId);
    if (ret == 1024) INTF_UIL_EnumeratePhyPathEnd(&head);
    return out;
}

std::string Run(int argc, char **argv)
{
    const std::string cmd = argv[1];
    if (cmd == "perf" && (argc == 4 || argc == 5)) {
        g_gate = argc == 5 ? argv[4] : "";
        return Perf(Num(argv[2]), Num(argv[3]));
    }
    if (cmd == "plain" && argc == 3) return Plain(Num(argv[2]));
    if (cmd == "rel" && argc == 4) return Rel(Num(argv[2]), Num(argv[3]));
    if (cmd == "phypaths" && argc == 3) return PhyPaths(Num(argv[2]));
    if (cmd == "check" && argc == 3) {
        uint32_t state = 0;
        const std::string text = std::string(" pathcheck path_id=") + argv[2];
        const int32_t ret = INTF_UIL_StartPhyPathCheck("CLI", Num(argv[2]), &state, text.c_str());
        return std::to_string(ret) + " " + U(state);
    }
    if (cmd == "todtime" && argc == 3) return std::to_string(INTF_UIL_SetTimeOutDegradedTime("CLI", argv[2]));
    return "unknown";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || INTF_UIL_Init() != 1024) {
        return 2;
    }
    const std::string out = Run(argc, argv);
    INTF_UIL_Fini();
    printf("%s\n", out.c_str());
    return out == "unknown" ? 2 : 0;
}
