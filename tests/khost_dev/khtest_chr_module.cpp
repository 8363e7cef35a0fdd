// Test driver: a character device /dev/khtest0 (dynamic major) and a misc device
// /dev/khtest_misc whose ioctls copy records in and out of the caller's memory.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "khost/chrdev.h"
#include "khost/context.h"
#include "khost/file.h"
#include "khost/log.h"
#include "khost/mem.h"
#include "khost/module.h"
#include "khost/uaccess.h"
#include "khtest_ioctl.h"

namespace {

// Major number that register_chrdev picked, or a negative value before loading or after a failed
// registration; cleanup passes it back to remove the same device.
int g_major = -1;
// Counts opens of both devices together, since they share kOps.
int g_open_files = 0;

// Answers in place and returns the new seq as the ioctl result: seq 5 with text "ok" comes back as
// 6 and "OK". A wrong magic leaves the caller's record untouched.
long echo(unsigned long arg) {
  KhtestEcho rec;
  if (kh::copy_from_user(&rec, arg, sizeof(rec)) != 0) return -EFAULT;
  if (rec.magic != kKhtestMagic) return -EINVAL;
  rec.seq += 1;
  for (char& c : rec.text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (kh::copy_to_user(arg, &rec, sizeof(rec)) != 0) return -EFAULT;
  return rec.seq;
}

// Reads the head first to learn the size, then the whole record. The bounds check comes before the
// allocation, and a size of 8 is valid: an empty payload with sum 0.
long var_record(unsigned long arg) {
  KhtestVarHead head;
  if (kh::copy_from_user(&head, arg, sizeof(head)) != 0) return -EFAULT;
  if (head.size < sizeof(head) || head.size > kKhtestVarMax) return -EINVAL;
  auto* buf = static_cast<unsigned char*>(kh::vmalloc(head.size));
  if (!buf) return -ENOMEM;
  long rc = head.size;
  if (kh::copy_from_user(buf, arg, head.size) != 0) {
    // Sets rc instead of returning, so that the buffer is still freed below.
    rc = -EFAULT;
  } else {
    uint32_t sum = 0;
    // Bounded by the size checked above, not the one just copied again, which the caller may have
    // changed meanwhile. Each byte is summed before it is raised: 1, 2, 255 give sum 258 and
    // become 2, 3, 0.
    for (uint32_t i = sizeof(head); i < head.size; ++i) sum += buf[i]++;
    std::memcpy(buf + offsetof(KhtestVarHead, sum), &sum, sizeof(sum));
    if (kh::copy_to_user(arg, buf, head.size) != 0) rc = -EFAULT;
  }
  kh::vfree(buf);
  return rc;
}

long who(kh::DevFile* f, unsigned long arg) {
  const kh::Task& t = kh::current();
  // dev_open leaves private_data alone, so a non-null value here was set by the misc layer.
  auto* misc = static_cast<kh::MiscDevice*>(f->private_data);
  KhtestWho w{t.pid, t.uid, t.gid, misc ? misc->minor : -1};
  return kh::copy_to_user(arg, &w, sizeof(w)) == 0 ? 0 : -EFAULT;
}

long open_fifo() {
  kh::printk(kh::KERN_INFO, "khtest: opening %s", kKhtestFifo);
  int err = 0;
  kh::KFile* f = kh::filp_open(kKhtestFifo, O_RDONLY, 0, &err);
  // Passes on the negative errno that filp_open stored in err.
  if (!f) return err;
  kh::filp_close(f);
  return 0;
}

int dev_open(kh::DevFile*) {
  ++g_open_files;
  return 0;
}

int dev_release(kh::DevFile*) {
  --g_open_files;
  return 0;
}

long dev_ioctl(kh::DevFile* f, unsigned int cmd, unsigned long arg) {
  switch (cmd) {
    case KHTEST_IOC_ECHO: return echo(arg);
    case KHTEST_IOC_VAR: return var_record(arg);
    case KHTEST_IOC_WHO: return who(f, arg);
    case KHTEST_IOC_OPEN_FIFO: return open_fifo();
    default: return -ENOTTY;
  }
}

const kh::FileOps kOps = {dev_open, dev_release, dev_ioctl};
kh::MiscDevice g_misc = {kh::MISC_DYNAMIC_MINOR, "khtest_misc", &kOps};

}  // namespace

extern "C" KH_EXPORT int khtest_chr_open_files() { return g_open_files; }

extern "C" KH_EXPORT int init_module() {
  // Major 0 asks for a free one, which is the return value; negative means failure.
  g_major = kh::register_chrdev(0, "khtest", &kOps);
  if (g_major < 0) return g_major;
  int rc = kh::device_create(static_cast<uint32_t>(g_major), 0, "khtest0");
  if (rc == 0) rc = kh::misc_register(&g_misc);
  if (rc != 0) {
    kh::device_destroy(static_cast<uint32_t>(g_major), 0);
    kh::unregister_chrdev(static_cast<uint32_t>(g_major), "khtest");
    return rc;
  }
  kh::printk(kh::KERN_INFO, "khtest: major %d, misc minor %d", g_major, g_misc.minor);
  return 0;
}

// Undoes init_module in reverse order, giving up the major last, once no node uses it.
extern "C" KH_EXPORT void cleanup_module() {
  kh::misc_deregister(&g_misc);
  kh::device_destroy(static_cast<uint32_t>(g_major), 0);
  kh::unregister_chrdev(static_cast<uint32_t>(g_major), "khtest");
}
