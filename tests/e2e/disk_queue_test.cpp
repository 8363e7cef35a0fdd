// Each data file is a queue of its own, end to end: every command of varnexa's LUN fails on every
// path, so the driver holds what is sent to it. With the allowance of each file's connection
// lowered (vdev_set_limits), more asynchronous reads are sent to varnexa than its allowance: the
// kernel keeps the rest on varnexa's connection, and an asynchronous read of varnexb answers at
// once. With the bytes a connection may hold lowered, asynchronous writes past the bound are not
// taken off varnexa's connection (they wait, none fails) and all of them complete with their data
// once a path works again.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/clock.h"
#include "khost/vdev.h"
#include "sansim/san.h"

namespace e2etest {
// The file's own names, apart from those of the test program's other files compiled with it.
namespace diskqueue {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr int kHoldS = 60;  // "iosuspensiontime": no hold ends while the test runs

uint8_t Pattern(uint64_t at, size_t i) { return static_cast<uint8_t>(at * 13 + i * 5 + 3); }

// Asynchronous direct reads or writes of `size` bytes each, through the kernel's AIO calls.
class Aio {
 public:
  Aio(int n, size_t size) : size_(size), cbs_(n), bufs_(n), results_(n, 1) {
    ok_ = syscall(SYS_io_setup, n, &ctx_) == 0;
    if (!ok_) refusal_ = std::string("io_setup: ") + std::strerror(errno);
    for (auto& b : bufs_) b.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, size_)));
  }
  ~Aio() {
    if (ok_) syscall(SYS_io_destroy, ctx_);  // waits for what is still in flight
  }
  bool ok() const { return ok_; }
  const std::string& refusal() const { return refusal_; }
  // Entry i: a read or a write (its bytes a pattern of its offset) at byte `at` of fd.
  void Set(int i, int fd, bool write, uint64_t at) {
    iocb& cb = cbs_[i];
    cb = iocb{};
    cb.aio_data = static_cast<uint64_t>(i);
    cb.aio_fildes = static_cast<uint32_t>(fd);
    cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
    cb.aio_buf = reinterpret_cast<uint64_t>(bufs_[i].get());
    cb.aio_nbytes = size_;
    cb.aio_offset = static_cast<int64_t>(at);
    results_[i] = 1;
    if (write)
      for (size_t k = 0; k < size_; ++k) bufs_[i].get()[k] = Pattern(at, k);
  }
  // Sends them all (the call waits while the file's connection has no room); how many it took.
  long Submit() {
    std::vector<iocb*> p;
    for (auto& cb : cbs_) p.push_back(&cb);
    return ok_ ? syscall(SYS_io_submit, ctx_, static_cast<long>(p.size()), p.data()) : -1;
  }
  // Collects what ended, without waiting; how many have ended.
  int Reap() {
    std::vector<io_event> ev(cbs_.size());
    timespec none{};
    const long n = ok_ ? syscall(SYS_io_getevents, ctx_, 0, static_cast<long>(ev.size()), ev.data(), &none) : 0;
    for (long k = 0; k < n; ++k) results_[ev[k].data] = ev[k].res;
    ended_ += n > 0 ? static_cast<int>(n) : 0;
    return ended_;
  }
  int64_t Result(int i) const { return results_[i]; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  size_t size_;
  aio_context_t ctx_ = 0;
  bool ok_ = false;
  std::string refusal_;
  std::vector<iocb> cbs_;
  std::vector<std::unique_ptr<uint8_t, Free>> bufs_;
  std::vector<int64_t> results_;
  int ended_ = 0;
};

class DiskQueue : public E2eRoad {
 protected:
  // Serves the files with the allowance and bound given, once each of the first two vluns' files
  // is a mount of its own, and opens them.
  void Serve(unsigned allowance, size_t held_bytes) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    ASSERT_GE(vluns_.size(), 2u);
    kh::vdev_set_limits(allowance, held_bytes);
    limited_ = true;
    if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    served_ = true;
    struct stat folder{};
    ASSERT_EQ(stat((root_ + "/vdev").c_str(), &folder), 0);
    for (int v = 0; v < 2; ++v) {
      const std::string file = root_ + "/vdev/" + vluns_[v];
      struct stat st{};
      const bool own = WaitFor([&] { return stat(file.c_str(), &st) == 0 && st.st_dev != folder.st_dev; }, 60s);
      ASSERT_TRUE(own) << file << " is not a mount of its own";
      fds_[v] = open(file.c_str(), O_RDWR | O_DIRECT);
      ASSERT_GE(fds_[v], 0) << file << ": " << std::strerror(errno);
    }
    ASSERT_EQ(Client({"setcfg", "iosuspensiontime", std::to_string(kHoldS)}), "1024");
    const uint32_t lun = VlunLun(vluns_[0]);
    ASSERT_NE(lun, UINT32_MAX);
    lun_ = LunDevices(lun).at(0).array + ":" + std::to_string(lun);
    // The clock moves by steps only: no hold ends while the test looks.
    kh::clock_set_factor(0);
  }
  void TearDown() override {
    // Whatever happened, what is held ends: the fault goes and the clock runs; a stop of the
    // FUSE server ends what would still wait.
    std::string err;
    if (faulted_) sansim::san_fault_clear("lun", lun_, &err);
    kh::clock_set_factor(50.0);
    for (int i = 0; i < 600 && submitted_.load() == 0 && helper_.joinable(); ++i) std::this_thread::sleep_for(100ms);
    if (served_) kh::vdev_serve_stop();
    if (limited_) kh::vdev_set_limits(0, 0);
    if (helper_.joinable()) helper_.join();
    held_.reset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    E2eRoad::TearDown();
  }

  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return done();
  }
  // Polls `done`; while it does not hold, steps khost's clock by `step` after each 100 ms of
  // real time, at most `steps` times.
  static bool StepUntil(const std::function<bool()>& done, uint64_t step, int steps) {
    for (int i = 0; i <= steps; ++i) {
      if (WaitFor(done, 100ms)) return true;
      if (i < steps) kh::clock_step_ns(step);
    }
    return done();
  }
  void Fault(bool on) {
    std::string err;
    if (on)
      ASSERT_EQ(sansim::san_fault_set("lun", lun_, {{"nvme_status", 0x082}}, &err), 0) << err;
    else
      ASSERT_EQ(sansim::san_fault_clear("lun", lun_, &err), 0) << err;
    faulted_ = on;
  }
  // Sends n requests of `size` bytes to varnexa from a thread of its own (the submission waits
  // while varnexa's connection has no room), request i at byte i * size.
  void SendHeld(int n, size_t size, bool write) {
    held_ = std::make_unique<Aio>(n, size);
    ASSERT_TRUE(held_->ok()) << held_->refusal();
    for (int i = 0; i < n; ++i) held_->Set(i, fds_[0], write, static_cast<uint64_t>(i) * size);
    helper_ = std::thread([this, n] { submitted_ = held_->Submit() == n ? 1 : -1; });
  }
  // Lets the held requests go (a path works again) and waits until every one has ended.
  void Release(int n) {
    ASSERT_NO_FATAL_FAILURE(Fault(false));
    ASSERT_TRUE(StepUntil([&] { return submitted_.load() != 0 && held_->Reap() == n; }, kSecond / 2, 60))
        << held_->Reap() << " of " << n << " held requests ended after the fault went";
    helper_.join();
    EXPECT_EQ(submitted_.load(), 1) << "not every held request was taken by io_submit";
  }

  bool served_ = false, limited_ = false, faulted_ = false;
  std::string lun_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<Aio> held_;
  std::thread helper_;
  std::atomic<int> submitted_{0};
};

TEST_F(DiskQueue, HeldRequestsPastTheirFilesAllowanceLeaveAnotherFileAnswering) {
  constexpr unsigned kAllowance = 16;
  constexpr int kHeld = 4 * kAllowance;
  ASSERT_NO_FATAL_FAILURE(Serve(kAllowance, 0));
  ASSERT_NO_FATAL_FAILURE(Fault(true));
  ASSERT_NO_FATAL_FAILURE(SendHeld(kHeld, 4096, false));
  ASSERT_TRUE(StepUntil([&] { return kh::vdev_requests_in_service() >= kAllowance && LogCount("start IO holdon") >= 1; },
                        kSecond / 10, 150))
      << kh::vdev_requests_in_service() << " requests in khost's server, " << LogCount("start IO holdon") << " holds";
  // The kernel keeps the rest on varnexa's connection.
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(kh::vdev_requests_in_service(), size_t(kAllowance)) << "more of varnexa's asynchronous reads reached "
                                                                    "khost than its connection's allowance";
  EXPECT_EQ(held_->Reap(), 0);

  // varnexb's asynchronous read answers, whatever varnexa holds.
  Aio other(1, 4096);
  ASSERT_TRUE(other.ok()) << other.refusal();
  other.Set(0, fds_[1], false, 0);
  std::atomic<long> taken{0};
  std::thread submit([&] { taken = other.Submit(); });
  const bool answered = WaitFor([&] { return taken.load() != 0 && other.Reap() == 1; }, 5s);
  EXPECT_TRUE(answered) << "an asynchronous read of " << vluns_[1] << " did not answer within 5 s while "
                        << vluns_[0] << " held " << kHeld << " asynchronous reads (io_submit "
                        << (taken.load() ? "returned" : "still waiting") << ")";
  if (answered) {
    EXPECT_EQ(other.Result(0), 4096);
  }

  ASSERT_NO_FATAL_FAILURE(Release(kHeld));
  submit.join();
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(held_->Result(i), 4096) << "held read " << i;
}

TEST_F(DiskQueue, HeldWritesPastTheMemoryBoundWaitAndCompleteWithTheirData) {
  constexpr size_t kSize = 256 * 1024;
  constexpr size_t kBound = 2 << 20;  // 8 writes
  constexpr int kWrites = 96;         // far more than the bound and khost's workers
  ASSERT_NO_FATAL_FAILURE(Serve(2 * kWrites, kBound));
  ASSERT_NO_FATAL_FAILURE(Fault(true));
  ASSERT_NO_FATAL_FAILURE(SendHeld(kWrites, kSize, true));
  ASSERT_TRUE(StepUntil([&] { return kh::vdev_requests_in_service() >= kBound / kSize && LogCount("start IO holdon") >= 1; },
                        kSecond / 10, 150))
      << kh::vdev_requests_in_service() << " requests in khost's server";
  std::this_thread::sleep_for(300ms);
  // Past the bound khost takes no more: the workers reading at that moment took a few more at most.
  EXPECT_LT(kh::vdev_requests_in_service(), size_t(kWrites / 2))
      << "held writes were taken off varnexa's connection past the bound of " << kBound << " bytes";
  EXPECT_EQ(held_->Reap(), 0) << "a held write ended (failed) instead of waiting";

  ASSERT_NO_FATAL_FAILURE(Release(kWrites));
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(held_->Result(i), static_cast<int64_t>(kSize)) << "held write " << i;
  // Each write's bytes are on the disk.
  std::unique_ptr<uint8_t, void (*)(void*)> back(static_cast<uint8_t*>(std::aligned_alloc(4096, kSize)), std::free);
  for (int i = 0; i < kWrites; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * kSize;
    ASSERT_EQ(pread(fds_[0], back.get(), kSize, static_cast<off_t>(at)), static_cast<ssize_t>(kSize)) << "write " << i;
    size_t bad = 0;
    for (size_t k = 0; k < kSize; ++k) bad += back.get()[k] != Pattern(at, k);
    EXPECT_EQ(bad, 0u) << "bytes of write " << i << " not as written";
  }
}

}  // namespace
}  // namespace diskqueue
}  // namespace e2etest
