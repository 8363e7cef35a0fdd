// Writers that keep sending past the end of a vlun's hold, end to end through the data files:
// every command of varnexa's LUN fails on every path while a plain writer and an asynchronous one
// write to it and two other vluns read and write. The disk holds for "iosuspensiontime" (5 s of
// khost's clock, stepped); after its end every request fails at once, then the LUN goes (unmapped,
// its devices detached as the device monitor detaches them) and the vlun is being removed while
// its file is still open, the writers going on throughout. Every request of varnexa that fails
// ends with EIO (held ones and those sent afterwards alike), khost stays up, the other vluns
// answer throughout; once the writers close the file the vlun leaves vdev/, and it comes back
// when its LUN does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_road.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/vdev.h"
#include "sansim/san.h"

namespace e2etest {
// The file's own names, apart from those of the test program's other files compiled with it.
namespace holdend {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr size_t kBlock = 4096;
constexpr uint64_t kSpan = 4096;  // blocks the writers cycle over
constexpr int kAioDepth = 32;
constexpr int kHoldS = 5;  // "iosuspensiontime"
// Requests each writer must have seen fail after the hold ended.
constexpr uint64_t kPastTheEnd = 200;

struct FreeBuf {
  void operator()(void* p) const { std::free(p); }
};
using Buf = std::unique_ptr<uint8_t, FreeBuf>;
Buf Aligned(uint8_t fill) {
  Buf b(static_cast<uint8_t*>(std::aligned_alloc(kBlock, kBlock)));
  std::memset(b.get(), fill, kBlock);
  return b;
}

// How a writer's requests ended: written whole, or the error each gave.
struct Tally {
  std::atomic<uint64_t> ok{0};
  std::array<std::atomic<uint64_t>, 256> err{};
  void Add(int64_t res) {
    if (res == static_cast<int64_t>(kBlock))
      ok.fetch_add(1);
    else
      err[res < 0 && -res < 256 ? -res : 0].fetch_add(1);  // a short write counts at 0
  }
  uint64_t Failed() const {
    uint64_t n = 0;
    for (const auto& e : err) n += e.load();
    return n;
  }
  // The errors other than EIO, as "errno xN" words.
  std::string Others() const {
    std::string s;
    for (size_t i = 0; i < err.size(); ++i)
      if (i != EIO && err[i].load() != 0) s += " errno " + std::to_string(i) + " x" + std::to_string(err[i].load());
    return s;
  }
};

// A crash of this process while one of its threads waits on a request to its own FUSE server
// would hang for good (the dump waits for that thread, the request for the dying server): the
// handler aborts the connection first, so that a crash fails the test at once.
char g_abortPath[96];
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

void AbortOwnConnection(int sig) {
  const int fd = open(g_abortPath, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!write(fd, "1", 1);
    close(fd);
  }
  raise(sig);  // the handler was reset: the default action now
}

class HoldEnd : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    ASSERT_GE(vluns_.size(), 3u);
    if (kh::vdev_serve_start() != 0) GTEST_SKIP() << "FUSE mount refused";
    served_ = true;
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/vdev").c_str(), &st), 0);
    std::snprintf(g_abortPath, sizeof(g_abortPath), "/sys/fs/fuse/connections/%u/abort", minor(st.st_dev));
    struct sigaction sa {};
    sa.sa_handler = AbortOwnConnection;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < std::size(kFatal); ++i) sigaction(kFatal[i], &sa, &saved_[i]);
    for (int v = 0; v < 3; ++v) {
      ASSERT_TRUE(WaitFor([&] { return access(File(v).c_str(), F_OK) == 0; })) << File(v);
      fds_[v] = open(File(v).c_str(), O_RDWR | O_DIRECT);
      ASSERT_GE(fds_[v], 0) << File(v) << ": " << std::strerror(errno);
    }
    ASSERT_EQ(Client({"setcfg", "iosuspensiontime", std::to_string(kHoldS)}), "1024");
    lun_ = VlunLun(vluns_[0]);
    ASSERT_NE(lun_, UINT32_MAX);
    // The clock moves by steps only: the hold lasts its time on khost's clock however slowly this
    // machine runs.
    kh::clock_set_factor(0);
  }
  void TearDown() override {
    // Whatever happened, a writer's held request ends: the fault goes and the clock runs.
    stop_ = true;
    std::string err;
    if (faulted_) sansim::san_fault_clear("lun", Lun(), &err);
    if (unmapped_) sansim::san_lun_map(Lun(), true, &err);
    kh::clock_set_factor(50.0);
    for (auto& t : threads_) t.join();
    for (int& fd : fds_)
      if (fd >= 0) close(fd);
    if (served_) {
      kh::vdev_serve_stop();
      for (size_t i = 0; i < std::size(kFatal); ++i) sigaction(kFatal[i], &saved_[i], nullptr);
    }
    E2eRoad::TearDown();
  }

  std::string File(int v) const { return root_ + "/vdev/" + vluns_[v]; }
  std::string Lun() const { return "array0:" + std::to_string(lun_); }

  // Waits (real time, the clock standing still) until `done` holds, at most a minute.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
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

  // A plain writer: one pwrite after the other until told to stop, whatever they answer.
  void PlainWriter(int fd, Tally* t) {
    threads_.emplace_back([this, fd, t] {
      Buf b = Aligned('p');
      for (uint64_t i = 0; !stop_; ++i)
        t->Add(pwrite(fd, b.get(), kBlock, static_cast<off_t>((i % kSpan) * kBlock)) < 0
                   ? -errno
                   : static_cast<int64_t>(kBlock));
    });
  }
  // An asynchronous writer: kAioDepth writes in flight, each sent again as soon as it ended.
  void AioWriter(int fd, Tally* t) {
    threads_.emplace_back([this, fd, t] {
      aio_context_t ctx = 0;
      if (syscall(SYS_io_setup, kAioDepth, &ctx) != 0) {
        t->Add(-errno);
        return;
      }
      std::vector<iocb> cbs(kAioDepth);
      Buf b = Aligned('a');
      uint64_t next = 0;
      auto send = [&](iocb* cb) {
        *cb = iocb{};
        cb->aio_fildes = static_cast<uint32_t>(fd);
        cb->aio_lio_opcode = IOCB_CMD_PWRITE;
        cb->aio_buf = reinterpret_cast<uint64_t>(b.get());
        cb->aio_nbytes = kBlock;
        cb->aio_offset = static_cast<int64_t>((next++ % kSpan) * kBlock);
        cb->aio_data = reinterpret_cast<uint64_t>(cb);
        if (syscall(SYS_io_submit, ctx, 1L, &cb) != 1) t->Add(-errno);
      };
      for (auto& cb : cbs) send(&cb);
      std::vector<io_event> ev(kAioDepth);
      while (!stop_) {
        timespec wait{0, 100000000};
        const long n = syscall(SYS_io_getevents, ctx, 1L, static_cast<long>(ev.size()), ev.data(), &wait);
        for (long k = 0; k < n; ++k) {
          t->Add(ev[k].res);
          send(reinterpret_cast<iocb*>(ev[k].data));
        }
      }
      syscall(SYS_io_destroy, ctx);  // waits for what is still in flight
    });
  }
  // Another vlun in use: a write and the read of it back, again and again.
  void Other(int v, Tally* t) {
    threads_.emplace_back([this, v, t] {
      Buf out = Aligned(static_cast<uint8_t>('0' + v)), in = Aligned(0);
      for (uint64_t i = 0; !stop_; ++i) {
        const off_t at = static_cast<off_t>((i % kSpan) * kBlock);
        out.get()[0] = static_cast<uint8_t>(i);
        const ssize_t w = pwrite(fds_[v], out.get(), kBlock, at);
        const ssize_t r = w == static_cast<ssize_t>(kBlock) ? pread(fds_[v], in.get(), kBlock, at) : w;
        t->Add(r < 0 ? -errno : std::memcmp(in.get(), out.get(), kBlock) == 0 ? r : 0);
      }
    });
  }

  bool served_ = false;
  struct sigaction saved_[std::size(kFatal)] {};
  bool faulted_ = false;
  bool unmapped_ = false;
  uint32_t lun_ = UINT32_MAX;
  int fds_[3] = {-1, -1, -1};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST_F(HoldEnd, WritersPastTheEndOfAHoldGetEioWhileOtherVlunsAnswerAndTheVlunComesBackWithItsLun) {
  Tally plain, aio, others[2];
  PlainWriter(fds_[0], &plain);
  AioWriter(fds_[0], &aio);
  Other(1, &others[0]);
  Other(2, &others[1]);
  ASSERT_TRUE(WaitFor([&] { return plain.ok > 20 && aio.ok > 20 && others[0].ok > 20 && others[1].ok > 20; }));
  auto ended = [&] { return plain.ok + plain.Failed() + aio.ok + aio.Failed(); };
  // The other vluns answered at least n more requests each since `since`.
  auto served = [&](const uint64_t (&since)[2], uint64_t n) {
    return others[0].ok >= since[0] + n && others[1].ok >= since[1] + n;
  };

  // Every command of the LUN fails on every path: the disk holds varnexa's writes while the
  // other vluns answer.
  std::string err;
  ASSERT_EQ(sansim::san_fault_set("lun", Lun(), {{"nvme_status", 0x082}}, &err), 0) << err;
  faulted_ = true;
  ASSERT_TRUE(StepUntil([&] { return LogCount("start IO holdon") > 0; }, kSecond / 10, 40));
  const uint64_t held = ended();
  const uint64_t atHold[2] = {others[0].ok, others[1].ok};
  ASSERT_TRUE(WaitFor([&] { return served(atHold, 50); }));
  EXPECT_LE(ended(), held + kAioDepth + 1) << "varnexa's writes were not held";

  // The hold's time passes with the paths still there, failed: every request fails at once, on
  // the command road (a work queue ends it while its dispatcher may still be on its way out).
  ASSERT_TRUE(StepUntil([&] { return plain.Failed() > 0 && aio.Failed() > 0; }, kSecond / 2, 4 * kHoldS))
      << LogCount("start IO holdon") << " holds";
  uint64_t failed[2] = {plain.Failed(), aio.Failed()};
  uint64_t since[2] = {others[0].ok, others[1].ok};
  ASSERT_TRUE(WaitFor([&] {
    return plain.Failed() >= failed[0] + kPastTheEnd && aio.Failed() >= failed[1] + kPastTheEnd && served(since, 50);
  })) << plain.Failed() - failed[0] << " and " << aio.Failed() - failed[1] << " failed after the hold";

  // The LUN goes: its devices leave the SAN and the device monitor's detach takes their paths.
  // The disk, out of its hold, goes at once, and its vlun's removal meets the open file and
  // waits for it; the writers keep sending meanwhile.
  const auto gone = LunDevices(lun_);
  ASSERT_FALSE(gone.empty());
  ASSERT_EQ(sansim::san_lun_map(Lun(), false, &err), 0) << err;
  unmapped_ = true;
  std::vector<std::string> detach = {"detachall"};
  for (const auto& d : gone) {
    const std::string dev = std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev));
    detach.push_back(dev);
    std::erase(attached_, dev);
  }
  ASSERT_EQ(Client(detach), "1024 " + std::to_string(gone.size()));
  ASSERT_TRUE(WaitLog("open count is not zore in detach vlun", 1));
  failed[0] = plain.Failed();
  failed[1] = aio.Failed();
  since[0] = others[0].ok;
  since[1] = others[1].ok;
  ASSERT_TRUE(WaitFor([&] {
    return plain.Failed() >= failed[0] + kPastTheEnd && aio.Failed() >= failed[1] + kPastTheEnd && served(since, 50);
  })) << plain.Failed() - failed[0] << " and " << aio.Failed() - failed[1] << " failed while the vlun went";
  stop_ = true;
  for (auto& t : threads_) t.join();
  threads_.clear();
  EXPECT_EQ(plain.Others(), "") << "plain writer";
  EXPECT_EQ(aio.Others(), "") << "asynchronous writer";
  EXPECT_GE(plain.err[EIO].load(), 2 * kPastTheEnd);
  EXPECT_GE(aio.err[EIO].load(), 2 * kPastTheEnd);
  for (int v = 0; v < 2; ++v) EXPECT_EQ(others[v].Failed(), 0u) << others[v].Others() << " on " << vluns_[v + 1];

  // The file closed, the vlun leaves vdev/ at the removal's next try.
  close(fds_[0]);
  fds_[0] = -1;
  const std::string removed = "Remove virtual disk: LUN name {array0_lun" + std::to_string(lun_) + "}";
  EXPECT_TRUE(StepUntil([&] { return LogCount(removed) > 0 && access(File(0).c_str(), F_OK) != 0; }, kSecond, 120))
      << vluns_[0] << " still presented";

  // The LUN returns: its new devices are attached and the vlun comes back with its file.
  ASSERT_EQ(sansim::san_fault_clear("lun", Lun(), &err), 0) << err;
  faulted_ = false;
  ASSERT_EQ(sansim::san_lun_map(Lun(), true, &err), 0) << err;
  unmapped_ = false;
  std::vector<std::string> attach = {"attachall"};
  for (const auto& d : LunDevices(lun_)) {
    attach.push_back(AttachText(d));
    attached_.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
  }
  ASSERT_EQ(Client(attach), "1024 " + std::to_string(attach.size() - 1));
  ASSERT_TRUE(StepUntil([&] { return access(File(0).c_str(), F_OK) == 0; }, kSecond / 10, 600))
      << vluns_[0] << " did not come back";
  fds_[0] = open(File(0).c_str(), O_RDWR | O_DIRECT);
  ASSERT_GE(fds_[0], 0) << std::strerror(errno);
  Buf out = Aligned('r'), in = Aligned(0);
  EXPECT_EQ(pwrite(fds_[0], out.get(), kBlock, 0), static_cast<ssize_t>(kBlock)) << std::strerror(errno);
  EXPECT_EQ(pread(fds_[0], in.get(), kBlock, 0), static_cast<ssize_t>(kBlock)) << std::strerror(errno);
  EXPECT_EQ(std::memcmp(in.get(), out.get(), kBlock), 0);
}

}  // namespace
}  // namespace holdend
}  // namespace e2etest
