// One refresh of the alarm records of an array with 4096 physical paths (every path known, so
// each node is looked up and refreshed) from a node list built in memory, against copying the
// same nodes in the same run. Printed: both medians over the rounds and their ratio.
// Run by hand: bench_alarm_path_refresh [PATHS] [--rounds N]   (default 4096 paths, 15 rounds)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uil_alarm.h"
#include "uil_path_info.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t paths = 4096, rounds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            paths = static_cast<uint32_t>(std::atoi(argv[i]));
        }
    }
    std::vector<UIL_PATH_INFO_T> nodes(paths);
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    for (uint32_t i = 0; i < paths; ++i) {
        UIL_PATH_INFO_T &n = nodes[i];
        std::memset(&n, 0, sizeof(n));
        n.uiPathId = i;
        n.uiTpgId = i % 4;
        std::snprintf(n.szInitiatorWwn, sizeof(n.szInitiatorWwn), "21000024ff%06x", i / 64);
        std::snprintf(n.szTargetWwn, sizeof(n.szTargetWwn), "2000b0a1c2d3%04x", i % 64);
        n.pcStateText = "Normal";
        n.uiLunNum = 8;
        n.bPhyPathEnable = 1;
        n.uiPortType = 1;
        UIL_ListAddTail(&n.stList, &head);
    }
    UIL_ALARM_ARRAY_T array;
    std::memset(&array, 0, sizeof(array));
    UIL_ListInit(&array.stPathList);
    array.bOnlyCommandLun = 1;  // records are built, nothing is sent
    // The build logs a line per record; without a trace log here the library says so on
    // standard output, which is set aside meanwhile.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    UIL_Alarm_RefreshPathRecords(&array, &head);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, STDOUT_FILENO);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);

    std::vector<UIL_PATH_INFO_T> copy(paths);
    std::vector<double> refresh, copying;
    for (uint32_t r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        UIL_Alarm_RefreshPathRecords(&array, &head);
        refresh.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        t0 = Clock::now();
        for (const UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
            const auto *node = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
            std::memcpy(&copy[node->uiPathId], node, sizeof(*node));
        }
        copying.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double a = Median(refresh), b = Median(copying);
    std::printf("paths %u  refresh %.1f us  copy %.1f us  ratio %.2f\n", paths, a, b, a / b);
    while (!UIL_ListEmpty(&array.stPathList)) {
        UIL_LIST_HEAD_T *n = array.stPathList.next;
        UIL_ListDel(n);
        std::free(n);
    }
    return copy[0].uiPathId == 0 ? 0 : 1;
}
