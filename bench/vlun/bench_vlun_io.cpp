// The multipath I/O road measured against the same simulated device reached directly, side by
// side in one run, on khost with the default SAN, both modules loaded and every device attached:
//   1. in-process: 4 KiB random reads and writes, 1 and 8 submitting threads, queue depth 1 and 32
//      each, on the vlun varnexa and on nvme0n1 (one of its paths): IOPS, mean and p99 latency,
//      and the ratio vlun / direct, the median of alternating rounds, with the load average and
//      the CPU time per I/O of each road; beside them a bare stacked disk over nvme0n1
//      (bare_stack.h) and its ratio to direct, the ceiling of any stacked disk here. The
//      in-memory SAN answers inside queue_rq and khost then completes the request on the
//      submitter before its submission returns (a soft interrupt on the processor that rang the
//      doorbell), so at depth 32 a submitter rarely has more than one request in flight;
//   2. FUSE: fio 4 KiB randread and randwrite (psync and libaio, 1 and 8 jobs at QD1, 1 job at
//      QD32, O_DIRECT) on <root>/vdev/varnexa and <root>/vdev/nvme0n1, and on a plain FUSE
//      passthrough file named by VX_BENCH_PASSTHROUGH (skipped without FUSE or fio);
//   3. FUSE reads of varnexb while varnexa holds 1000 requests (every path of its LUN failing),
//      beside the same reads with nothing held (held_reads.h);
//   4. failover at khost's real clock speed: a link carrying the I/O goes down (the SAN fails its
//      commands at once); the time until the first I/O sent after that completes on another
//      path (on the wall clock, and without the writers' own waits for a CPU), and the I/O
//      errors the submitters saw.
// Usage: bench_vlun_io [seconds per in-process run, default 1] [rounds, default 5]
// VX_BENCH_ONLY=serve serves the vdev files alone, prints their folder and waits for stdin to
// close, so that fio and a profiler can be run on them by hand.
// Exits 2 when a run was too short to mean anything (fewer than kMinIos I/Os or kMinSeconds).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "bare_stack.h"
#include "held_reads.h"
#include "sansim/san.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSpan = 256ull << 20;  // offsets within the first 256 MiB
constexpr size_t kMinIos = 2000;
constexpr double kMinSeconds = 0.2;
bool g_too_short = false;

// The 1-minute load average, for the table.
double load1() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// CPU time of the whole process (every khost thread), in seconds.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs a program; its standard output, or "" when it did not exit 0.
std::string run(const std::vector<std::string>& args, const std::string& root) {
  std::vector<std::string> env = {"VARNEX_ROOT=" + root};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VARNEX_ROOT=", 12) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out.clear();
  }
  close(fds[0]);
  return out;
}

kh::BlockDevice* open_disk(const std::string& name) {
  int err = 0;
  return kh::blkdev_get_by_dev(kh::name_to_dev_t(name.c_str()), kh::FMODE_READ | kh::FMODE_WRITE, nullptr,
                               &err);
}

struct Result {
  double iops = 0, mean_us = 0, p99_us = 0, cpu_us = 0;
  uint64_t errors = 0;
};

int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// One of a submitter's `depth` request slots: free, or in flight since t0.
struct Slot {
  alignas(64) std::atomic<uint32_t> busy{0};
  int64_t t0 = 0;
  uint32_t lat_ns = 0;
  kh::blk_status_t status = kh::BLK_STS_OK;
  std::atomic<uint32_t>* done = nullptr;  // the submitter's completion count
  alignas(4096) uint8_t buf[4096];
};

void slot_end(kh::Request* rq, kh::blk_status_t status) {
  auto* s = static_cast<Slot*>(rq->end_io_data);
  s->lat_ns = static_cast<uint32_t>(now_ns() - s->t0);
  s->status = status;
  kh::blk_put_request(rq);
  std::atomic<uint32_t>* done = s->done;
  s->busy.store(0, std::memory_order_release);
  done->fetch_add(1, std::memory_order_release);
  done->notify_one();
}

// Sends one 4 KiB request from the slot without waiting; false when no request was sent.
bool slot_send(kh::BlockDevice* dev, unsigned op, uint64_t sector, Slot* s) {
  kh::RequestQueue* q = dev->bd_queue;
  int err = 0;
  kh::Request* rq = kh::blk_get_request(q, op, 0, &err);
  if (!rq) return false;
  rq->__sector = sector;
  if (kh::blk_rq_map_kern(q, rq, s->buf, sizeof(s->buf), kh::GFP_KERNEL) != 0) {
    kh::blk_put_request(rq);
    return false;
  }
  rq->end_io_data = s;
  s->t0 = now_ns();
  s->busy.store(1, std::memory_order_relaxed);
  kh::blk_execute_rq_nowait(q, dev->bd_disk, rq, false, slot_end);
  return true;
}

// Random 4 KiB I/O from `threads` threads for `seconds`, each keeping `depth` requests in
// flight (depth 1: the synchronous call every in-process user makes).
Result in_process(kh::BlockDevice* dev, unsigned op, int threads, int depth, double seconds) {
  std::vector<std::vector<uint32_t>> lat(threads);
  std::atomic<uint64_t> errors{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      std::mt19937_64 rng(0x9e3779b97f4a7c15ull + static_cast<uint64_t>(t));
      lat[t].reserve(1 << 20);
      if (depth == 1) {
        alignas(4096) static thread_local uint8_t buf[4096];
        while (!stop.load(std::memory_order_relaxed)) {
          const uint64_t sector = (rng() % (kSpan / 4096)) * 8;
          const int64_t t0 = now_ns();
          if (kh::blkdev_issue_rw(dev, op, sector, buf, sizeof(buf)) != 0) errors.fetch_add(1);
          lat[t].push_back(static_cast<uint32_t>(now_ns() - t0));
        }
        return;
      }
      std::atomic<uint32_t> done{0};
      std::vector<std::unique_ptr<Slot>> slots;
      for (int i = 0; i < depth; ++i) {
        slots.push_back(std::make_unique<Slot>());
        slots.back()->done = &done;
      }
      std::vector<bool> sent(depth, false);
      auto reap = [&](int i) {
        if (!sent[i]) return;
        sent[i] = false;
        lat[t].push_back(slots[i]->lat_ns);
        if (slots[i]->status != kh::BLK_STS_OK) errors.fetch_add(1);
      };
      while (!stop.load(std::memory_order_relaxed)) {
        const uint32_t seen = done.load(std::memory_order_acquire);
        bool any = false;
        for (int i = 0; i < depth; ++i) {
          if (slots[i]->busy.load(std::memory_order_acquire)) continue;
          reap(i);
          sent[i] = slot_send(dev, op, (rng() % (kSpan / 4096)) * 8, slots[i].get());
          any = any || sent[i];
        }
        if (!any) done.wait(seen, std::memory_order_acquire);
      }
      for (int i = 0; i < depth; ++i) {
        while (slots[i]->busy.load(std::memory_order_acquire)) {
          const uint32_t seen = done.load(std::memory_order_acquire);
          if (slots[i]->busy.load(std::memory_order_acquire)) done.wait(seen, std::memory_order_acquire);
        }
        reap(i);
      }
    });
  }
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  std::vector<uint32_t> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Result r;
  r.errors = errors;
  if (all.size() < kMinIos || elapsed < kMinSeconds) {
    g_too_short = true;
    std::fprintf(stderr, "bench_vlun_io: short run on %s: %zu I/Os in %.2f s (%d threads, depth %d)\n",
                 dev->bd_disk != nullptr ? dev->bd_disk->disk_name : "?", all.size(), elapsed, threads, depth);
  }
  if (all.empty()) return r;
  double sum = 0;
  for (uint32_t v : all) sum += v;
  std::sort(all.begin(), all.end());
  r.iops = double(all.size()) / elapsed;
  r.mean_us = sum / double(all.size()) / 1000.0;
  r.p99_us = all[all.size() * 99 / 100] / 1000.0;
  r.cpu_us = cpu / double(all.size()) * 1e6;
  return r;
}

// fio 4 KiB jobs on a FUSE file with O_DIRECT: IOPS (0 when fio failed).
double fio_iops(const std::string& file, const std::string& engine, const std::string& rw, int jobs, int depth,
                const std::string& root) {
  const std::string out = run({"fio", "--name=bench", "--filename=" + file, "--rw=" + rw, "--bs=4k", "--size=256M",
                               "--direct=1", "--ioengine=" + engine, "--iodepth=" + std::to_string(depth),
                               "--time_based", "--runtime=3", "--group_reporting",
                               "--numjobs=" + std::to_string(jobs), "--output-format=json"},
                              root);
  const auto j = nlohmann::json::parse(out, nullptr, false);
  if (out.empty() || j.is_discarded()) return 0;
  return j["jobs"][0][rw == "randread" ? "read" : "write"]["iops"].get<double>();
}

// The FUSE table: every workload on nvme0n1 and varnexa, and on a plain FUSE passthrough file
// when VX_BENCH_PASSTHROUGH names one (bench/fuse/fuse_passthrough_compare.sh mounts it).
void fuse_table(const std::string& root) {
  const char* pass_env = std::getenv("VX_BENCH_PASSTHROUGH");
  const std::string pass = pass_env != nullptr ? pass_env : "";
  std::printf("\nFUSE files, fio 4 KiB direct, 3 s per run (load %.2f)%s\n", load1(),
              pass.empty() ? "" : "; ratios against the plain FUSE passthrough");
  std::printf("%-7s %-10s %4s %3s | %12s %12s %12s | %7s %7s\n", "engine", "workload", "jobs", "qd",
              "passthr IOPS", "nvme0n1 IOPS", "varnexa IOPS", pass.empty() ? "vx/nvme" : "vx/pass",
              pass.empty() ? "" : "nvme/pass");
  struct Shape {
    const char* engine;
    int jobs, depth;
  };
  const Shape shapes[] = {{"psync", 1, 1}, {"psync", 8, 1}, {"libaio", 1, 1}, {"libaio", 8, 1}, {"libaio", 1, 32}};
  for (const std::string rw : {"randread", "randwrite"}) {
    for (const Shape& sh : shapes) {
      const double p = pass.empty() ? 0 : fio_iops(pass, sh.engine, rw, sh.jobs, sh.depth, root);
      const double d = fio_iops(root + "/vdev/nvme0n1", sh.engine, rw, sh.jobs, sh.depth, root);
      const double v = fio_iops(root + "/vdev/varnexa", sh.engine, rw, sh.jobs, sh.depth, root);
      const double base = pass.empty() ? d : p;
      std::printf("%-7s %-10s %4d %3d | %12.0f %12.0f %12.0f | %7.3f %7.3f  (load %.1f)\n", sh.engine, rw.c_str(),
                  sh.jobs, sh.depth, p, d, v, base > 0 ? v / base : 0.0, p > 0 ? d / p : 0.0, load1());
      std::fflush(stdout);
    }
  }
}

// Devices of LUN 1 by link.
std::vector<sansim::DeviceInfo> lun1_devices() {
  std::vector<sansim::DeviceInfo> out;
  for (const auto& d : sansim::san_devices())
    if (d.lun == 1) out.push_back(d);
  return out;
}

// The time the calling thread has waited, runnable, for a CPU (the scheduler's run delay), in ns
// from fd (this thread's /proc/thread-self/schedstat), or -1 when the kernel does not tell it.
int64_t run_delay_ns(int fd) {
  char text[128];
  const ssize_t n = fd < 0 ? -1 : pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return -1;
  text[n] = 0;
  unsigned long long run = 0, delay = 0;
  return std::sscanf(text, "%llu %llu", &run, &delay) == 2 ? int64_t(delay) : -1;
}

struct FailoverResult {
  double wall_ms = 0;  // longest wait, wall clock
  double road_ms = -1;  // the same without the writer's own waits for a CPU; -1 when unknown
};

// One failover trial: `threads` writers on the vlun; the link of LUN 1 that took the most
// writes goes down. The failover time is the longest wait, counted from the moment the link
// went down, of the writes in flight then and of each thread's first write sent after it: the
// writes the failed path had or was about to get, which end on another path. The writers'
// errors are added to *errors; *refused is what the downed link refused (I/O that met the dying path).
// A writer that completes its writes itself never sleeps, so when runnable threads outnumber the
// CPUs one in flight at the fault may simply wait its turn for a CPU for a scheduler slice or
// more: road_ms leaves out the time each writer waited, runnable, for a CPU after the fault (the
// least it can have been, from its run delay read around each write), so that it shows the
// failover road itself.
FailoverResult failover_trial(kh::BlockDevice* vlun, int threads, uint64_t* errors, std::string* link_out,
                              uint64_t* refused) {
  struct Span {
    int64_t sent, done;  // steady clock ns
    // The writer's run delay (ns, -1: unknown) read at read_at (its previous write's end) and at done.
    int64_t read_at, delay_before, delay_done;
  };
  std::atomic<bool> stop{false};
  std::atomic<int64_t> down_at{0};  // steady clock ns; 0 before the fault
  std::atomic<uint64_t> errs{0};
  std::vector<std::vector<Span>> spans(threads);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      std::mt19937_64 rng(77 + static_cast<uint64_t>(t));
      alignas(4096) static thread_local uint8_t buf[4096];
      const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      spans[t].reserve(1 << 20);
      int64_t delay = run_delay_ns(fd);
      int64_t read_at = Clock::now().time_since_epoch().count();
      while (!stop.load(std::memory_order_relaxed)) {
        const int64_t sent = Clock::now().time_since_epoch().count();
        const uint64_t sector = (rng() % (kSpan / 4096)) * 8;
        if (kh::blkdev_issue_rw(vlun, kh::REQ_OP_WRITE, sector, buf, sizeof(buf)) != 0) errs.fetch_add(1);
        const int64_t done = Clock::now().time_since_epoch().count();
        const int64_t delay_done = run_delay_ns(fd);
        const int64_t d = down_at.load(std::memory_order_relaxed);
        if (d == 0 || sent <= d + 50000000) spans[t].push_back({sent, done, read_at, delay, delay_done});
        delay = delay_done;
        read_at = done;
      }
      if (fd >= 0) close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string link;
  uint64_t most = 0;
  for (const auto& d : lun1_devices()) {
    const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0x01);
    if (link.empty() || n > most) {
      most = n;
      link = d.link;
    }
  }
  std::string dying;
  for (const auto& d : lun1_devices())
    if (d.link == link) dying = d.name;
  const uint64_t refused_before = sansim::san_faulted(dying);
  std::string err;
  const int64_t t0 = Clock::now().time_since_epoch().count();
  down_at = t0;
  sansim::san_link_set(link, false, &err);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& t : ts) t.join();
  sansim::san_link_set(link, true, &err);
  *errors += errs;
  *link_out = link;
  *refused = sansim::san_faulted(dying) - refused_before;
  // Writes in flight when the link went down, and the first write each thread sent after.
  FailoverResult r;
  int64_t worst = 0, worst_road = 0;
  bool delays_known = true;
  for (const auto& v : spans) {
    // The writer's last run delay reading at or before the fault, and when it was read.
    int64_t read_at = -1, delay_at = 0;
    for (const Span& s : v) {
      if (s.read_at <= t0) read_at = s.read_at, delay_at = s.delay_before;
      if (s.done < t0) {
        read_at = s.done, delay_at = s.delay_done;
        continue;
      }
      const int64_t wall = s.done - t0;
      worst = std::max(worst, wall);
      if (read_at < 0 || delay_at < 0 || s.delay_done < 0) {
        delays_known = false;
      } else {
        // Of the delay since the reading, at most t0 - read_at fell before the fault.
        const int64_t waited = std::max<int64_t>(0, s.delay_done - delay_at - (t0 - read_at));
        worst_road = std::max(worst_road, wall - std::min(wall, waited));
      }
      if (s.sent > t0) break;
    }
  }
  r.wall_ms = double(worst) / 1e6;
  if (delays_known) r.road_ms = double(worst_road) / 1e6;
  return r;
}

// The in-process table: every shape on both roads and on the bare stacked disk, rounds
// alternating. "ceiling" is bare stack / direct: what any stacked disk over this SAN reaches.
void inproc_table(kh::BlockDevice* vlun, kh::BlockDevice* direct, kh::BlockDevice* stack, double seconds,
                  int rounds) {
  std::printf("in-process 4 KiB random I/O, median of %d alternating rounds of %.1f s (load %.2f)\n", rounds,
              seconds, load1());
  std::printf("%-5s %3s %4s | %10s %7s %7s %6s | %10s %7s %7s %6s | %6s | %10s %6s | %7s %5s\n", "op", "thr", "qd",
              "direct IOPS", "mean us", "p99 us", "cpu us", "vlun IOPS", "mean us", "p99 us", "cpu us", "ratio",
              "stack IOPS", "cpu us", "ceiling", "load");
  // VX_BENCH_SIDE=direct|vlun|stack runs one side only (for profiling it alone).
  const char* side_env = std::getenv("VX_BENCH_SIDE");
  auto wanted = [&](const char* side) { return side_env == nullptr || std::string(side_env) == side; };
  for (unsigned op : {unsigned(kh::REQ_OP_READ), unsigned(kh::REQ_OP_WRITE)}) {
    for (int threads : {1, 8}) {
      for (int depth : {1, 32}) {
        // VX_BENCH_SHAPE=read/8/1 (op/threads/depth) runs that one shape only (for profiling it).
        if (const char* shape = std::getenv("VX_BENCH_SHAPE")) {
          const std::string want = std::string(op == kh::REQ_OP_READ ? "read" : "write") + "/" +
                                   std::to_string(threads) + "/" + std::to_string(depth);
          if (want != shape) continue;
        }
        // The sides alternate round by round, so that a busy moment of the machine does not fall
        // on one side only; each side reports its median round.
        std::vector<Result> ds, vs, ss;
        const double load_before = load1();
        for (int round = 0; round < rounds; ++round) {
          ds.push_back(wanted("direct") ? in_process(direct, op, threads, depth, seconds) : Result{});
          vs.push_back(wanted("vlun") ? in_process(vlun, op, threads, depth, seconds) : Result{});
          ss.push_back(stack && wanted("stack") ? in_process(stack, op, threads, depth, seconds) : Result{});
        }
        auto median = [](std::vector<Result> r) {
          std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return a.iops < b.iops; });
          return r[r.size() / 2];
        };
        const Result d = median(ds);
        const Result v = median(vs);
        const Result st = median(ss);
        std::printf("%-5s %3d %4d | %10.0f %7.1f %7.1f %6.1f | %10.0f %7.1f %7.1f %6.1f | %6.3f | %10.0f %6.1f | %7.3f "
                    "%5.1f%s\n",
                    op == kh::REQ_OP_READ ? "read" : "write", threads, depth, d.iops, d.mean_us, d.p99_us, d.cpu_us,
                    v.iops, v.mean_us, v.p99_us, v.cpu_us, d.iops > 0 ? v.iops / d.iops : 0.0, st.iops, st.cpu_us,
                    d.iops > 0 ? st.iops / d.iops : 0.0, (load_before + load1()) / 2,
                    d.errors + v.errors + st.errors ? "  (errors)" : "");
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  char tmpl[] = "/tmp/vxbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  namespace fs = std::filesystem;
  fs::create_directories(root + "/etc");
  fs::create_directories(root + "/opt/Varnex_NVMe/backup");
  fs::create_directories(root + "/opt/Varnex_NVMe/log");
  fs::copy_file(VX_CONF_TEMPLATE, root + "/etc/vx_plus.conf");
  fs::copy_file(VX_CONF_TEMPLATE, root + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
  if (kh::host_start(root) != 0) return 1;
  // The kernel log goes to its file only; the bench prints its own table.
  std::string err;
  for (const char* m : {"varnex", "varnex_b"}) {
    if (kh::module_load(std::string(VX_MODULE_DIR) + "/" + m + ".so", &err) != 0) {
      std::fprintf(stderr, "bench_vlun_io: insmod %s: %s\n", m, err.c_str());
      return 1;
    }
  }
  if (sansim::san_load_default(&err) != 0) return 1;
  std::vector<std::string> attach = {VX_CLIENT, "attachall"};
  for (const auto& d : sansim::san_devices())
    attach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " nvme " + d.vendor +
                     " " + d.product + " " + d.hctl);
  const std::string attached = run(attach, root);
  kh::BlockDevice* vlun = nullptr;
  for (int i = 0; i < 3000 && !vlun; ++i) {
    vlun = open_disk("varnexa");
    if (!vlun) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kh::BlockDevice* direct = open_disk("nvme0n1");
  if (!vlun || !direct) {
    std::fprintf(stderr, "bench_vlun_io: the vlun did not appear (attach: %s)\n", attached.c_str());
    return 1;
  }
  {
    std::vector<uint8_t> buf(1 << 20, 0xa5);
    for (uint64_t off = 0; off < kSpan; off += buf.size())
      kh::blkdev_issue_rw(direct, kh::REQ_OP_WRITE, off >> 9, buf.data(), buf.size());
  }

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* only_env = std::getenv("VX_BENCH_ONLY");
  const bool failover_only = only_env != nullptr && std::string(only_env) == "failover";
  const bool held_only = only_env != nullptr && std::string(only_env) == "held";
  const bool skip_inproc = failover_only || held_only ||
                           (only_env != nullptr && (std::string(only_env) == "fuse" || std::string(only_env) == "serve"));
  if (!skip_inproc) {
    vxbench::BareStack stack(direct);
    if (!stack.ok()) std::fprintf(stderr, "bench_vlun_io: the bare stacked disk did not come up\n");
    inproc_table(vlun, direct, stack.ok() ? stack.bdev() : nullptr, seconds, rounds);
  }
  if (g_too_short)
    std::printf("\nTOO SHORT: a run made fewer than %zu I/Os or lasted under %.1f s; the ratios mean nothing\n",
                kMinIos, kMinSeconds);
  std::fflush(stdout);

  // VX_BENCH_ONLY=inproc stops after the in-process table (for profiling the road alone);
  // VX_BENCH_ONLY=fuse runs the FUSE table alone, VX_BENCH_ONLY=held the held-reads table alone,
  // VX_BENCH_ONLY=failover the failover trials.
  const bool inproc_only = only_env != nullptr && std::string(only_env) == "inproc";
  const bool fuse_only = skip_inproc && !failover_only;
  if (inproc_only || failover_only) {
  } else if (only_env != nullptr && std::string(only_env) == "serve") {
    if (kh::vdev_serve_start() != 0) return 1;
    std::printf("serving %s/vdev until stdin closes\n", root.c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  } else if (kh::vdev_serve_start() == 0 && access("/usr/bin/fio", X_OK) == 0) {
    for (int i = 0; i < 2000 && access((root + "/vdev/varnexa").c_str(), F_OK) != 0; ++i) usleep(1000);
    if (!held_only) fuse_table(root);
    // varnexa is LUN 1 (the failover trials write there too).
    const auto lun1 = lun1_devices();
    if (!lun1.empty())
      vxbench::held_reads_table(root, "varnexa", "varnexb", lun1.front().array + ":1", VX_CLIENT,
                                [&root](const std::vector<std::string>& args) { return run(args, root); });
  } else {
    std::printf("\nFUSE or fio not available here: the FUSE runs are left out\n");
  }

  std::printf("\nfailover at real clock speed: writes on varnexa, the busiest link of LUN 1 goes down\n");
  std::printf("%3s %-8s | %12s | %13s | %6s | %7s | %5s\n", "thr", "link", "failover ms", "w/o CPU wait", "errors",
              "refused", "load");
  for (int threads : {1, 8}) {
    for (int trial = 0; trial < (inproc_only || fuse_only ? 0 : 3); ++trial) {
      uint64_t errors = 0;
      std::string link;
      uint64_t refused = 0;
      const FailoverResult fo = failover_trial(vlun, threads, &errors, &link, &refused);
      char road[32] = "-";
      if (fo.road_ms >= 0) std::snprintf(road, sizeof(road), "%.2f", fo.road_ms);
      std::printf("%3d %-8s | %12.2f | %13s | %6llu | %7llu | %5.1f\n", threads, link.c_str(), fo.wall_ms, road,
                  static_cast<unsigned long long>(errors), static_cast<unsigned long long>(refused), load1());
      std::fflush(stdout);
      // The probes bring the path back before the next trial.
      std::this_thread::sleep_for(std::chrono::seconds(4));
    }
  }

  kh::vdev_serve_stop();
  kh::blkdev_put(vlun, kh::FMODE_READ | kh::FMODE_WRITE);
  kh::blkdev_put(direct, kh::FMODE_READ | kh::FMODE_WRITE);
  std::vector<std::string> detach = {VX_CLIENT, "detachall"};
  for (const auto& d : sansim::san_devices())
    detach.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
  kh::clock_set_factor(50.0);
  run(detach, root);
  for (int i = 0; i < 3000; ++i) {
    if (kh::module_unload("varnex_b", &err) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kh::module_unload("varnex", &err);
  sansim::san_clear();
  kh::host_stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return g_too_short ? 2 : 0;
}
