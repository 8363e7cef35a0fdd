// 4 KiB random reads and writes with fio on the FUSE file of one simulated NVMe device
// (<root>/vdev/nvme0n1), with 1 and 8 jobs. Prints fio's IOPS and mean completion latency, and
// whether the kernel let the 8 jobs' direct writes run side by side (Linux 6.2 and later).
// Skips (exit 0) where FUSE cannot mount or fio is missing. Extra fio options may follow. By
// hand against a running khost that serves /vdev, the same run is:
//   fio --name=b --filename=ROOT/vdev/nvme0n1 --rw=randread --bs=4k --size=256M
//       --direct=1 --ioengine=psync --time_based --runtime=5 --group_reporting --numjobs=8
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_san.h"
#include "fuse_wire.h"

extern char** environ;

namespace {

// Runs fio with JSON output and returns it (empty on failure).
std::string run_fio(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "fio", &fa, nullptr, argv.data(), environ);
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

}  // namespace

int main(int argc, char** argv) {
  const std::string root = blkbench::start_world(8, 128);
  if (root.empty()) return 1;
  if (kh::vdev_serve_start() != 0) {
    std::printf("bench_blk_vdev: FUSE cannot be mounted here, skipped\n");
    blkbench::stop_world(root);
    return 0;
  }
  const std::string file = root + "/vdev/nvme0n1";
  int status = 0;
  std::printf("%-10s %5s %12s %12s\n", "workload", "jobs", "IOPS", "clat_us");
  for (const char* rw : {"randread", "randwrite"}) {
    for (int jobs : {1, 8}) {
      std::vector<std::string> args = {"fio", "--name=bench", "--filename=" + file,
                                       std::string("--rw=") + rw, "--bs=4k", "--size=256M",
                                       "--direct=1", "--ioengine=psync", "--time_based",
                                       "--runtime=5", "--group_reporting",
                                       "--numjobs=" + std::to_string(jobs),
                                       "--output-format=json"};
      for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
      const std::string out = run_fio(args);
      auto j = nlohmann::json::parse(out, nullptr, false);
      if (out.empty() || j.is_discarded()) {
        std::printf("bench_blk_vdev: fio failed or is missing\n");
        status = out.empty() ? 0 : 1;
        break;
      }
      const auto& job = j["jobs"][0][rw == std::string("randread") ? "read" : "write"];
      std::printf("%-10s %5d %12.0f %12.1f\n", rw, jobs, job["iops"].get<double>(),
                  job["clat_ns"]["mean"].get<double>() / 1000.0);
    }
  }
  std::printf("kernel FUSE 7.%u, parallel direct writes %s\n", kh::fusewire::kernel_minor(),
              kh::fusewire::parallel_direct_writes() ? "on" : "off");
  blkbench::stop_world(root);
  return status;
}
