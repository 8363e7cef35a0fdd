// Ioctl commands and records of the test driver khtest_chr, shared by the module and the test
// programs that call it.
#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A fixed 16-byte record: the driver reads it, answers seq + 1 and upper-cases the text.
struct KhtestEcho {
  uint32_t magic;
  uint32_t seq;
  char text[8];
};
static_assert(std::is_standard_layout_v<KhtestEcho> && sizeof(KhtestEcho) == 16);

// A record that grows: the driver first reads the head, then the whole record at head.size bytes,
// stores the byte sum of the payload in head.sum and adds 1 to every payload byte.
struct KhtestVarHead {
  uint32_t size;  // of the whole record, head included
  uint32_t sum;
};
static_assert(std::is_standard_layout_v<KhtestVarHead> && sizeof(KhtestVarHead) == 8);
constexpr uint32_t kKhtestVarMax = 1u << 20;

// Who the driver saw as the caller.
struct KhtestWho {
  int32_t pid;
  uint32_t uid;
  uint32_t gid;
  int32_t misc_minor;  // the misc device found in private_data, -1 for the character device
};
static_assert(std::is_standard_layout_v<KhtestWho> && sizeof(KhtestWho) == 16);

constexpr uint32_t kKhtestMagic = 0x6b687431;
#define KHTEST_IOC_ECHO _IOWR('k', 1, KhtestEcho)
#define KHTEST_IOC_VAR _IOWR('k', 2, KhtestVarHead)
#define KHTEST_IOC_WHO _IOR('k', 3, KhtestWho)
// Opens kKhtestFifo for reading in the kernel, which waits for a writer as the kernel does.
#define KHTEST_IOC_OPEN_FIFO _IO('k', 4)
constexpr const char* kKhtestFifo = "/run/khtest.fifo";
