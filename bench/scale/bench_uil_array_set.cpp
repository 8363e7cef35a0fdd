// An item set on an array of many vluns through the management library, against the same work done
// as one locked edit of the user configuration per vlun (the item taken off each vlun with
// INTF_UIL_DelLunConfig, then the array item stored with UIL_SetArrayConfig). khost with the driver
// and a generated SAN of one array (128 LUNs over 1 path by default), every vlun made. Two files:
//   held   every vlun holds the item (each removal changes the file and asks the driver);
//   clear  no vlun holds it (each removal finds nothing).
// Printed per file: the median time of the per-vlun edits, of the array set, and their ratio.
// Run by hand: bench_uil_array_set [LUNS] [--rounds N] [--dir DIR]
//   (default 128 LUNs, 3 rounds, the root in memory; --dir puts it on that folder's file system)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scale_host.h"
#include "uil_cfg_delete.h"
#include "uil_cfg_handler.h"
#include "uil_disk_query.h"
#include "uil_usercfg_access.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_parse.h"
#include "uil_util.h"

namespace {

using scalebench::Clock;
using scalebench::Since;

constexpr const char* kKey = "lb_io_threshold";

struct Vlun {
  uint32_t id;
  std::string wwn;
};

std::vector<Vlun> ArrayVluns(uint32_t array) {
  std::vector<Vlun> out;
  UIL_LIST_HEAD_T head;
  UIL_ListInit(&head);
  if (INTF_UIL_EnumerateVLunStart(array, &head) == 1024) {
    for (UIL_LIST_HEAD_T* n = head.next; n != &head; n = n->next) {
      const auto* v = reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T*>(n);
      out.push_back({v->uiVlunId, v->szWwn});
    }
  }
  INTF_UIL_EnumerateVLunEnd(&head);
  return out;
}

// The file of one round, pushed whole to the driver so that it holds what the file holds.
bool Prepare(const std::string& root, const std::vector<Vlun>& vluns, bool held) {
  std::string luns;
  for (const Vlun& v : vluns) {
    const std::string item = held ? "<lb_io_threshold>50</lb_io_threshold>" : "<luntrespass>1</luntrespass>";
    luns += "<lun" + v.wwn + ">" + item + "</lun" + v.wwn + ">";
  }
  std::ofstream(root + UIL_CFG_FILE_PATH) << "<?xml version=\"1.0\"?>\n<vxcfg><common/><array/><lun>" << luns
                                          << "</lun></vxcfg>\n";
  return INTF_UIL_CfgParse() == 1024;
}

int PerVlunEdits(const std::vector<Vlun>& vluns, const char* sn) {
  UIL_OPER_LOG_PARA_T para;
  for (const Vlun& v : vluns) (void)INTF_UIL_DelLunConfig("CLI", v.id, v.wwn.c_str(), kKey, &para, 0);
  return UIL_SetArrayConfig(sn, kKey, "200");
}

struct Timed {
  std::vector<double> times;
  int result = 0;
  double Median() {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned luns = 128;
  int rounds = 3;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      luns = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10));
    }
  }
  scalebench::ScaleHost host;
  if (!host.Start("arrays=1,luns=" + std::to_string(luns) + ",paths=1", "nvme", BENCH_CONF, dir)) return 1;
  const scalebench::AttachTimes a = host.AttachAll(static_cast<long>(luns), 600);
  std::printf("SAN gen:arrays=1,luns=%u,paths=1: %ld paths attached in %.1f s; root %s\n", luns, a.finished,
              a.attach_s, host.Root().c_str());
  char sn[21] = {};
  if (UIL_CfgInit() != 1024 || UIL_GetArraySN(0, sn, sizeof(sn)) != 1024) {
    std::fprintf(stderr, "no user configuration store or no array 0\n");
    return 1;
  }
  const std::vector<Vlun> vluns = ArrayVluns(0);
  std::printf("array 0 (%s): %zu vluns\n", sn, vluns.size());
  std::printf("%-6s %14s %14s %8s %14s\n", "file", "per_vlun_ms", "one_edit_ms", "ratio", "results");
  for (bool held : {true, false}) {
    Timed before, after;
    // In turns, so that both see the same load.
    for (int r = 0; r < rounds; ++r) {
      for (Timed* t : {&before, &after}) {
        if (!Prepare(host.Root(), vluns, held)) {
          std::fprintf(stderr, "the file was not pushed to the driver\n");
          return 1;
        }
        const auto t0 = Clock::now();
        t->result = t == &before ? PerVlunEdits(vluns, sn) : INTF_UIL_SetArrayHandler(kKey, "200", "0");
        t->times.push_back(Since(t0));
      }
    }
    const double b = before.Median(), f = after.Median();
    std::printf("%-6s %14.1f %14.1f %8.1f %9d/%d\n", held ? "held" : "clear", b * 1e3, f * 1e3, f > 0 ? b / f : 0.0,
                before.result, after.result);
  }
  UIL_CfgFini();
  return 0;
}
