// Character and misc devices. A registered device's node is a UNIX stream socket at its /dev path
// under the root (mode 0600 unless a node mode says otherwise: host.h node_mode_set); each
// connection is one open file. Programs reach it through the client helper
// (khost/client/khdev.h), which turns open, ioctl and close into that protocol.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace kh {

struct DevFile {
  void* private_data;  // for the driver
  uint32_t major;
  uint32_t minor;
  pid_t owner_pid;     // the program that opened it
  uid_t owner_uid;
  gid_t owner_gid;
};

struct FileOps {
  int (*open)(DevFile* f);     // 0 or -errno; may be nullptr
  int (*release)(DevFile* f);  // may be nullptr
  // Runs for the caller: current() is the caller's task and user copies reach its memory.
  long (*ioctl)(DevFile* f, unsigned int cmd, unsigned long arg);
};

// Device numbers: 12 bits of major and 20 of minor, with the kernel's encoding where printed.
constexpr uint32_t MINORBITS = 20;
constexpr uint32_t MKDEV(uint32_t ma, uint32_t mi) { return (ma << MINORBITS) | mi; }
constexpr uint32_t MAJOR(uint32_t dev) { return dev >> MINORBITS; }
constexpr uint32_t MINOR(uint32_t dev) { return dev & ((1u << MINORBITS) - 1); }
// The encoding user space sees (new_encode_dev): minor low byte, major, minor high bits.
constexpr uint32_t new_encode_dev(uint32_t dev) {
  return (MINOR(dev) & 0xff) | (MAJOR(dev) << 8) | ((MINOR(dev) & ~0xffu) << 12);
}
constexpr uint32_t new_decode_dev(uint32_t d) {
  return MKDEV((d & 0xfff00) >> 8, (d & 0xff) | ((d >> 12) & 0xfff00));
}

// Registers a character major under `name` (listed in /proc/devices); major 0 picks a free one.
// Returns 0 for a requested major, the chosen major for major 0, or -EBUSY / -EINVAL.
int register_chrdev(uint32_t major, const char* name, const FileOps* ops);
void unregister_chrdev(uint32_t major, const char* name);

// Creates the node /dev/<nodename> for major:minor of a registered character major and starts
// serving it. Returns 0 or -errno.
int device_create(uint32_t major, uint32_t minor, const char* nodename);
void device_destroy(uint32_t major, uint32_t minor);

// Misc devices: major 10, a dynamic minor when minor is MISC_DYNAMIC_MINOR, node /dev/<name>.
constexpr int MISC_DYNAMIC_MINOR = 255;
struct MiscDevice {
  int minor;
  const char* name;
  const FileOps* fops;
};
int misc_register(MiscDevice* m);
void misc_deregister(MiscDevice* m);

}  // namespace kh
