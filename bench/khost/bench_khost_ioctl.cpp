// One ioctl round trip through a khost device socket: the client helper sends the request, khost
// copies the record in from the caller's memory and back out, and replies. Records of 16 bytes
// and 64 KiB; khost runs in the same process on a temporary root.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "khdev.h"
#include "khost/chrdev.h"
#include "khost/host.h"
#include "khost/mem.h"
#include "khost/uaccess.h"

namespace {

// The record's first 4 bytes give its size; the routine copies it in and back out whole.
long bench_ioctl(kh::DevFile*, unsigned int, unsigned long arg) {
  uint32_t size = 0;
  if (kh::copy_from_user(&size, arg, sizeof(size)) != 0) return -EFAULT;
  if (size < sizeof(size) || size > (1u << 20)) return -EINVAL;
  void* buf = kh::vmalloc(size);
  if (!buf) return -ENOMEM;
  long rc = size;
  if (kh::copy_from_user(buf, arg, size) != 0 || kh::copy_to_user(arg, buf, size) != 0) rc = -EFAULT;
  kh::vfree(buf);
  return rc;
}

const kh::FileOps kOps = {nullptr, nullptr, bench_ioctl};

void BM_IoctlRoundTrip(benchmark::State& state) {
  char tmpl[] = "/tmp/khbench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  kh::MiscDevice misc{kh::MISC_DYNAMIC_MINOR, "khbench", &kOps};
  if (kh::host_start(root) != 0 || kh::misc_register(&misc) != 0) {
    state.SkipWithError("khost did not start");
    return;
  }
  int fd = KHDEV_Open("/dev/khbench", O_RDWR);
  std::vector<unsigned char> rec(static_cast<size_t>(state.range(0)));
  uint32_t size = static_cast<uint32_t>(rec.size());
  std::memcpy(rec.data(), &size, sizeof(size));
  for (auto _ : state) {
    if (KHDEV_Ioctl(fd, 1, rec.data()) != static_cast<int>(size)) {
      state.SkipWithError("ioctl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  KHDEV_Close(fd);
  kh::misc_deregister(&misc);
  kh::host_stop();
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_IoctlRoundTrip)->Arg(16)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
