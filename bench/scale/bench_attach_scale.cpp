// The driver at scale: khost with the base module and the driver, a generated SAN of 1 array x N
// LUNs x 4 NVMe paths, every path device announced through the misc device as the device
// monitor does. Printed per size:
//   attach    from the first announcement until every path has finished its attach and every
//             disk its virtual disk, and the growth factor against the size before;
//   vlun      from the first announcement until every disk is listed (its vlun made);
//   heap      heap taken per path (driver and the SAN's answers to its commands) and per disk;
//   listings  all disk ids and every disk's information; every disk's path ids and every path's
//             information; the device-number list of the misc device (grown until it fits);
//   parked    the paths the limits parked (GET_PATH_SPEC).
// Run by hand: bench_attach_scale [--scsi] [LUNS[xPATHS]...]   (default 256 1024 4096, 4 paths)
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/module.h"
#include "sansim/san.h"
#include "uil_init.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "vxioc_common.h"
#include "vxioc_topology.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint64_t heap_in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Counts lines of the kernel log file holding a text, reading only what was added since.
class LogCounter {
 public:
  explicit LogCounter(const std::string& path) : path_(path) {}
  void poll(const std::vector<std::string>& texts, std::vector<long>* counts) {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(f, line)) {
      if (f.eof()) break;  // a line still being written is read next time
      offset_ += line.size() + 1;
      for (size_t i = 0; i < texts.size(); ++i)
        if (line.find(texts[i]) != std::string::npos) ++(*counts)[i];
    }
  }

 private:
  std::string path_;
  uint64_t offset_ = 0;
};

int Send(uint64_t code, void* record, size_t size) {
  return INTF_UIA_Ioctl(code, record, static_cast<int32_t>(size));
}

std::vector<uint32_t> Ids(uint64_t code, uint32_t header, uint32_t max, uint32_t count, uint32_t limit,
                          uint32_t word0) {
  std::vector<uint32_t> rec(header + limit, 0);
  rec[0] = word0;
  rec[max] = limit;
  if (int rc = Send(code, rec.data(), rec.size() * sizeof(uint32_t)); rc != 1024) {
    std::fprintf(stderr, "request 0x%llx with room for %u ids: %d\n", static_cast<unsigned long long>(code),
                 limit, rc);
    return {};
  }
  return std::vector<uint32_t>(rec.begin() + header, rec.begin() + header + rec[count]);
}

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
  l.disks_s = since(t0);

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
  l.paths_s = since(t0);

  t0 = Clock::now();
  char* list = INTF_UTIL_MiscIoctlGet();
  l.misc_s = since(t0);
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

struct Result {
  double attach_s = -1;
  double vlun_s = -1;  // until every disk is listed, that is until its vlun is made
  double announce_s = 0;  // the announcements alone (every device handed to the misc device)
  long finished = 0, vdisks = 0;
  uint64_t heap = 0;
  Listing listing;
  uint64_t parked = 0;
};

bool Run(unsigned luns, unsigned paths, const std::string& protocol, const char* conf, Result* r) {
  std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vxattach.XXXXXX"
                                                              : "/tmp/vxattach.XXXXXX";
  if (!mkdtemp(root.data())) return false;
  namespace fs = std::filesystem;
  fs::create_directories(root + "/etc");
  fs::create_directories(root + "/opt/Varnex_NVMe/backup");
  fs::create_directories(root + "/opt/Varnex_NVMe/log");
  {
    // SCSI devices are taken over only when the configuration says so.
    std::ifstream in(conf);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "takeover_scsi_device = \"0\"";
    if (protocol == "scsi" && text.find(key) != std::string::npos)
      text.replace(text.find(key), key.size(), "takeover_scsi_device = \"1\"");
    for (const std::string& to : {root + "/etc/vx_plus.conf", root + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"})
      std::ofstream(to) << text;
  }
  if (kh::host_start(root) != 0) return false;
  std::string err;
  for (const char* m : {"varnex", "varnex_b"}) {
    if (kh::module_load(std::string(VX_MODULE_DIR) + "/" + m + ".so", &err) != 0) {
      std::fprintf(stderr, "insmod %s: %s\n", m, err.c_str());
      return false;
    }
  }
  if (sansim::san_load_gen("luns=" + std::to_string(luns) + ",paths=" + std::to_string(paths) +
                                 ",protocol=" + protocol,
                             &err) != 0) {
    std::fprintf(stderr, "san: %s\n", err.c_str());
    return false;
  }
  const auto devices = sansim::san_devices();
  if (UIL_InitLogFilePaths() != 1024 || INTF_UTIL_MiscIoctlInit() != 1024 ||
      UIA_OpenCtrlDevice() != 1024) {
    std::fprintf(stderr, "cannot open the driver's devices\n");
    return false;
  }
  LogCounter log(root + "/var/log/kmsg");
  std::vector<std::string> texts = {"Finish attach path", "Create virtual disk:", "exceed specification"};
  std::vector<long> counts(3, 0);
  log.poll(texts, &counts);
  counts.assign(3, 0);

  const long want_paths = static_cast<long>(devices.size());
  const long want_disks = static_cast<long>(luns);
  const uint64_t heap0 = heap_in_use();
  const auto t0 = Clock::now();
  for (const auto& d : devices) {
    const std::string text = std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) +
                             " " + d.protocol + " " + d.vendor + " " + d.product + " " + d.hctl;
    if (INTF_UTIL_MiscIoctlAdd(text.c_str()) != 1024) std::fprintf(stderr, "attach %s refused\n", d.name.c_str());
  }
  r->announce_s = since(t0);
  double last_progress = 0;
  long last_finished = -1;
  for (;;) {
    log.poll(texts, &counts);
    // A parked path has had its answer too; a disk of only parked paths makes no virtual disk.
    if (counts[0] + counts[2] >= want_paths && counts[1] >= want_disks) break;
    if (counts[0] + counts[2] >= want_paths && counts[2] > 0 && since(t0) - last_progress > 2) break;
    if (counts[0] != last_finished) {
      last_finished = counts[0];
      last_progress = since(t0);
    } else if (since(t0) - last_progress > 60) {
      std::fprintf(stderr, "attach stalls at %ld paths, %ld virtual disks\n", counts[0], counts[1]);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r->attach_s = since(t0);
  // The disk-id listing holds a disk once its vlun creation is done.
  for (double stalled = since(t0);;) {
    const size_t listed = Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, VXIOC_ALL_ARRAYS).size();
    if (listed >= static_cast<size_t>(want_disks) || counts[2] > 0) break;
    if (since(t0) - stalled > 120) {
      std::fprintf(stderr, "vluns stall at %zu of %ld disks\n", listed, want_disks);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r->vlun_s = since(t0);
  r->finished = counts[0];
  r->vdisks = counts[1];
  r->heap = heap_in_use() - heap0;
  r->listing = List(luns);
  VXIOC_DATA_PATH_SPEC_ST limits;
  std::memset(&limits, 0, sizeof(limits));
  if (Send(VXIOC_CMD_GET_PATH_SPEC, &limits, sizeof(limits)) == 1024) r->parked = limits.ullOverSpecPaths;

  UIA_CloseCtrlDevice();
  INTF_UTIL_MiscIoctlFini();
  kh::clock_set_factor(50.0);  // the driver's unload polls every 2 s
  for (const char* m : {"varnex_b", "varnex"}) {
    int rc = kh::module_unload(m, &err);
    for (int i = 0; i < 5000 && rc == -EBUSY; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = kh::module_unload(m, &err);
    }
  }
  kh::clock_set_factor(1.0);
  sansim::san_clear();
  kh::blk_stop_all();
  kh::host_stop();
  std::error_code ec;
  fs::remove_all(root, ec);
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
  std::printf("%-6s %7s %9s %9s %10s %6s %9s %9s %10s %10s %10s %8s %7s\n", "luns", "paths", "attach_s", "vlun_s", "announce_s", "x2", "B/path",
              "B/disk", "disks_s", "paths_s", "misclist_s", "listed", "parked");
  double prev = 0;
  unsigned prev_luns = 0;
  for (auto [luns, paths] : sizes) {
    Result r;
    if (!Run(luns, paths, protocol, BENCH_CONF, &r)) return 1;
    // Growth per doubling of the size: (t / t_prev) ^ (1 / log2(n / n_prev)).
    double per_doubling = 0;
    if (prev > 0 && luns > prev_luns)
      per_doubling = std::pow(r.attach_s / prev, 1.0 / std::log2(double(luns) / prev_luns));
    std::printf("%-6u %7ld %9.3f %9.3f %10.3f %6.2f %9llu %9llu %10.3f %10.3f %10.3f %3zu/%zu/%zu %7llu%s\n", luns,
                r.finished, r.attach_s, r.vlun_s, r.announce_s, per_doubling,
                static_cast<unsigned long long>(r.finished ? r.heap / r.finished : 0),
                static_cast<unsigned long long>(r.vdisks ? r.heap / r.vdisks : 0), r.listing.disks_s,
                r.listing.paths_s, r.listing.misc_s, r.listing.disks, r.listing.paths,
                r.listing.misc_devices, static_cast<unsigned long long>(r.parked),
                r.listing.ok ? "" : "  (a listing request failed)");
    if (r.listing.ids_assumed)
      std::printf("       (no disk in the id list, its disks have no vlun: disk ids 0..%u listed)\n", luns - 1);
    std::fflush(stdout);
    prev = r.attach_s;
    prev_luns = luns;
  }
  return 0;
}
