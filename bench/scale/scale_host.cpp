// The scale benchmarks' world: khost, the driver, a generated SAN and the attach of its devices.
#include "scale_host.h"

#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "khost/blk.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "sansim/san.h"
#include "uil_init.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "vxioc_common.h"
#include "vxioc_topology.h"

namespace scalebench {
namespace {

// Counts lines of the kernel log file holding a text, reading only what was added since. It reads
// kmsg alone: Start gives the file the largest bound, so that it is not turned over meanwhile.
class LogCounter {
 public:
  explicit LogCounter(const std::string& path) : path_(path) {}
  // Counts only what is written from now on.
  void skip_to_end() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    offset_ = ec ? 0 : size;
  }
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

}  // namespace

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

uint64_t HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

int Send(uint64_t code, void* record, size_t size) {
  return INTF_UIA_Ioctl(code, record, static_cast<int32_t>(size));
}

std::vector<uint32_t> Ids(uint64_t code, uint32_t header, uint32_t max, uint32_t count, uint32_t limit,
                          uint32_t word0, uint32_t word1) {
  std::vector<uint32_t> rec(header + limit, 0);
  rec[0] = word0;
  rec[1] = word1;
  rec[max] = limit;
  if (int rc = Send(code, rec.data(), rec.size() * sizeof(uint32_t)); rc != 1024) {
    std::fprintf(stderr, "request 0x%llx with room for %u ids: %d\n", static_cast<unsigned long long>(code),
                 limit, rc);
    return {};
  }
  return std::vector<uint32_t>(rec.begin() + header, rec.begin() + header + rec[count]);
}

bool ScaleHost::Start(const std::string& gen, const std::string& protocol, const char* conf, const char* parent) {
  if (parent != nullptr)
    root_ = std::string(parent) + "/vxscale.XXXXXX";
  else
    root_ = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vxscale.XXXXXX" : "/tmp/vxscale.XXXXXX";
  if (!mkdtemp(root_.data())) return false;
  namespace fs = std::filesystem;
  fs::create_directories(root_ + "/etc");
  fs::create_directories(root_ + "/opt/Varnex_NVMe/backup");
  fs::create_directories(root_ + "/opt/Varnex_NVMe/log");
  {
    // SCSI devices are taken over only when the configuration says so.
    std::ifstream in(conf);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "takeover_scsi_device = \"0\"";
    if (protocol == "scsi" && text.find(key) != std::string::npos)
      text.replace(text.find(key), key.size(), "takeover_scsi_device = \"1\"");
    for (const std::string& to : {root_ + "/etc/vx_plus.conf", root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"})
      std::ofstream(to) << text;
  }
  // Thousands of paths write many megabytes of attach and detach lines.
  kh::log_set_file_limit(kh::kLogFileMax);
  if (kh::host_start(root_) != 0) return false;
  started_ = true;
  std::string err;
  for (const char* m : {"varnex", "varnex_b"}) {
    if (kh::module_load(std::string(VX_MODULE_DIR) + "/" + m + ".so", &err) != 0) {
      std::fprintf(stderr, "insmod %s: %s\n", m, err.c_str());
      return false;
    }
  }
  if (sansim::san_load_gen(gen + ",protocol=" + protocol, &err) != 0) {
    std::fprintf(stderr, "san: %s\n", err.c_str());
    return false;
  }
  if (UIL_InitLogFilePaths() != 1024 || INTF_UTIL_MiscIoctlInit() != 1024 || UIA_OpenCtrlDevice() != 1024) {
    std::fprintf(stderr, "cannot open the driver's devices\n");
    return false;
  }
  return true;
}

AttachTimes ScaleHost::AttachAll(long disks, double vlun_wait_s) {
  AttachTimes r;
  const auto devices = sansim::san_devices();
  LogCounter log(root_ + "/var/log/kmsg");
  std::vector<std::string> texts = {"Finish attach path", "Create virtual disk:", "exceed specification"};
  std::vector<long> counts(3, 0);
  log.poll(texts, &counts);
  counts.assign(3, 0);

  const long want_paths = static_cast<long>(devices.size());
  const uint64_t heap0 = HeapInUse();
  const auto t0 = Clock::now();
  for (const auto& d : devices) {
    const std::string text = std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " " +
                             d.protocol + " " + d.vendor + " " + d.product + " " + d.hctl;
    if (INTF_UTIL_MiscIoctlAdd(text.c_str()) != 1024) std::fprintf(stderr, "attach %s refused\n", d.name.c_str());
  }
  r.announce_s = Since(t0);
  double last_progress = 0;
  long last_finished = -1;
  for (;;) {
    log.poll(texts, &counts);
    // A parked path has had its answer too; a disk of only parked paths makes no virtual disk.
    if (counts[0] + counts[2] >= want_paths && counts[1] >= disks) break;
    if (counts[0] + counts[2] >= want_paths && counts[2] > 0 && Since(t0) - last_progress > 2) break;
    if (counts[0] != last_finished) {
      last_finished = counts[0];
      last_progress = Since(t0);
    } else if (Since(t0) - last_progress > 60) {
      std::fprintf(stderr, "attach stalls at %ld paths, %ld virtual disks\n", counts[0], counts[1]);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.attach_s = Since(t0);
  // The disk-id listing holds a disk once its vlun creation is done.
  for (const double waited_from = Since(t0);;) {
    const size_t listed = Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, VXIOC_ALL_ARRAYS).size();
    if (listed >= static_cast<size_t>(disks) || counts[2] > 0) break;
    if (Since(t0) - waited_from > vlun_wait_s) {
      std::fprintf(stderr, "vluns stall at %zu of %ld disks\n", listed, disks);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.vlun_s = Since(t0);
  r.finished = counts[0];
  r.vdisks = counts[1];
  r.parked = counts[2];
  r.heap = HeapInUse() - heap0;
  return r;
}

void ScaleHost::Stop() {
  if (!started_) return;
  started_ = false;
  UIA_CloseCtrlDevice();
  INTF_UTIL_MiscIoctlFini();
  // As khost's own stop: the clock runs fast (the driver lets its paths and disks go in steps of
  // 2 s of khost time), the SAN goes, then the modules are unloaded and khost stops.
  kh::clock_set_factor(100.0);
  LogCounter log(root_ + "/var/log/kmsg");
  log.skip_to_end();
  const auto t0 = Clock::now();
  sansim::san_clear();
  const double san_s = Since(t0);
  // Commands sent over paths whose device is already gone, while the SAN goes (the driver has
  // not been told yet) and while the driver lets go of its paths (it should no longer probe them).
  std::vector<long> dying_san(1, 0), dying_modules(1, 0);
  log.poll({"queue dying"}, &dying_san);
  kh::host_stop();
  log.poll({"queue dying"}, &dying_modules);
  std::fprintf(stderr,
               "stop: SAN %.3f s, modules and khost %.3f s; commands that met a dying queue: %ld while the SAN "
               "went, %ld while the modules went\n",
               san_s, Since(t0) - san_s, dying_san[0], dying_modules[0]);
  kh::clock_set_factor(1.0);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace scalebench
