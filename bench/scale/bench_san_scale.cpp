// khost and the simulated SAN at size: a generated SAN of 1 array x N LUNs x 4 NVMe paths is
// loaded and cleared for N = 256, 1024, 4096 (and 4097: past 16384 path devices). Printed per
// size: load and clear time, heap per path device, khost's threads and descriptors before,
// loaded and after. Run by hand: bench_san_scale [LUNS...] [--scsi]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "khost/blk.h"
#include "khost/host.h"
#include "sansim/san.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> sizes;
  std::string protocol = "nvme";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scsi") == 0)
      protocol = "scsi";
    else
      sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  }
  if (sizes.empty()) sizes = {256, 1024, 4096, 4097};

  // sysfs and /dev live in memory on a real host: the root goes to a memory file system when
  // there is one, so that the disk under /tmp is not what is measured.
  std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/khscale.XXXXXX"
                                                               : "/tmp/khscale.XXXXXX";
  if (!mkdtemp(tmpl.data()) || kh::host_start(tmpl) != 0) return 1;
  std::string err;
  // First use: the poller, the SAN worker and the block layer's own threads exist from here on.
  if (sansim::san_load_gen("luns=1,paths=2", &err) != 0) return 1;
  sansim::san_clear();

  std::printf("%-6s %-6s %8s %9s %9s %12s %16s %16s\n", "proto", "luns", "devices", "load_s",
              "clear_s", "bytes/dev", "threads b/l/a", "fds b/l/a");
  for (unsigned luns : sizes) {
    const auto before = sansim::san_stats();
    const std::string options = "luns=" + std::to_string(luns) + ",paths=4,protocol=" + protocol +
                             ",capacity=1M";
    auto t0 = std::chrono::steady_clock::now();
    if (sansim::san_load_gen(options, &err) != 0) {
      std::fprintf(stderr, "load %s: %s\n", options.c_str(), err.c_str());
      return 1;
    }
    const double load_s = seconds_since(t0);
    const auto loaded = sansim::san_stats();
    t0 = std::chrono::steady_clock::now();
    sansim::san_clear();
    const double clear_s = seconds_since(t0);
    const auto after = sansim::san_stats();
    std::printf("%-6s %-6u %8llu %9.3f %9.3f %12llu %5llu/%5llu/%5llu %5llu/%5llu/%5llu\n",
                protocol.c_str(), luns, loaded["devices"].get<unsigned long long>(), load_s, clear_s,
                loaded["bytes_per_device"].get<unsigned long long>(),
                before["threads"].get<unsigned long long>(), loaded["threads"].get<unsigned long long>(),
                after["threads"].get<unsigned long long>(), before["fds"].get<unsigned long long>(),
                loaded["fds"].get<unsigned long long>(), after["fds"].get<unsigned long long>());
    std::fflush(stdout);
  }
  kh::blk_stop_all();
  kh::host_stop();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
