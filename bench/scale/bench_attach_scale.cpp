// The driver at scale: khost with the base module and the driver, a generated SAN of 1 array x N
// LUNs x 4 NVMe paths, every path device announced through the misc device as the device
// monitor does. Printed per size:
//   attach    from the first announcement until every path has finished its attach and every
//             disk its virtual disk, and the growth factor against the size before;
//   vlun      from the first announcement until every disk is listed (its vlun made);
//   heap      heap taken per path (driver and the SAN's answers to its commands) and per disk;
//   per vlun  (a line below the row) what one vlun with its virtual disk and queues holds: the
//             disk, the queue, the hardware queue contexts, the tag bitmaps and the requests made
//             so far (on first use, in blocks) as khost's block layer counts them, and the
//             driver's records and their per-processor counts from their allocation sizes;
//   listings  all disk ids and every disk's information; every disk's path ids and every path's
//             information; the device-number list of the misc device (grown until it fits);
//   parked    the paths the limits parked (GET_PATH_SPEC);
//   probe     the cores the system takes with everything attached and no I/O (the probe cycle
//             walks every path every 100 ms), over 3 s;
//   fds       khost's open descriptors with everything attached (device nodes share one socket);
//   stop      unloading the modules and clearing the SAN and khost, everything attached;
//   load      the machine's load average (1 minute) when the size finished.
// Run by hand: bench_attach_scale [--scsi] [LUNS[xPATHS]...]   (default 256 1024 4096, 4 paths)
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "sansim/san.h"
#include "scale_host.h"
#include "util_misc_ioctl.h"
#include "vxioc_common.h"
#include "vlun_driver_bytes.h"
#include "vxioc_topology.h"

namespace {

using scalebench::Clock;
using scalebench::Ids;
using scalebench::Send;
using scalebench::Since;

struct Listing {
  double disks_s = 0, paths_s = 0, misc_s = 0;
  size_t disks = 0, paths = 0, misc_devices = 0;
  bool ok = true;
  bool ids_assumed = false;
};

Listing List(unsigned luns) {
  Listing l;
  auto t0 = Clock::now();
  std::vector<uint32_t> disks =
      Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, VXIOC_ALL_ARRAYS);
  l.disks = disks.size();
  if (disks.empty()) {
    // Disks whose vlun is not made yet are not in the id list; their ids are handed out from 0.
    l.ids_assumed = true;
    for (uint32_t i = 0; i < luns; ++i) disks.push_back(i);
  }
  for (uint32_t id : disks) {
    VXIOC_DATA_DISK_INFO_ST info;
    std::memset(&info, 0, sizeof(info));
    info.uiDiskId = id;
    l.ok = l.ok && Send(VXIOC_CMD_GET_DISK_INFO, &info, sizeof(info)) == 1024;
  }
  l.disks_s = Since(t0);

  t0 = Clock::now();
  std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_INFO_ST), 0);
  for (uint32_t disk : disks) {
    for (uint32_t id : Ids(VXIOC_CMD_GET_PATH_IDS, 3, 1, 2, VXIOC_MAX_PATH_IDS, disk)) {
      std::fill(bytes.begin(), bytes.end(), 0);
      auto* info = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST*>(bytes.data());
      info->uiDiskId = disk;
      info->uiPathId = id;
      l.ok = l.ok && Send(VXIOC_CMD_GET_PATH_INFO, info, bytes.size()) == 1024;
      ++l.paths;
    }
  }
  l.paths_s = Since(t0);

  t0 = Clock::now();
  char* list = INTF_UTIL_MiscIoctlGet();
  l.misc_s = Since(t0);
  if (list) {
    size_t n = 0;
    for (const char* p = list; *p; ++p) n += (*p == ' ') ? 1 : 0;
    l.misc_devices = *list ? n + 1 : 0;
    std::free(list);
  } else {
    l.ok = false;
  }
  return l;
}

// Memory of one vlun with its virtual disk and queues, averaged over the listed vluns: the block
// layer's objects as khost counts them, and the driver's records from their allocation sizes.
struct VlunMemory {
  size_t vluns = 0;
  double disk = 0, queue = 0, hctx = 0, tags = 0, requests = 0, nrequests = 0, depth = 0, hw = 0;
  scalebench::DriverVlunBytes driver{};
  double Total() const { return disk + queue + hctx + tags + requests + double(driver.Records() + driver.percpu); }
};

// Every disk khost holds that is not a path device of the SAN: the vluns' virtual disks.
std::vector<std::string> VirtualDisks() {
  std::set<std::string> paths;
  for (const auto& d : sansim::san_devices()) paths.insert(d.name);
  std::vector<std::array<char, 32>> names(kh::disk_list(nullptr, 0) + 64);
  const size_t n = kh::disk_list(reinterpret_cast<char(*)[32]>(names.data()), names.size());
  std::vector<std::string> out;
  for (size_t i = 0; i < n && i < names.size(); ++i)
    if (!paths.count(names[i].data())) out.emplace_back(names[i].data());
  return out;
}

VlunMemory MeasureVlunMemory(const std::vector<std::string>& aliases) {
  VlunMemory m;
  m.driver = scalebench::DriverBytesPerVlun();
  for (const std::string& a : aliases) {
    kh::BlkDiskMemory b{};
    if (kh::blk_disk_memory(a.c_str(), &b) != 0) continue;
    ++m.vluns;
    m.disk += double(b.disk_bytes);
    m.queue += double(b.queue_bytes);
    m.hctx += double(b.hctx_bytes);
    m.hw += b.hw_queues;
    m.tags += double(b.tags_bytes);
    m.requests += double(b.requests_bytes);
    m.nrequests += b.requests;
    m.depth += b.depth;
  }
  if (m.vluns) {
    const double n = double(m.vluns);
    for (double* v : {&m.disk, &m.queue, &m.hctx, &m.hw, &m.tags, &m.requests, &m.nrequests, &m.depth}) *v /= n;
  }
  return m;
}

struct Result {
  VlunMemory vlun_memory;
  scalebench::AttachTimes attach;
  Listing listing;
  uint64_t parked = 0;
  size_t fds = 0;
  double stop_s = 0;
  double probe_cores = 0;
};

double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Cores taken while the system sits idle with everything attached.
double IdleCores(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (CpuSeconds() - cpu0) / Since(t0);
}

size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n > 0 ? n - 1 : 0;  // the listing's own
}

bool Run(unsigned luns, unsigned paths, const std::string& protocol, const char* conf, Result* r) {
  scalebench::ScaleHost host;
  if (!host.Start("luns=" + std::to_string(luns) + ",paths=" + std::to_string(paths), protocol, conf)) return false;
  r->attach = host.AttachAll(static_cast<long>(luns));
  r->listing = List(luns);
  r->vlun_memory = MeasureVlunMemory(VirtualDisks());
  VXIOC_DATA_PATH_SPEC_ST limits;
  std::memset(&limits, 0, sizeof(limits));
  if (Send(VXIOC_CMD_GET_PATH_SPEC, &limits, sizeof(limits)) == 1024) r->parked = limits.ullOverSpecPaths;
  r->fds = OpenDescriptors();
  r->probe_cores = IdleCores(3.0);
  const auto t0 = Clock::now();
  host.Stop();
  r->stop_s = Since(t0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<unsigned, unsigned>> sizes;
  std::string protocol = "nvme";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scsi") == 0) {
      protocol = "scsi";
      continue;
    }
    char* end = nullptr;
    const unsigned luns = static_cast<unsigned>(std::strtoul(argv[i], &end, 10));
    const unsigned paths = *end == 'x' ? static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10)) : 4;
    sizes.emplace_back(luns, paths);
  }
  if (sizes.empty()) sizes = {{256, 4}, {1024, 4}, {4096, 4}};
  std::printf("%-6s %7s %9s %9s %10s %6s %9s %9s %10s %10s %10s %8s %7s %6s %6s %8s %5s\n", "luns", "paths", "attach_s", "vlun_s",
              "announce_s", "x2", "B/path", "B/disk", "disks_s", "paths_s", "misclist_s", "listed", "parked", "fds",
              "probe", "stop_s", "load");
  double prev = 0;
  unsigned prev_luns = 0;
  for (auto [luns, paths] : sizes) {
    Result r;
    if (!Run(luns, paths, protocol, BENCH_CONF, &r)) return 1;
    // Growth per doubling of the size: (t / t_prev) ^ (1 / log2(n / n_prev)).
    double per_doubling = 0;
    const scalebench::AttachTimes& a = r.attach;
    if (prev > 0 && luns > prev_luns)
      per_doubling = std::pow(a.attach_s / prev, 1.0 / std::log2(double(luns) / prev_luns));
    double load[1] = {0};
    (void)getloadavg(load, 1);
    std::printf("%-6u %7ld %9.3f %9.3f %10.3f %6.2f %9llu %9llu %10.3f %10.3f %10.3f %3zu/%zu/%zu %7llu %6zu %6.2f %8.3f %5.1f%s\n", luns,
                a.finished, a.attach_s, a.vlun_s, a.announce_s, per_doubling,
                static_cast<unsigned long long>(a.finished ? a.heap / a.finished : 0),
                static_cast<unsigned long long>(a.vdisks ? a.heap / a.vdisks : 0), r.listing.disks_s,
                r.listing.paths_s, r.listing.misc_s, r.listing.disks, r.listing.paths,
                r.listing.misc_devices, static_cast<unsigned long long>(r.parked), r.fds, r.probe_cores, r.stop_s, load[0],
                r.listing.ok ? "" : "  (a listing request failed)");
    const VlunMemory& m = r.vlun_memory;
    std::printf("       per vlun (%zu): disk %.0f B, queue %.0f B, %.0f hw contexts %.0f B, tags %.0f B, "
                "requests %.0f B (%.0f made of depth %.0f), driver records %zu B (vlun manager %zu, virtual disk "
                "layer %zu, base %zu), per-CPU counts %zu B: %.0f B\n",
                m.vluns, m.disk, m.queue, m.hw, m.hctx, m.tags, m.requests, m.nrequests, m.depth, m.driver.Records(),
                m.driver.vlm, m.driver.vhba, m.driver.base, m.driver.percpu, m.Total());
    if (r.listing.ids_assumed)
      std::printf("       (no disk in the id list, its disks have no vlun: disk ids 0..%u listed)\n", luns - 1);
    std::fflush(stdout);
    prev = a.attach_s;
    prev_luns = luns;
  }
  return 0;
}
