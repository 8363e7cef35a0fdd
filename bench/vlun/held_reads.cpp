// Reads of a healthy vlun while another holds many requests. The held requests are asynchronous
// direct reads (the kernel's AIO calls, FUSE background requests) of the held vlun's data file,
// sent from this process (on a thread: past the file's allowance the submission waits in the
// kernel); fio then reads the healthy vlun's file as it did with nothing held. Then khost's memory
// (this process's resident set) with 2048 held 1 MiB writes, sent from one 3 MiB buffer to the
// same two places (so that the SAN's own data does not grow), and after their hold has ended.
#include "held_reads.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "khost/vdev.h"
#include "sansim/san.h"

namespace vxbench {
namespace {

// Held reads: VX_BENCH_HELD (default 16384, sixteen times a file's allowance; every process's
// contexts share the machine's fs.aio-max-nr).
int held_count() {
  const char* e = std::getenv("VX_BENCH_HELD");
  const int n = e ? std::atoi(e) : 16384;
  return n > 0 ? n : 16384;
}
constexpr size_t kBlock = 4096;
constexpr int kHeldWrites = 2048;
constexpr size_t kWriteSize = 1 << 20;
// What khost takes off one connection before the kernel keeps the rest (a file's allowance).
constexpr size_t kAllowance = 1024;

double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

int process_threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

struct Shape {
  const char* engine;
  int depth;
};

struct Measure {
  double iops = 0, mean_us = 0, p99_us = 0;
};

Measure fio_reads(const RunFn& run, const std::string& file, const Shape& s) {
  const std::string out = run({"fio", "--name=held", "--filename=" + file, "--rw=randread", "--bs=4k", "--size=256M",
                               "--direct=1", "--ioengine=" + std::string(s.engine),
                               "--iodepth=" + std::to_string(s.depth), "--time_based", "--runtime=3",
                               "--output-format=json"});
  const auto j = nlohmann::json::parse(out, nullptr, false);
  Measure m;
  if (out.empty() || j.is_discarded()) return m;
  const auto& r = j["jobs"][0]["read"];
  m.iops = r["iops"].get<double>();
  m.mean_us = r["lat_ns"]["mean"].get<double>() / 1000.0;
  m.p99_us = r["clat_ns"]["percentile"]["99.000000"].get<double>() / 1000.0;
  return m;
}

// The held requests: submitted at once from a thread of their own, reaped when they end. Reads
// of a block each at their own place, or writes of `size` bytes from one buffer to two places.
class HeldReads {
 public:
  HeldReads(const std::string& file, int n, bool write = false, size_t size = kBlock) : n_(n) {
    fd_ = ::open(file.c_str(), (write ? O_RDWR : O_RDONLY) | O_DIRECT);
    ok_ = fd_ >= 0 && syscall(SYS_io_setup, n_, &ctx_) == 0;
    const size_t bytes = write ? 3 * size : kBlock * static_cast<size_t>(n_);
    buf_ = static_cast<char*>(std::aligned_alloc(kBlock, bytes));
    std::memset(buf_, 'w', bytes);
    cbs_.resize(static_cast<size_t>(n_));
    for (int i = 0; i < n_; ++i) {
      iocb& cb = cbs_[i];
      cb.aio_fildes = static_cast<uint32_t>(fd_);
      cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
      cb.aio_buf = reinterpret_cast<uint64_t>(write ? buf_ + (i % 2) * size : buf_ + i * kBlock);
      cb.aio_nbytes = size;
      cb.aio_offset = static_cast<int64_t>(write ? (i % 2) * size : i * kBlock);
      ptrs_.push_back(&cb);
    }
  }
  ~HeldReads() {
    if (submitter_.joinable()) submitter_.join();
    if (ok_) syscall(SYS_io_destroy, ctx_);
    if (fd_ >= 0) ::close(fd_);
    std::free(buf_);
  }
  bool submit() {
    if (!ok_) return false;
    submitter_ = std::thread([this] { taken_ = syscall(SYS_io_submit, ctx_, long(n_), ptrs_.data()); });
    return true;
  }
  // Waits up to `seconds` for the rest to end; how many have ended.
  int reap(int seconds) {
    std::vector<io_event> ev(static_cast<size_t>(n_));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (ended_ < n_ && std::chrono::steady_clock::now() < end) {
      timespec t{0, 100000000};
      const long n = syscall(SYS_io_getevents, ctx_, 1, long(n_), ev.data(), &t);
      if (n > 0) ended_ += int(n);
    }
    return ended_;
  }
  // Whether the submission returned having taken them all (after they ended).
  bool all_taken() {
    if (submitter_.joinable()) submitter_.join();
    return taken_ == n_;
  }

 private:
  int n_;
  int fd_ = -1;
  bool ok_ = false;
  aio_context_t ctx_ = 0;
  char* buf_ = nullptr;
  std::vector<iocb> cbs_;
  std::vector<iocb*> ptrs_;
  int ended_ = 0;
  std::thread submitter_;
  std::atomic<long> taken_{0};
};

// khost's memory with 2048 held 1 MiB writes on `held`, and after their hold ended.
void held_writes_memory(const std::string& root, const std::string& held, const std::string& lun) {
  std::printf("\nkhost's memory with %d held %zu KiB writes on %s (resident set of the process)\n",
              kHeldWrites, kWriteSize >> 10, held.c_str());
  const double before = rss_mb();
  std::string err;
  if (sansim::san_fault_set("lun", lun, {{"nvme_status", 0x082}}, &err) != 0) {
    std::printf("fault on %s: %s\n", lun.c_str(), err.c_str());
    return;
  }
  auto writes = std::make_unique<HeldReads>(root + "/vdev/" + held, kHeldWrites, true, kWriteSize);
  const bool submitted = writes->submit();
  // Held once khost's count stands still for a second.
  size_t last = SIZE_MAX;
  for (int i = 0; i < 120 && submitted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t now = kh::vdev_requests_in_service();
    if (now == last && now > 0) break;
    last = now;
  }
  const size_t in_khost = kh::vdev_requests_in_service();
  const double holding = rss_mb();
  sansim::san_fault_clear("lun", lun, &err);
  const int ended = writes->reap(300);
  const bool taken = ended == kHeldWrites && writes->all_taken();
  if (ended < kHeldWrites) (void)writes.release();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = rss_mb();
  std::printf("before %.0f MB | held: %.0f MB (+%.0f), %zu writes in khost | after the hold: %.0f MB (+%.0f); "
              "%d of %d ended%s\n",
              before, holding, holding - before, in_khost, after, after - before, ended, kHeldWrites,
              taken ? ", every one written" : "");
  std::fflush(stdout);
}

}  // namespace

void held_reads_table(const std::string& root, const std::string& held, const std::string& healthy,
                      const std::string& lun, const std::string& client, const RunFn& run) {
  const std::string healthy_file = root + "/vdev/" + healthy;
  const int kHeld = held_count();
  std::printf("\nFUSE reads of %s while %s holds %d requests (fio 4 KiB randread, direct, 3 s per run)\n",
              healthy.c_str(), held.c_str(), kHeld);
  // The hold must outlast the runs: an hour.
  if (run({client, "setcfg", "iosuspensiontime", "3600"}) != "1024\n") {
    std::printf("iosuspensiontime could not be set: left out\n");
    return;
  }
  const Shape shapes[] = {{"psync", 1}, {"libaio", 32}};
  Measure free_runs[2];
  for (int i = 0; i < 2; ++i) free_runs[i] = fio_reads(run, healthy_file, shapes[i]);
  const int threads_free = process_threads();

  std::string err;
  if (sansim::san_fault_set("lun", lun, {{"nvme_status", 0x082}}, &err) != 0) {
    std::printf("fault on %s: %s\n", lun.c_str(), err.c_str());
    return;
  }
  auto reads = std::make_unique<HeldReads>(root + "/vdev/" + held, kHeld);
  const bool submitted = reads->submit();
  bool all_held = false;
  // khost has as many as the file's allowance lets through; the kernel keeps the rest.
  for (int i = 0; i < 6000 && submitted && !all_held; ++i) {
    all_held = kh::vdev_requests_in_service() >= std::min(size_t(kHeld), kAllowance);
    if (!all_held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int threads_held = process_threads();
  Measure held_runs[2];
  if (all_held)
    for (int i = 0; i < 2; ++i) held_runs[i] = fio_reads(run, healthy_file, shapes[i]);
  const size_t still = kh::vdev_requests_in_service();
  sansim::san_fault_clear("lun", lun, &err);
  const int ended = reads->reap(120);
  // Reads that never ended keep their context: its end would wait for them.
  if (ended < kHeld) (void)reads.release();
  if (!all_held) {
    std::printf("the %d reads were not all held (submitted: %s, in service: %zu): left out\n", kHeld,
                submitted ? "yes" : "no", kh::vdev_requests_in_service());
    return;
  }
  std::printf("%-7s %3s | %10s %8s %8s | %10s %8s %8s | %8s %8s\n", "engine", "qd", "free IOPS", "mean us",
              "p99 us", "held IOPS", "mean us", "p99 us", "mean x", "p99 x");
  for (int i = 0; i < 2; ++i) {
    const Measure& f = free_runs[i];
    const Measure& h = held_runs[i];
    std::printf("%-7s %3d | %10.0f %8.1f %8.1f | %10.0f %8.1f %8.1f | %8.3f %8.3f\n", shapes[i].engine,
                shapes[i].depth, f.iops, f.mean_us, f.p99_us, h.iops, h.mean_us, h.p99_us,
                f.mean_us > 0 ? h.mean_us / f.mean_us : 0.0, f.p99_us > 0 ? h.p99_us / f.p99_us : 0.0);
  }
  std::printf("held through the runs: %zu requests in the server; threads %d with nothing held, %d with %d held; "
              "%d of the held reads ended once the paths came back\n",
              still, threads_free, threads_held, kHeld, ended);
  std::fflush(stdout);
  held_writes_memory(root, held, lun);
}

}  // namespace vxbench
