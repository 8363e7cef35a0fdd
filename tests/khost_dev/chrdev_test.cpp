// Character and misc devices served in-process: nodes, /proc/devices, opens, ioctls, releases
// and what happens to open files when a device goes away.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "khdev.h"
#include "khost/chrdev.h"
#include "khost/context.h"
#include "khost/uaccess.h"
#include "khost_fixture.h"
#include "khtest_ioctl.h"

namespace {

// Exercises devices from both ends: the tests register them through kh calls, then open and call
// them through the KHDEV functions as a program would. The callbacks below play the driver,
// counting opens and releases in these globals and answering the test ioctls. SetUp zeroes the
// globals before each test, so the expected counts cover one test alone. After KHDEV_Close the
// release may still be on its way, so the tests poll for it.
std::atomic<int> g_opens;
std::atomic<int> g_releases;
std::atomic<int> g_open_result;

// Counts the attempt before giving the result, so a refused open counts too. A test refuses opens
// by setting g_open_result to a negative errno.
int t_open(kh::DevFile*) {
  ++g_opens;
  return g_open_result;
}

int t_release(kh::DevFile*) {
  ++g_releases;
  return 0;
}

// Answers the minor of the file, to tell which node an open reached.
constexpr unsigned kIocMinor = _IO('k', 9);

// A negative errno returned here reaches the program as -1 with errno set; a result of zero or
// more is passed on as the call's own result.
long t_ioctl(kh::DevFile* f, unsigned int cmd, unsigned long arg) {
  if (cmd == kIocMinor) return f->minor;
  if (cmd == KHTEST_IOC_ECHO) {
    // arg is an address in the calling process, which after a fork need not be this one, so the
    // record is copied in, changed and copied out. The new seq is both stored and returned: 7
    // comes back as 8 in both places.
    KhtestEcho rec;
    if (kh::copy_from_user(&rec, arg, sizeof(rec)) != 0) return -EFAULT;
    rec.seq += 1;
    return kh::copy_to_user(arg, &rec, sizeof(rec)) == 0 ? rec.seq : -EFAULT;
  }
  if (cmd == KHTEST_IOC_WHO) {
    // t_open never sets private_data, so whatever is found here was put there by khost: the
    // registered record for a misc node, null for a plain character device, which is then reported
    // as -1.
    auto* misc = static_cast<kh::MiscDevice*>(f->private_data);
    KhtestWho w{kh::current().pid, kh::current().uid, kh::current().gid, misc ? misc->minor : -1};
    return kh::copy_to_user(arg, &w, sizeof(w)) == 0 ? 0 : -EFAULT;
  }
  return -ENOTTY;
}

const kh::FileOps kOps = {t_open, t_release, t_ioctl};
// With no callbacks at all, an open must still succeed and an ioctl must answer ENOTTY.
const kh::FileOps kNoIoctl = {nullptr, nullptr, nullptr};

class KhostDevice : public KhostRootTest {
 protected:
  void SetUp() override {
    KhostRootTest::SetUp();
    g_opens = 0;
    g_releases = 0;
    g_open_result = 0;
  }
  // A character device khtestc (dynamic major) with node /dev/khtestc0.
  uint32_t make_chrdev() {
    int major = kh::register_chrdev(0, "khtestc", &kOps);
    // The checks here are EXPECT because the ASSERT macros return without a value and so cannot be
    // used in a function that returns one.
    EXPECT_GT(major, 0);
    EXPECT_EQ(kh::device_create(static_cast<uint32_t>(major), 0, "khtestc0"), 0);
    return static_cast<uint32_t>(major);
  }
  // Folds the outcome into one number: -errno when the call fails, the driver's answer when the
  // record came back with seq + 1, and -1000 when the call succeeded but the record is wrong. A
  // good echo(fd, 7) gives 8.
  static long echo(int fd, uint32_t seq) {
    KhtestEcho rec{kKhtestMagic, seq, "x"};
    int rc = KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, &rec);
    return rc < 0 ? -errno : (rec.seq == seq + 1 ? rc : -1000);
  }
};

TEST_F(KhostDevice, NodesAreSocketsOfMode0600ListedInProcDevices) {
  uint32_t major = make_chrdev();
  EXPECT_EQ(major, 254u);
  kh::MiscDevice misc{kh::MISC_DYNAMIC_MINOR, "khtestm", &kOps};
  ASSERT_EQ(kh::misc_register(&misc), 0);
  EXPECT_EQ(misc.minor, 127);
  ASSERT_EQ(kh::proc_devices_add(kh::DevKind::kBlock, 259, "blkext"), 0);

  for (const char* node : {"/dev/khtestc0", "/dev/khtestm"}) {
    struct stat st {};
    // stat follows the link that a node is, so the type and mode checked are those of the socket
    // behind it.
    ASSERT_EQ(stat(under_root(node).c_str(), &st), 0) << node;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << node;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << node;
  }
  EXPECT_EQ(read_file("/proc/devices"),
            "Character devices:\n 10 misc\n254 khtestc\n\nBlock devices:\n259 blkext\n");

  kh::misc_deregister(&misc);
  // Deregistering puts the dynamic marker back in place of the assigned 127, so the record no
  // longer names a minor it has given up.
  EXPECT_EQ(misc.minor, kh::MISC_DYNAMIC_MINOR);
  kh::device_destroy(major, 0);
  kh::unregister_chrdev(major, "khtestc");
  kh::proc_devices_remove(kh::DevKind::kBlock, 259);
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtestc0")));
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtestm")));
  // The misc major stays listed after its last device has gone, unlike the major registered by the
  // test.
  EXPECT_EQ(read_file("/proc/devices"), "Character devices:\n 10 misc\n\nBlock devices:\n");
}

TEST_F(KhostDevice, RegistrationErrors) {
  ASSERT_EQ(kh::register_chrdev(240, "fixed", &kOps), 0);  // a requested major gives 0
  ASSERT_EQ(kh::device_create(240, 1, "fixed1"), 0);
  kh::MiscDevice m1{5, "misc5", &kOps};
  ASSERT_EQ(kh::misc_register(&m1), 0);
  kh::MiscDevice same_minor{5, "misc5b", &kOps};
  // The name belongs to a character device node, so this clash shows that both kinds of device
  // share one set of names under /dev.
  kh::MiscDevice same_name{kh::MISC_DYNAMIC_MINOR, "fixed1", &kOps};
  kh::MiscDevice bad_name{kh::MISC_DYNAMIC_MINOR, "../escape", &kOps};

  // The calls run while the table is being built, from top to bottom, against the registrations
  // above. The loop afterwards only compares results.
  struct Case {
    const char* what;
    int rc;
    int want;
  } cases[] = {
      {"same major again", kh::register_chrdev(240, "again", &kOps), -EBUSY},
      {"the misc major", kh::register_chrdev(10, "mine", &kOps), -EBUSY},
      {"major out of range", kh::register_chrdev(600, "big", &kOps), -EINVAL},
      {"no name", kh::register_chrdev(0, nullptr, &kOps), -EINVAL},
      {"no operations", kh::register_chrdev(0, "noops", nullptr), -EINVAL},
      {"same device number", kh::device_create(240, 1, "other"), -EEXIST},
      {"same node name", kh::device_create(240, 2, "fixed1"), -EEXIST},
      {"node escaping /dev", kh::device_create(240, 3, "../../etc/x"), -EINVAL},
      {"misc minor in use", kh::misc_register(&same_minor), -EBUSY},
      {"misc name in use", kh::misc_register(&same_name), -EEXIST},
      {"misc name escaping", kh::misc_register(&bad_name), -EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.what;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/x"));
  kh::misc_deregister(&m1);
}

TEST_F(KhostDevice, OpenIoctlReleaseActForTheCaller) {
  make_chrdev();
  kh::MiscDevice misc{kh::MISC_DYNAMIC_MINOR, "khtestm", &kOps};
  ASSERT_EQ(kh::misc_register(&misc), 0);

  struct Node {
    const char* path;
    int misc_minor;
  } nodes[] = {{"/dev/khtestc0", -1}, {"/dev/khtestm", misc.minor}};
  for (const Node& n : nodes) {
    int fd = KHDEV_Open(n.path, O_RDWR);
    ASSERT_GE(fd, 0) << n.path << ": " << strerror(errno);
    EXPECT_EQ(echo(fd, 7), 8);
    KhtestWho w{};
    ASSERT_EQ(KHDEV_Ioctl(fd, KHTEST_IOC_WHO, &w), 0);
    EXPECT_EQ(w.pid, getpid());
    EXPECT_EQ(w.uid, getuid());
    EXPECT_EQ(w.misc_minor, n.misc_minor);
    // A command the driver does not know falls through to its final -ENOTTY.
    EXPECT_EQ(KHDEV_Ioctl(fd, 0xdead, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(KHDEV_Close(fd), 0);
  }
  EXPECT_EQ(g_opens, 2);
  EXPECT_TRUE(eventually([] { return g_releases == 2; }));
}

TEST_F(KhostDevice, OpenFailures) {
  uint32_t major = make_chrdev();
  ASSERT_EQ(kh::register_chrdev(241, "noioctl", &kNoIoctl), 0);
  ASSERT_EQ(kh::device_create(241, 0, "noioctl0"), 0);
  // Creating a node for a major nobody registered succeeds; the lack of a driver shows only at
  // open, as ENXIO.
  ASSERT_EQ(kh::device_create(242, 0, "nomajor0"), 0);

  g_open_result = -EBUSY;
  EXPECT_EQ(KHDEV_Open("/dev/khtestc0", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  g_open_result = 0;
  EXPECT_EQ(KHDEV_Open("/dev/nomajor0", O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(KHDEV_Open("/dev/absent", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);

  int fd = KHDEV_Open("/dev/noioctl0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  KHDEV_Close(fd);

  // The node stays, but its major is gone: opens fail as on a kernel.
  kh::unregister_chrdev(major, "khtestc");
  EXPECT_EQ(KHDEV_Open("/dev/khtestc0", O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);
  // An open that the driver refused must not be followed by a release, although t_open did count
  // it.
  EXPECT_EQ(g_releases, 0);
}

TEST_F(KhostDevice, DestroyingADeviceReleasesItsOpenFiles) {
  uint32_t major = make_chrdev();
  int fd = KHDEV_Open("/dev/khtestc0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echo(fd, 1), 2);
  kh::device_destroy(major, 0);
  // Checked without polling: the release must have run by the time device_destroy returns.
  EXPECT_EQ(g_releases, 1);
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtestc0")));
  // The program still holds its descriptor, so calls on it fail with EIO and it still has to be
  // closed.
  EXPECT_EQ(echo(fd, 2), -EIO);
  EXPECT_EQ(KHDEV_Close(fd), 0);
}

TEST_F(KhostDevice, AnInheritedDescriptorActsForTheProcessThatCalls) {
  make_chrdev();
  int fd = KHDEV_Open("/dev/khtestc0", O_RDWR);
  ASSERT_GE(fd, 0);
  // After fork the record sits at the same address in both processes: the answer must land in
  // the caller's memory only, and the driver must see the caller as current.
  KhtestEcho rec{kKhtestMagic, 41, "x"};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KhtestWho w{};
    int ok = KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, &rec) == 42 && rec.seq == 42 &&
             KHDEV_Ioctl(fd, KHTEST_IOC_WHO, &w) == 0 && w.pid == getpid();
    // The child reports through its exit status because a failed check there would not reach the
    // parent's results. _exit also keeps it from running the parent's exit handlers.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rec.seq, 41u) << "the child's answer was written into the parent";
  // The parent's use of the descriptor must survive the child's calls and its exit.
  EXPECT_EQ(echo(fd, 7), 8);
  KHDEV_Close(fd);
}

TEST_F(KhostDevice, ConcurrentCallsOnOneDescriptorAreSerialised) {
  make_chrdev();
  int shared = KHDEV_Open("/dev/khtestc0", O_RDWR);
  ASSERT_GE(shared, 0);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      int own = KHDEV_Open("/dev/khtestc0", O_RDWR);
      for (uint32_t i = 0; i < 300; ++i) {
        // Each thread has its own range, for example 200000 to 200299 for thread 2, so an answer
        // delivered to the wrong caller shows up as a mismatch.
        uint32_t seq = t * 100000 + i;
        if (echo(shared, seq) != seq + 1) ++bad;
        if (echo(own, seq) != seq + 1) ++bad;
      }
      KHDEV_Close(own);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  KHDEV_Close(shared);
  // Eight descriptors of the threads' own and the shared one make nine releases.
  EXPECT_TRUE(eventually([] { return g_releases == 9; }));
}

// The iterator's own descriptor appears in every listing, so it cancels out when two counts are
// compared.
size_t open_descriptors() {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
  return n;
}

// Every node is a link to one socket: nodes cost no descriptor, an open names its node, and a
// link that names no node answers as a device that is gone.
TEST_F(KhostDevice, NodesShareOneSocketAndAreNamedAtOpen) {
  uint32_t major = make_chrdev();  // the first node opens the shared socket
  const size_t before = open_descriptors();
  for (uint32_t minor = 1; minor <= 64; ++minor)
    ASSERT_EQ(kh::device_create(major, minor, ("khtestc" + std::to_string(minor)).c_str()), 0);
  EXPECT_EQ(open_descriptors(), before);

  // Each open reaches its own minor, also through a link of the program's own.
  std::filesystem::create_directories(under_root("/dev/disk/by-id"));
  // The target is relative to the link's folder: two levels up from /dev/disk/by-id is /dev, which
  // gives /dev/khtestc7.
  std::filesystem::create_symlink("../../khtestc7", under_root("/dev/disk/by-id/seven"));
  struct Case {
    const char* path;
    int minor;  // -errno when the open fails
  } cases[] = {{"/dev/khtestc3", 3}, {"/dev/khtestc64", 64}, {"/dev/disk/by-id/seven", 7},
               {"/dev/khtestc65", -ENOENT}};
  for (const Case& c : cases) {
    const int fd = KHDEV_Open(c.path, O_RDWR);
    if (c.minor < 0) {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(-errno, c.minor) << c.path;
      continue;
    }
    ASSERT_GE(fd, 0) << c.path;
    EXPECT_EQ(KHDEV_Ioctl(fd, kIocMinor, nullptr), c.minor) << c.path;
    KHDEV_Close(fd);
  }

  // A link to the socket that is no node (or whose node was made again since) is no device.
  std::filesystem::copy_symlink(under_root("/dev/khtestc5"), under_root("/dev/khtestc99"));
  // The copied link leads to the same place as khtestc5, but no device was created under this
  // name. The link does exist, hence ENXIO and not ENOENT.
  EXPECT_EQ(KHDEV_Open("/dev/khtestc99", O_RDWR), -1);
  EXPECT_EQ(errno, ENXIO);

  // Minor 0 stays, because it already existed when the starting count was taken.
  for (uint32_t minor = 1; minor <= 64; ++minor) kh::device_destroy(major, minor);
  EXPECT_FALSE(std::filesystem::exists(under_root("/dev/khtestc64")));
  // khost closes its end of a connection once it has seen the program's close.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }));
}

TEST_F(KhostDevice, RealFilesUseTheSystemCalls) {
  std::ofstream(under_root("/dev/plain")) << "x";
  int fd = KHDEV_Open("/dev/plain", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(KHDEV_Ioctl(fd, KHTEST_IOC_ECHO, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);  // what ioctl(2) says for a regular file
  EXPECT_EQ(KHDEV_Close(fd), 0);
  // The path check applies to plain files as well: a path that climbs out of the root gives
  // EINVAL.
  EXPECT_EQ(KHDEV_Open("/dev/../../x", O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
