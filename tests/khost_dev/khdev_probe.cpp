// A separate program that uses a khost device through the client helper, as the system's
// programs do: khdev_probe DEVICE_PATH. Exits 0 when every step behaved, else names the step.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "khdev.h"
#include "khtest_ioctl.h"

namespace {

int fail(const char* step) {
  std::fprintf(stderr, "khdev_probe: %s failed (errno %d: %s)\n", step, errno, std::strerror(errno));
  return 1;
}

bool echo_ok(int fd, uint32_t seq) {
  KhtestEcho rec{kKhtestMagic, seq, "abc"};
  return KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, &rec) == static_cast<int>(seq + 1) && rec.seq == seq + 1 &&
         std::strcmp(rec.text, "ABC") == 0;
}

// The record grows from its head to 64 KiB; the driver must see and change all of it.
bool var_ok(int fd) {
  const uint32_t size = 64 * 1024;
  std::vector<unsigned char> rec(size);
  KhtestVarHead head{size, 0};
  std::memcpy(rec.data(), &head, sizeof(head));
  uint32_t sum = 0;
  for (uint32_t i = sizeof(head); i < size; ++i) sum += rec[i] = static_cast<unsigned char>(i * 7);
  if (KHDEV_Ioctl(fd, KHTEST_IOC_VAR, rec.data()) != static_cast<int>(size)) return false;
  std::memcpy(&head, rec.data(), sizeof(head));
  if (head.sum != sum) return false;
  for (uint32_t i = sizeof(head); i < size; ++i)
    if (rec[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
  return true;
}

// A head that is readable, announcing a record that runs into an unmapped page.
bool var_fault_ok(int fd) {
  long page = sysconf(_SC_PAGESIZE);
  auto* p = static_cast<unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (p == MAP_FAILED) return false;
  munmap(p + page, page);
  KhtestVarHead head{static_cast<uint32_t>(page), 0};
  unsigned char* rec = p + page - 16;
  std::memcpy(rec, &head, sizeof(head));
  bool ok = KHDEV_Ioctl(fd, KHTEST_IOC_VAR, rec) == -1 && errno == EFAULT;
  munmap(p, page);
  return ok;
}

bool unmapped_ok(int fd) {
  long page = sysconf(_SC_PAGESIZE);
  void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, page);
  return KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, p) == -1 && errno == EFAULT;
}

bool who_ok(int fd) {
  KhtestWho w{};
  return KHDEV_Ioctl(fd, KHTEST_IOC_WHO, &w) == 0 && w.pid == getpid() && w.uid == getuid() &&
         w.gid == getgid();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: khdev_probe DEVICE\n");
    return 2;
  }
  int fd = KHDEV_Open(argv[1], O_RDWR);
  if (fd < 0) return fail("open");
  if (!echo_ok(fd, 1)) return fail("echo");
  if (!var_ok(fd)) return fail("enlarged record");
  if (!var_fault_ok(fd)) return fail("enlarged record into an unmapped page");
  if (!unmapped_ok(fd)) return fail("unmapped address");
  if (!echo_ok(fd, 41)) return fail("echo after the faults");
  if (!who_ok(fd)) return fail("caller identity");
  if (KHDEV_Ioctl(fd, 0x12345, nullptr) != -1 || errno != ENOTTY) return fail("unknown command");
  if (KHDEV_Close(fd) != 0) return fail("close");
  std::printf("khdev_probe: ok\n");
  return 0;
}
