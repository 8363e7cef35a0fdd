// The management daemon's performance record and the report's one-second samples, driven line by
// line from standard input by the end-to-end test, one answer line per command:
//   round <wall> <steady> -> "done": the record's clocks read these seconds, then one round
//   lists                 -> five "0"/"1" words: whether each list of the context is empty
//   switch                -> "<ret> <on> <duration>": the driver's performance-record settings
//   stattime <vlun> <path> -> "<ms>": the driver's snapshot time of that logical path in the sample
//                           of the record's last write, 0 when it is not there
//   phypaths <array>      -> "<ret> <id>...": the array's physical paths
//   enable <id> <0|1>     -> "<ret>": a physical path enabled or disabled
//   report <0|1> <id> <dir> <file> [gated] -> "<ret> <lines>": one one-second sample of the vlun
//                           (0) or array (1), its report lines appended to the file; a gated
//                           sample answers "asleep" after its first sample and takes its second
//                           once a line "wake" comes, so the test decides what the second counts
//   fini                  -> "done"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "uil_id_list.h"
#include "uil_init.h"
#include "uil_path_perf.h"
#include "uil_array_switch.h"
#include "uil_path_state.h"
#include "uil_perf_record.h"
#include "uil_perf_report.h"

namespace {

int64_t g_wall = 0;
uint64_t g_steady = 0;

int64_t Wall()
{
    return g_wall;
}

uint64_t Steady()
{
    return g_steady;
}

void Gate(uint32_t)
{
    std::cout << "asleep" << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

std::string Report(uint32_t type, uint32_t id, const std::string &dir, const std::string &file, bool gated)
{
    UIL_LIST_HEAD_T sample;
    UIL_ListInit(&sample);
    UIL_SetPathPerfSleepHook(gated ? Gate : nullptr);
    const int32_t ret = INTF_UIL_EnumerateObjectPerfStart(&id, 1, 1, type, &sample);
    UIL_SetPathPerfSleepHook(nullptr);
    if (ret != 1024) return std::to_string(ret) + " 0";
    static char buf[UIL_PERF_REPORT_BUF_LEN];
    if (type == UIL_PERF_OBJ_VLUN) {
        INTF_UIL_FormatVlunsIoPerfInfo(&sample, UIL_PERF_VLUN_TYPE_ALL, buf, sizeof(buf));
        INTF_UIL_EnumeratePathPerfEnd(&sample);
    } else {
        INTF_UIL_FormatArraysIoPerfInfo(&sample, buf, sizeof(buf));
        INTF_UIL_EnumeratePhyPathPerfEnd(&sample);
    }
    size_t lines = 0;
    for (const char *p = buf; *p != '\0'; ++p) lines += *p == '\n' ? 1 : 0;
    return std::to_string(INTF_UIL_WriteFileByPath(dir.c_str(), file.c_str(), buf)) + " " + std::to_string(lines);
}

}  // namespace

int main()
{
    if (INTF_UIL_Init() != 1024) {
        std::cout << "init failed" << std::endl;
        return 1;
    }
    UIL_SetPerfRecordTimeHooks(Wall, Steady);
    UIL_SetPerfRecordClockHook(Wall);
    UIL_PERF_RECORD_CTX_T ctx;
    INTF_UIL_PerfListInit(&ctx);
    std::snprintf(ctx.szRecordDir, sizeof(ctx.szRecordDir), "/opt/Varnex_NVMe/log");
    std::snprintf(ctx.szRecordFile, sizeof(ctx.szRecordFile), "/opt/Varnex_NVMe/log/perf_record.log");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string answer = "done";
        if (cmd == "round") {
            in >> g_wall >> g_steady;
            INTF_UIL_PerformanceRecord(&ctx);
        } else if (cmd == "lists") {
            answer.clear();
            for (UIL_LIST_HEAD_T *l : {&ctx.stArrayPerfList, &ctx.stInitiatorPerfList, &ctx.stPhyPathPerfList,
                                       &ctx.stPathPerfList, &ctx.stMaxMinPhyPathPerfList})
                answer += UIL_ListEmpty(l) ? "1 " : "0 ";
        } else if (cmd == "stattime") {
            uint32_t vlun = 0, path = 0;
            in >> vlun >> path;
            uint64_t ms = 0;
            for (UIL_LIST_HEAD_T *n = ctx.stPathPerfList.next; n != &ctx.stPathPerfList; n = n->next) {
                const auto *p = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n);
                if (p->uiVlunId == vlun && p->uiPathId == path) ms = p->stExtremes.ullStatTime;
            }
            answer = std::to_string(ms);
        } else if (cmd == "switch") {
            VXIOC_DATA_PERF_RECORD_ST rec{};
            const int32_t ret = INTF_UIL_GetDriverPerfRecordInfo(&rec);
            answer = std::to_string(ret) + " " + std::to_string(rec.ucEnable) + " " + std::to_string(rec.uiDuration);
        } else if (cmd == "phypaths") {
            uint32_t array = 0;
            in >> array;
            VXIOC_DATA_PHYPATH_IDS_ST *ids = nullptr;
            const int32_t ret = UIL_EnumeratePhyPathIdsStart(array, &ids);
            answer = std::to_string(ret);
            if (ret == 1024) {
                for (uint32_t i = 0; i < ids->uiCount; ++i) answer += " " + std::to_string(ids->auiIds[i]);
                UIL_EnumeratePhyPathIdsEnd(ids);
            }
        } else if (cmd == "enable") {
            uint32_t id = 0, on = 0;
            in >> id >> on;
            UIL_OPER_LOG_PARA_T para{};
            answer = std::to_string(INTF_UIL_SetPhyPathState("CLI", id, static_cast<uint8_t>(on), &para));
        } else if (cmd == "report") {
            uint32_t type = 0, id = 0;
            std::string dir, file, gate;
            in >> type >> id >> dir >> file >> gate;
            answer = Report(type, id, dir, file, gate == "gated");
        } else if (cmd == "fini") {
            INTF_UIL_PerfListRelease(&ctx);
            std::cout << "done" << std::endl;
            return 0;
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
