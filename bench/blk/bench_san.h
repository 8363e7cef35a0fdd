// The benchmarks' world: khost in a temporary root with a SAN of one NVMe path to one LUN.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "khost/blk.h"
#include "khost/host.h"
#include "sansim/san.h"

namespace blkbench {

// hw_queues and depth of the device's queue; the LUN is 1 GiB of sparse memory.
inline std::string start_world(unsigned hw_queues, unsigned depth) {
  char tmpl[] = "/tmp/khbench.XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  if (kh::host_start(tmpl) != 0) return "";
  const std::string san = R"({
    "queue": {"hw_queues": )" + std::to_string(hw_queues) + R"(, "depth": )" +
                          std::to_string(depth) + R"(},
    "host_ports": [{"name": "h0", "wwn": "1000000000000001"}],
    "arrays": [{"name": "bench", "vendor": "VARNEX", "product": "VX5600",
                "serial": "2102354VXS10N7000042", "wwn": "2100b0a1c2d30042",
                "controllers": [{"name": "A", "tpg": 0}],
                "target_ports": [{"name": "t0", "wwn": "2000b0a1c2d30a00", "controller": "A"}],
                "luns": [{"id": 1, "capacity": "1G"}]}],
    "links": "all"})";
  std::string err;
  if (sansim::san_load_text(san, &err) != 0) {
    std::fprintf(stderr, "bench: SAN not loaded: %s\n", err.c_str());
    return "";
  }
  return tmpl;
}

inline void stop_world(const std::string& root) {
  sansim::san_clear();
  kh::blk_stop_all();
  kh::host_stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace blkbench
