// Only uid 0 is served: a program that dropped to another user is refused by device nodes and
// by the control socket, whether the node's mode stops it or khost's own peer check does. A node
// given a wider mode (as a host's udev rule does) lets in the users that mode names, and no
// others; root is let in whatever the mode.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ctl_client.h"
#include "khdev.h"
#include "khost/chrdev.h"
#include "khost_fixture.h"

namespace {

long t_ioctl(kh::DevFile*, unsigned int, unsigned long) { return 0; }
const kh::FileOps kOps = {nullptr, nullptr, t_ioctl};
constexpr uid_t kNobody = 65534;

// Runs in a forked child as nobody. Exit code bits: 1 device served, 2 device error not EACCES,
// 4 control served, 8 control neither refused at connect nor by a reply.
int child_as_nobody(const std::string& ctl_sock) {
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
    return 64;
  int bits = 0;
  int fd = KHDEV_Open("/dev/khtestp", O_RDWR);
  if (fd >= 0) bits |= 1;
  else if (errno != EACCES) bits |= 2;
  CtlClient c(ctl_sock);
  if (c.connected()) {
    nlohmann::json r = c.ask({{"cmd", "lsmod"}});
    if (r.is_object() && r.value("ok", false)) bits |= 4;
    else if (!r.is_object() || r.value("error", "") != "permission denied") bits |= 8;
  } else if (c.connect_error() != EACCES) {
    bits |= 8;
  }
  return bits;
}

class KhostPeer : public KhostRootTest {};

TEST_F(KhostPeer, NonRootPeersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  ASSERT_EQ(kh::ctl_start(), 0);
  kh::MiscDevice misc{kh::MISC_DYNAMIC_MINOR, "khtestp", &kOps};
  ASSERT_EQ(kh::misc_register(&misc), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  std::string ctl_sock = under_root("/run/khost.sock");

  struct Case {
    const char* what;
    mode_t node_mode;
    bool khost_logs;
  } cases[] = {
      {"refused by the node's mode", 0600, false},
      {"refused by khost's peer check", 0666, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(under_root("/dev/khtestp").c_str(), c.node_mode), 0);
    ASSERT_EQ(chmod(ctl_sock.c_str(), c.node_mode), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child_as_nobody(ctl_sock));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << c.what;
    std::string logged = "refused pid " + std::to_string(pid) + " uid 65534";
    EXPECT_EQ(dmesg_has("device nodes: " + logged), c.khost_logs) << c.what;
    EXPECT_EQ(dmesg_has("control: " + logged), c.khost_logs) << c.what;
  }
  kh::misc_deregister(&misc);
}

// Opens the node as that user and group; its open and an ioctl on it, or the errno.
int child_opens_as(uid_t uid, gid_t gid, const char* node) {
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    return 64;
  int fd = KHDEV_Open(node, O_RDWR);
  if (fd < 0) return errno;
  return KHDEV_Ioctl(fd, 1, nullptr) == 0 ? 0 : 65;
}

TEST_F(KhostPeer, ANodeModeLetsInTheUsersItNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  ASSERT_EQ(kh::node_mode_set("khtestg", 0660), 0);
  ASSERT_EQ(kh::node_mode_set("khtestr", 0640), 0);
  ASSERT_EQ(kh::node_mode_set("khtestz", 0060), 0);
  EXPECT_EQ(kh::node_mode_set("khtestg", 01660), -EINVAL);
  EXPECT_EQ(kh::node_mode_set("/khtestg", 0660), -EINVAL);
  kh::MiscDevice group{kh::MISC_DYNAMIC_MINOR, "khtestg", &kOps};
  kh::MiscDevice plain{kh::MISC_DYNAMIC_MINOR, "khtestp", &kOps};
  kh::MiscDevice group_reads{kh::MISC_DYNAMIC_MINOR, "khtestr", &kOps};
  kh::MiscDevice no_owner{kh::MISC_DYNAMIC_MINOR, "khtestz", &kOps};
  ASSERT_EQ(kh::misc_register(&group), 0);
  ASSERT_EQ(kh::misc_register(&plain), 0);
  ASSERT_EQ(kh::misc_register(&group_reads), 0);
  ASSERT_EQ(kh::misc_register(&no_owner), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  struct stat st {};
  ASSERT_EQ(stat(under_root("/dev/khtestg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);  // the nodes' socket lets connect whom some node lets in

  struct Case {
    const char* node;
    uid_t uid;
    gid_t gid;
    int result;   // 0 served, else the open's errno
    bool logged;  // refused by khost (the socket's own mode refuses the others unheard)
  } cases[] = {
      {"/dev/khtestg", kNobody, 0, 0, false},
      {"/dev/khtestg", kNobody, kNobody, EACCES, false},
      {"/dev/khtestp", kNobody, 0, EACCES, true},  // a node without a rule stays root's alone
      {"/dev/khtestr", kNobody, 0, EACCES, true},  // every open reads and writes: read is not enough
      {"/dev/khtestz", 0, 0, 0, false},            // root, whatever the owner's bits
      {"/dev/khtestz", kNobody, 0, 0, false},
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child_opens_as(c.uid, c.gid, c.node));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.result) << c.node << " uid " << c.uid << " gid " << c.gid;
    EXPECT_EQ(dmesg_has("device nodes: refused pid " + std::to_string(pid)), c.logged)
        << c.node << " uid " << c.uid << " gid " << c.gid;
  }
  kh::misc_deregister(&no_owner);
  kh::misc_deregister(&group_reads);
  kh::misc_deregister(&plain);
  kh::misc_deregister(&group);
}

}  // namespace
