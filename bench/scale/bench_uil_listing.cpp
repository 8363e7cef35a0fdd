// Listing arrays and physical paths through the management library at scale, against the same
// driver requests sent raw in the same run: khost with the driver and a generated SAN (one array
// of 4096 LUNs over 4 paths by default), every path device attached. Printed per listing: the
// requests it sends, the library's time, the raw time (medians of the rounds) and their ratio.
//   arrays    the array list with each array's TPGs and their physical path records
//             (INTF_UIL_EnumerateArrayStart; its disk test asks for a full disk id list);
//   phypaths  the physical paths of each array with the counts over their logical paths
//             (INTF_UIL_EnumeratePhyPathStart).
// Run by hand: bench_uil_listing [LUNS[xPATHS]] [--rounds N]   (default 4096x4, 5 rounds)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scale_host.h"
#include "uil_object_query.h"
#include "uil_phypath_query.h"
#include "uil_tpg_query.h"
#include "util_dev_ops.h"
#include "vxioc_common.h"
#include "vxioc_topology.h"

namespace {

using scalebench::Clock;
using scalebench::Ids;
using scalebench::Send;
using scalebench::Since;

// Every request on the control device passes here and is counted.
std::atomic<uint64_t> g_requests{0};
const UTIL_DEV_OPS_T* g_real = nullptr;
int CountingIoctl(int fd, unsigned long cmd, void* arg) {
  ++g_requests;
  return g_real->pfnIoctl(fd, cmd, arg);
}

bool Ok(int rc) { return rc == 1024; }

// The array list's requests: the array ids; per array its record, its disk ids, its TPG ids; per
// TPG its record; per physical path of the TPG its record.
size_t RawArrays() {
  size_t paths = 0;
  for (uint32_t array : Ids(VXIOC_CMD_GET_ARRAY_IDS, 3, 0, 2, VXIOC_MAX_ARRAY_IDS, 0)) {
    VXIOC_DATA_ARRAY_INFO_ST info;
    std::memset(&info, 0, sizeof(info));
    info.uiArrayId = array;
    if (!Ok(Send(VXIOC_CMD_GET_ARRAY_INFO, &info, sizeof(info)))) continue;
    if (Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, array).empty()) continue;
    for (uint32_t tpg : Ids(VXIOC_CMD_GET_TPG_IDS, 3, 1, 2, VXIOC_MAX_TPG_IDS, array)) {
      for (uint32_t id : Ids(VXIOC_CMD_GET_TPG_INFO, 6, 2, 4, VXIOC_MAX_TPG_PHYPATH_IDS, array, tpg)) {
        VXIOC_DATA_PHYPATH_INFO_ST rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.uiPhyPathId = id;
        paths += Ok(Send(VXIOC_CMD_GET_PHYPATH_INFO, &rec, sizeof(rec)));
      }
    }
  }
  return paths;
}

// The physical path list's requests: the path ids; per path its record, the disks with a logical
// path over it, and each of those logical paths.
size_t RawPhyPaths(uint32_t array) {
  size_t logical = 0;
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_INFO_ST), 0);
  for (uint32_t id : Ids(VXIOC_CMD_GET_PHYPATH_IDS, 4, 1, 2, VXIOC_MAX_PHYPATH_IDS, array)) {
    VXIOC_DATA_PHYPATH_INFO_ST rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.uiPhyPathId = id;
    if (!Ok(Send(VXIOC_CMD_GET_PHYPATH_INFO, &rec, sizeof(rec)))) continue;
    for (uint32_t disk : Ids(VXIOC_CMD_GET_PHYPATH_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, 0, id)) {
      std::fill(bytes.begin(), bytes.end(), 0);
      auto* path = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST*>(bytes.data());
      path->uiDiskId = disk;
      path->uiPathId = id;
      logical += Ok(Send(VXIOC_CMD_GET_PATH_INFO, path, bytes.size()));
    }
  }
  return logical;
}

// The physical path records held by the TPG nodes of every listed array.
size_t LibArrays() {
  UIL_LIST_HEAD_T head;
  const int32_t ret = INTF_UIL_EnumerateArrayStart(&head);
  size_t paths = 0;
  if (ret == 1024 || ret == 2) {
    for (UIL_LIST_HEAD_T* n = head.next; n != &head; n = n->next) {
      const auto& tpgs = reinterpret_cast<UIL_ARRAY_INFO_T*>(n)->stTpgList;
      for (const UIL_LIST_HEAD_T* t = tpgs.next; t != &tpgs; t = t->next) {
        const auto& list = reinterpret_cast<const UIL_TPG_INFO_T*>(t)->stPhyPathList;
        for (const UIL_LIST_HEAD_T* p = list.next; p != &list; p = p->next) ++paths;
      }
    }
    INTF_UIL_EnumerateArrayEnd(&head);
  }
  return paths;
}

size_t LibPhyPaths(uint32_t array) {
  UIL_LIST_HEAD_T head;
  const int32_t ret = INTF_UIL_EnumeratePhyPathStart(array, &head);
  size_t logical = 0;
  if (ret == 1024 || ret == 19) {
    for (UIL_LIST_HEAD_T* n = head.next; n != &head; n = n->next)
      logical += reinterpret_cast<UIL_PATH_INFO_T*>(n)->uiLogicPathNum;
    INTF_UIL_EnumeratePhyPathEnd(&head);
  }
  return logical;
}

struct Timed {
  double median_s = 0;
  uint64_t requests = 0;  // of one round
  size_t listed = 0;
  std::vector<double> times;
};

void Round(const std::function<size_t()>& listing, Timed* t) {
  const uint64_t before = g_requests.load();
  const auto t0 = Clock::now();
  t->listed = listing();
  t->times.push_back(Since(t0));
  t->requests = g_requests.load() - before;
}

// The library's and the raw listing in turns, so that both see the same load.
std::pair<Timed, Timed> Compare(const std::function<size_t()>& lib, const std::function<size_t()>& raw, int rounds) {
  Timed l, r;
  for (int i = 0; i < rounds; ++i) {
    Round(lib, &l);
    Round(raw, &r);
  }
  for (Timed* t : {&l, &r}) {
    std::sort(t->times.begin(), t->times.end());
    t->median_s = t->times[t->times.size() / 2];
  }
  return {l, r};
}

}  // namespace

int main(int argc, char** argv) {
  unsigned luns = 4096, paths = 4;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    char* end = nullptr;
    luns = static_cast<unsigned>(std::strtoul(argv[i], &end, 10));
    if (*end == 'x') paths = static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10));
  }
  scalebench::ScaleHost host;
  if (!host.Start("arrays=1,luns=" + std::to_string(luns) + ",paths=" + std::to_string(paths), "nvme", BENCH_CONF))
    return 1;
  // Listings of a topology still growing would compare different work: wait for every vlun.
  const scalebench::AttachTimes a = host.AttachAll(static_cast<long>(luns), 1200);
  std::printf("SAN gen:arrays=1,luns=%u,paths=%u: %ld paths attached in %.1f s, vluns after %.1f s\n", luns, paths,
              a.finished, a.attach_s, a.vlun_s);
  g_real = UTIL_GetDevOps();
  static const UTIL_DEV_OPS_T counting = {g_real->pfnOpen, CountingIoctl, g_real->pfnClose};
  UTIL_SetDevOps(&counting);

  const std::vector<uint32_t> arrays = Ids(VXIOC_CMD_GET_ARRAY_IDS, 3, 0, 2, VXIOC_MAX_ARRAY_IDS, 0);
  const auto allPhyPaths = [&](size_t (*one)(uint32_t)) {
    size_t n = 0;
    for (uint32_t array : arrays) n += one(array);
    return n;
  };
  struct Row {
    const char* name;
    const char* listed;
    std::pair<Timed, Timed> t;
  } rows[] = {
      {"arrays", "phypath records", Compare(LibArrays, RawArrays, rounds)},
      {"phypaths", "logical paths",
       Compare([&] { return allPhyPaths(LibPhyPaths); }, [&] { return allPhyPaths(RawPhyPaths); }, rounds)},
  };
  std::printf("%-9s %10s %10s %12s %12s %8s  %s\n", "listing", "requests", "raw_req", "library_ms", "raw_ms",
              "ratio", "listed (library/raw)");
  for (const Row& row : rows) {
    const Timed& l = row.t.first;
    const Timed& r = row.t.second;
    std::printf("%-9s %10llu %10llu %12.3f %12.3f %8.2f  %zu/%zu %s\n", row.name,
                static_cast<unsigned long long>(l.requests), static_cast<unsigned long long>(r.requests),
                l.median_s * 1e3, r.median_s * 1e3, r.median_s > 0 ? l.median_s / r.median_s : 0.0, l.listed,
                r.listed, row.listed);
  }
  UTIL_SetDevOps(nullptr);
  return 0;
}
