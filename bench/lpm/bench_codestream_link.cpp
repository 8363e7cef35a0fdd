// 4 KiB random reads on a LUN of the default SAN (its array supporting the link test), through
// the physical device of the link under test, while a link test runs on that physical path,
// against the same reads without a test in the same run. The test is a manual one (1280 KiB of
// send and receive rounds per 100 ms), the heaviest a physical path carries: an automatic test
// sends at most a tenth of it. (The vluns over these disks come with the vlun attach; until
// then the reads go to the device that the tested link shares with the I/O.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "khost/blk.h"
#include "khost/blk_mq.h"
#include "khost/chrdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "khost/module.h"
#include "sansim/san.h"

namespace {

std::string g_root;
kh::BlockDevice* g_dev = nullptr;
std::string g_phy;

std::string Client(const std::string& args) {
  const std::string cmd = "VARNEX_ROOT=" + g_root + " " + BENCH_CLIENT + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char line[512] = {};
  std::string out = fgets(line, sizeof(line), p) != nullptr ? line : "";
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int LogCount(const std::string& text) {
  int n = 0;
  for (const kh::LogRecord& r : kh::dmesg(0)) n += r.text.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool Start() {
  char tmpl[] = "/tmp/vxbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_root = tmpl;
  namespace fs = std::filesystem;
  fs::create_directories(g_root + "/etc");
  fs::create_directories(g_root + "/opt/Varnex_NVMe/backup");
  fs::create_directories(g_root + "/opt/Varnex_NVMe/log");
  fs::copy_file(BENCH_CONF_TEMPLATE, g_root + "/etc/vx_plus.conf");
  fs::copy_file(BENCH_CONF_TEMPLATE, g_root + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
  if (kh::host_start(g_root) != 0) return false;
  std::string err;
  for (const char* m : {"varnex", "varnex_b"}) {
    if (kh::module_load(std::string(BENCH_MODULE_DIR) + "/" + m + ".so", &err) != 0) {
      std::fprintf(stderr, "bench: %s\n", err.c_str());
      return false;
    }
  }
  nlohmann::json san = sansim::san_default_desc();
  san["arrays"][0]["capability"] = 8;
  if (sansim::san_load_json(san, &err) != 0) return false;
  for (const auto& d : sansim::san_devices()) {
    Client("attach '" + std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)) + " nvme " +
           d.vendor + " " + d.product + " " + d.hctl + "'");
  }
  for (int i = 0; i < 3000 && LogCount("Create virtual disk:") < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream ids(Client("phypaths"));
  std::string word;
  ids >> word >> word >> word;
  g_phy = word.substr(0, word.find(':'));
  // The link under test is the one whose devices see the stream commands.
  if (g_phy.empty() || Client("phycheck " + g_phy + " 0") != "1024") return false;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Client("phycheck " + g_phy + " 1");
  std::string busiest;
  uint64_t most = 0;
  for (const auto& d : sansim::san_devices()) {
    const uint64_t n = sansim::san_counter(d.name, sansim::OpKind::kNvmeAdmin, 0xC1) +
                       sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC1);
    if (n > most) {
      most = n;
      busiest = d.name;
    }
  }
  int rc = 0;
  g_dev = busiest.empty() ? nullptr
                          : kh::blkdev_get_by_dev(kh::name_to_dev_t(busiest.c_str()), kh::FMODE_READ, nullptr, &rc);
  if (g_dev == nullptr) {
    std::fprintf(stderr, "bench: no device under the link test (open %d)\n", rc);
    return false;
  }
  std::fprintf(stderr, "bench: reads on %s, link test on physical path %s\n", busiest.c_str(), g_phy.c_str());
  return true;
}

void Reads(benchmark::State& state) {
  const bool test = state.range(0) != 0;
  if (test && Client("phycheck " + g_phy + " 0") != "1024") state.SkipWithError("no link test");
  std::mt19937_64 rng(42);
  alignas(4096) static thread_local char buf[4096];
  for (auto _ : state) {
    const uint64_t sector = (rng() % (1ull << 18)) * 8;  // within the first GiB
    if (kh::blkdev_issue_rw(g_dev, kh::REQ_OP_READ, sector, buf, sizeof(buf)) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
  if (test) {
    state.counters["stream_cmds"] = 0;
    for (const auto& d : sansim::san_devices())
      state.counters["stream_cmds"] += static_cast<double>(sansim::san_counter(d.name, sansim::OpKind::kNvmeAdmin, 0xC1) +
                                                           sansim::san_counter(d.name, sansim::OpKind::kNvmeIo, 0xC1));
    Client("phycheck " + g_phy + " 1");
  }
}
BENCHMARK(Reads)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!Start()) {
    std::fprintf(stderr, "bench: the driver world did not start\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  kh::blkdev_put(g_dev, kh::FMODE_READ);
  benchmark::Shutdown();
  // The process ends with the world: detaching 32 devices is not what is measured.
  std::_Exit(0);
}
