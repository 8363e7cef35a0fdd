// A vlun holding its I/O keeps no thread of khost's FUSE server, end to end through the data
// files: every command of varnexa's LUN fails on every path, so the driver holds the reads sent
// to it (200 of them: preads from threads of their own and asynchronous reads, which the kernel
// sends as FUSE background requests). Meanwhile reads and writes of two other vluns answer while
// all 200 are still held, and khost's threads do not grow with the held reads. The held reads get
// their data once a path works again; held a second time, they get an I/O error once
// "iosuspensiontime" has passed on khost's clock.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/blk_mq.h"
#include "khost/clock.h"
#include "khost/vdev.h"
#include "sansim/san.h"

namespace e2etest {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr size_t kBlock = 4096;
constexpr int kThreadReads = 100;  // preads, each from a thread of its own
constexpr int kAsyncReads = 100;   // asynchronous reads: FUSE background requests
constexpr int kHeld = kThreadReads + kAsyncReads;
constexpr int kHoldS = 60;  // "iosuspensiontime"

int ProcessThreads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

uint8_t Pattern(uint64_t block, size_t i) { return static_cast<uint8_t>(block * 31 + i * 7 + 1); }

struct FreeBuf {
  void operator()(void* p) const { std::free(p); }
};
using Buf = std::unique_ptr<uint8_t, FreeBuf>;
Buf Aligned() { return Buf(static_cast<uint8_t*>(std::aligned_alloc(kBlock, kBlock))); }

// A number from /proc/sys/fs (the machine's asynchronous I/O events), -1 when unreadable.
long long FsCount(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/") + name);
  long long v = -1;
  return in >> v ? v : -1;
}

// Asynchronous direct I/O of one block each, through the kernel's AIO calls.
class Aio {
 public:
  // A context for n entries, asking for no more events than that: every process's contexts share
  // the machine's fs.aio-max-nr. While others hold them all, it asks again for a minute.
  explicit Aio(int n) : cbs_(n), bufs_(n), results_(n, 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (syscall(SYS_io_setup, n, &ctx_) == 0) {
        ok_ = true;
        break;
      }
      const int e = errno;
      const long long max = FsCount("aio-max-nr");
      const bool too_many = max >= 0 && n > max;
      if (e == EAGAIN && !too_many && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      refusal_ = "io_setup for " + std::to_string(n) + " asynchronous reads and writes refused (" + std::strerror(e) + ")";
      const std::string counts =
          "fs.aio-nr " + std::to_string(FsCount("aio-nr")) + " of fs.aio-max-nr " + std::to_string(max);
      if (too_many)
        refusal_ += ": the machine allows fewer events than that (" + counts + ")";
      else if (e == EAGAIN)
        refusal_ += ": the machine's asynchronous I/O events stayed used up by other processes for a minute (" +
                    counts + ")";
      break;
    }
    for (auto& b : bufs_) b = Aligned();
  }
  ~Aio() {
    if (ok_) syscall(SYS_io_destroy, ctx_);  // waits for what is still in flight
  }
  bool ok() const { return ok_; }
  // Why the context was not made.
  const std::string& refusal() const { return refusal_; }
  // Entry i: a read or write of block `block` of fd. Before Submit.
  void Set(int i, int fd, bool write, uint64_t block) {
    iocb& cb = cbs_[i];
    cb = iocb{};
    cb.aio_data = static_cast<uint64_t>(i);
    cb.aio_fildes = static_cast<uint32_t>(fd);
    cb.aio_lio_opcode = write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
    cb.aio_buf = reinterpret_cast<uint64_t>(bufs_[i].get());
    cb.aio_nbytes = kBlock;
    cb.aio_offset = static_cast<int64_t>(block * kBlock);
    results_[i] = 1;
    if (write)
      for (size_t k = 0; k < kBlock; ++k) bufs_[i].get()[k] = Pattern(block, k);
  }
  // Sends them all; true when every one was taken.
  bool Submit() {
    ended_ = 0;
    std::vector<iocb*> p;
    for (auto& cb : cbs_) p.push_back(&cb);
    return ok_ && syscall(SYS_io_submit, ctx_, static_cast<long>(p.size()), p.data()) == static_cast<long>(p.size());
  }
  // Collects the results of the entries that ended, without waiting; how many have ended.
  int Reap() {
    std::vector<io_event> ev(cbs_.size());
    timespec none{};
    const long n = ok_ ? syscall(SYS_io_getevents, ctx_, 0, static_cast<long>(ev.size()), ev.data(), &none) : 0;
    for (long k = 0; k < n; ++k) results_[ev[k].data] = ev[k].res;
    ended_ += n > 0 ? static_cast<int>(n) : 0;
    return ended_;
  }
  int64_t Result(int i) const { return results_[i]; }
  const uint8_t* Data(int i) const { return bufs_[i].get(); }

 private:
  aio_context_t ctx_ = 0;
  bool ok_ = false;
  std::string refusal_;
  std::vector<iocb> cbs_;
  std::vector<Buf> bufs_;
  std::vector<int64_t> results_;  // 1 until ended
  int ended_ = 0;
};

// Whether block `block` read into buf holds its pattern.
bool HoldsPattern(const uint8_t* buf, uint64_t block) {
  for (size_t k = 0; k < kBlock; ++k)
    if (buf[k] != Pattern(block, k)) return false;
  return true;
}

class HeldVlun : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    ASSERT_GE(vluns_.size(), 3u);
    if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    served_ = true;
    for (int v = 0; v < 3; ++v) {
      const std::string file = root_ + "/vdev/" + vluns_[v];
      for (int i = 0; i < 6000 && access(file.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(1ms);
      fds_[v] = open(file.c_str(), O_RDWR | O_DIRECT);
      ASSERT_GE(fds_[v], 0) << file << ": " << std::strerror(errno);
    }
    ASSERT_EQ(Client({"setcfg", "iosuspensiontime", std::to_string(kHoldS)}), "1024");
    const uint32_t lun = VlunLun(vluns_[0]);
    ASSERT_NE(lun, UINT32_MAX);
    lun_ = LunDevices(lun).at(0).array + ":" + std::to_string(lun);
    // The blocks the held reads read.
    kh::BlockDevice* v = Open(vluns_[0]);
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> blocks(kHeld * kBlock);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = Pattern(i / kBlock, i % kBlock);
    ASSERT_EQ(kh::blkdev_issue_rw(v, kh::REQ_OP_WRITE, 0, blocks.data(), blocks.size()), 0);
    Close(v);
    // The clock moves by steps only: a hold lasts its time on khost's clock however slowly this
    // machine runs.
    kh::clock_set_factor(0);
  }
  void TearDown() override {
    // Whatever happened, the held reads end: the fault goes and the clock runs; a stop of the
    // FUSE server ends what would still wait.
    std::string err;
    if (faulted_) sansim::san_fault_clear("lun", lun_, &err);
    kh::clock_set_factor(50.0);
    for (int i = 0; i < 600 && readers_done_.load() < static_cast<int>(readers_.size()); ++i)
      std::this_thread::sleep_for(100ms);
    if (served_) kh::vdev_serve_stop();
    for (auto& t : readers_) t.join();
    for (auto& t : helpers_) t.join();
    aio_.reset();
    others_aio_.reset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    E2eRoad::TearDown();
  }

  // Polls `done`; while it does not hold, steps khost's clock by `step` after each 100 ms of
  // real time, at most `steps` times.
  static bool StepUntil(const std::function<bool()>& done, uint64_t step, int steps) {
    for (int i = 0; i <= steps; ++i) {
      for (int k = 0; k < 20 && !done(); ++k) std::this_thread::sleep_for(5ms);
      if (done()) return true;
      if (i < steps) kh::clock_step_ns(step);
    }
    return done();
  }
  // Waits (real time, the clock standing still) until `done` holds, at most a minute.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(1ms);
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

  // Sends the 200 reads to varnexa: block i for read i. Returns once the asynchronous ones are
  // submitted (a failure when that did not happen within a minute). Their context is made first,
  // before anything is sent, and the one before goes first: one at a time is asked of the machine.
  void SendHeldReads() {
    aio_.reset();
    aio_ = std::make_unique<Aio>(kAsyncReads);
    ASSERT_TRUE(aio_->ok()) << aio_->refusal();
    readers_done_ = 0;
    thread_results_.assign(kThreadReads, 1);
    thread_data_.clear();
    for (int i = 0; i < kThreadReads; ++i) thread_data_.push_back(Aligned());
    for (int i = 0; i < kThreadReads; ++i) {
      readers_.emplace_back([this, i] {
        const ssize_t n = pread(fds_[0], thread_data_[i].get(), kBlock, static_cast<off_t>(i) * kBlock);
        thread_results_[i] = n < 0 ? -errno : n;
        readers_done_.fetch_add(1);
      });
    }
    for (int i = 0; i < kAsyncReads; ++i) aio_->Set(i, fds_[0], false, kThreadReads + i);
    // On a thread of its own: with the kernel's default limit of background requests, the
    // submission itself would wait for the hold.
    submitted_ = 0;
    std::thread submit([this] { submitted_ = aio_->Submit() ? 1 : -1; });
    const bool ok = WaitFor([&] { return submitted_.load() != 0; });
    if (ok)
      submit.join();
    else
      helpers_.push_back(std::move(submit));
    ASSERT_TRUE(ok && submitted_.load() == 1) << "the asynchronous reads were not taken";
  }
  int HeldEnded() { return readers_done_.load() + aio_->Reap(); }
  // The reads are in khost's server and the driver holds them.
  bool AllHeld(int holds) {
    return StepUntil([&] { return kh::vdev_requests_in_service() >= size_t(kHeld) &&
                                  LogCount("start IO holdon") >= holds; },
                     kSecond / 10, 150);
  }
  void JoinReaders() {
    for (auto& t : readers_) t.join();
    readers_.clear();
  }

  bool served_ = false;
  bool faulted_ = false;
  std::string lun_;
  int fds_[3] = {-1, -1, -1};
  std::vector<std::thread> readers_, helpers_;
  std::atomic<int> readers_done_{0};
  std::atomic<int> submitted_{0};
  std::atomic<bool> others_done_{false};
  std::atomic<int> others_ok_{0};
  std::vector<int64_t> thread_results_;
  std::vector<Buf> thread_data_;
  std::unique_ptr<Aio> aio_;
  std::unique_ptr<Aio> others_aio_;
};

TEST_F(HeldVlun, HeldReadsKeepNoThreadAndEndWithTheirHold) {
  // Each file used once first: every thread of the server exists before they are counted.
  for (int v = 0; v < 3; ++v) {
    Buf b = Aligned();
    ASSERT_EQ(pread(fds_[v], b.get(), kBlock, 0), static_cast<ssize_t>(kBlock)) << vluns_[v];
  }
  const int threads_before = ProcessThreads();

  // Round 1: held, then a path works again.
  ASSERT_NO_FATAL_FAILURE(Fault(true));
  ASSERT_NO_FATAL_FAILURE(SendHeldReads());
  ASSERT_TRUE(AllHeld(1)) << kh::vdev_requests_in_service() << " requests in the server, "
                          << LogCount("start IO holdon") << " holds";
  EXPECT_EQ(HeldEnded(), 0);
  const int threads_held = ProcessThreads();

  // The other vluns answer reads and writes, synchronous and asynchronous, while all 200 are held.
  others_aio_ = std::make_unique<Aio>(2);  // for each of them in turn
  ASSERT_TRUE(others_aio_->ok()) << others_aio_->refusal();
  std::thread others([this] {
    for (int v = 1; v < 3; ++v) {
      const uint64_t block = 1000 + static_cast<uint64_t>(v);
      Buf out = Aligned(), in = Aligned();
      for (size_t k = 0; k < kBlock; ++k) out.get()[k] = Pattern(block, k);
      if (pwrite(fds_[v], out.get(), kBlock, static_cast<off_t>(block * kBlock)) == static_cast<ssize_t>(kBlock) &&
          pread(fds_[v], in.get(), kBlock, static_cast<off_t>(block * kBlock)) == static_cast<ssize_t>(kBlock) &&
          HoldsPattern(in.get(), block))
        others_ok_.fetch_add(1);
      Aio& aio = *others_aio_;
      aio.Set(0, fds_[v], true, block + 10);
      aio.Set(1, fds_[v], false, block);
      if (!aio.Submit()) break;
      for (int i = 0; i < 60000 && aio.Reap() < 2; ++i) std::this_thread::sleep_for(1ms);
      if (aio.Reap() < 2) break;  // still in flight: its entries are not reused
      if (aio.Result(0) == static_cast<int64_t>(kBlock) && aio.Result(1) == static_cast<int64_t>(kBlock) &&
          HoldsPattern(aio.Data(1), block))
        others_ok_.fetch_add(1);
    }
    others_done_ = true;
  });
  const bool answered = WaitFor([&] { return others_done_.load(); });
  EXPECT_TRUE(answered) << "the other vluns did not answer while varnexa held its reads";
  EXPECT_EQ(HeldEnded(), 0) << "held reads ended while the other vluns were used";
  if (answered) {
    others.join();
  } else {
    helpers_.push_back(std::move(others));
  }
  EXPECT_EQ(others_ok_.load(), 4);
  // The threads that appeared are the readers' (and khost's completion threads, made once).
  EXPECT_LT(threads_held - threads_before - kThreadReads, 32)
      << threads_before << " threads before, " << threads_held << " with " << kHeld << " reads held";

  ASSERT_NO_FATAL_FAILURE(Fault(false));
  // The probes find the paths working again within the hold's time (at most 15 s of it went by).
  ASSERT_TRUE(StepUntil([&] { return HeldEnded() == kHeld; }, kSecond / 2, 60))
      << HeldEnded() << " of " << kHeld << " held reads ended after the fault went";
  JoinReaders();
  for (int i = 0; i < kThreadReads; ++i) {
    EXPECT_EQ(thread_results_[i], static_cast<int64_t>(kBlock)) << "read " << i;
    EXPECT_TRUE(HoldsPattern(thread_data_[i].get(), i)) << "read " << i;
  }
  for (int i = 0; i < kAsyncReads; ++i) {
    EXPECT_EQ(aio_->Result(i), static_cast<int64_t>(kBlock)) << "asynchronous read " << i;
    EXPECT_TRUE(HoldsPattern(aio_->Data(i), kThreadReads + i)) << "asynchronous read " << i;
  }

  // Round 2: held again until the hold's time has passed: the reads fail.
  ASSERT_NO_FATAL_FAILURE(Fault(true));
  ASSERT_NO_FATAL_FAILURE(SendHeldReads());
  ASSERT_TRUE(AllHeld(2)) << kh::vdev_requests_in_service() << " requests in the server";
  EXPECT_EQ(HeldEnded(), 0);
  ASSERT_TRUE(StepUntil([&] { return HeldEnded() == kHeld; }, kSecond, kHoldS + 20))
      << HeldEnded() << " of " << kHeld << " held reads ended";
  JoinReaders();
  for (int i = 0; i < kThreadReads; ++i) EXPECT_EQ(thread_results_[i], -EIO) << "read " << i;
  for (int i = 0; i < kAsyncReads; ++i) EXPECT_EQ(aio_->Result(i), -EIO) << "asynchronous read " << i;
  ASSERT_NO_FATAL_FAILURE(Fault(false));
}

}  // namespace
}  // namespace e2etest
