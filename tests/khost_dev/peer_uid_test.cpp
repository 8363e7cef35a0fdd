// Only uid 0 is served: a program that dropped to another user is refused by device nodes and
// by the control socket, whether the node's mode stops it or khost's own peer check does.
#include <fcntl.h>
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

}  // namespace
