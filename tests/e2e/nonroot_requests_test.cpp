// Every request a program can send, sent by a user other than root whose group the device nodes
// let in (as a host's udev rule gives /dev/tarq_plus mode 0660): each row the running driver
// registered, each sub-command of the common and the online-upgrade requests, each request of the
// misc device, read from the loaded modules' own tables. A change is refused with EPERM before it
// runs (the record comes back as sent, the kernel log names it and its caller) and leaves the
// topology, the devices and the upgrade state as they were; a query is answered.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base_intf.h"
#include "drv_module_probe.h"
#include "e2e_road.h"
#include "ioctl_registry.h"
#include "khdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "misc_ioctl.h"
#include "misc_ioctl_rec.h"
#include "ou_ioc.h"
#include "uia_ioctl_head.h"
#include "vxioc_common.h"

namespace e2etest {
namespace {

constexpr uid_t kPlainUid = 65534;
constexpr size_t kRecordBytes = 64 * 1024;  // room for any record a size routine may ask for

enum class Device { kControl, kMisc };

struct Request {
  std::string what;
  Device device;
  uint32_t code;
  uint32_t sub;  // sub-command, 0 for none
  MPI_IOCTL_ACCESS_E access;
};

// What the ioctl gave the plain user.
struct Outcome {
  int ret;
  int err;
  int32_t result;   // the header's result word (control device)
  bool untouched;   // the record is as it was sent
};

std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%08X", v);
  return buf;
}

// The record of a request as the plain user sends it: zeroes, with the sub-command in the first
// word and, for the online upgrade, the working build as its selector (the "clear path" of the
// working build would take every path away).
std::vector<uint8_t> RecordOf(const Request& r) {
  std::vector<uint8_t> rec(kRecordBytes, 0);
  if (r.code == OU_IOCTL_CMD) {
    OU_IOC_DATA_T ou{};
    ou.uiSubCmd = r.sub;
    ou.uiSelector = OU_MOD_SELECT_PRE;
    std::memcpy(rec.data(), &ou, sizeof(ou));
  } else if (r.code == VXIOC_CMD_COMMON) {
    std::memcpy(rec.data(), &r.sub, sizeof(r.sub));
  }
  return rec;
}

Outcome Send(int ctl, int misc, const Request& r) {
  std::vector<uint8_t> rec = RecordOf(r);
  const std::vector<uint8_t> sent = rec;
  Outcome o{};
  if (r.device == Device::kMisc) {
    void* arg = r.code == VX_MISC_UPDATE_BIND_CMD ? nullptr : rec.data();
    o.ret = KHDEV_Ioctl(misc, r.code, arg);
    o.err = o.ret < 0 ? errno : 0;
  } else {
    UIA_IOCTL_HEAD_ST head{-1, 0, reinterpret_cast<uint64_t>(rec.data())};
    o.ret = KHDEV_Ioctl(ctl, r.code, &head);
    o.err = o.ret < 0 ? errno : 0;
    o.result = head.iResult;
  }
  o.untouched = rec == sent;
  return o;
}

// The plain user's side: sends the request whose index arrives on `in` and answers on `out`,
// until the index is negative.
[[noreturn]] void PlainUser(const std::vector<Request>& requests, int in, int out) {
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 ||
      setresuid(kPlainUid, kPlainUid, kPlainUid) != 0)
    _exit(64);
  const int ctl = KHDEV_Open("/dev/tarq_plus", O_RDWR);
  const int misc = KHDEV_Open("/dev/misc_tarq", O_RDWR);
  if (ctl < 0 || misc < 0) _exit(65);
  for (int32_t i = 0; read(in, &i, sizeof(i)) == sizeof(i) && i >= 0;) {
    const Outcome o = Send(ctl, misc, requests[static_cast<size_t>(i)]);
    if (write(out, &o, sizeof(o)) != sizeof(o)) _exit(66);
  }
  _exit(0);
}

class NonRootRequests : public E2eRoad {
 protected:
  void SetUp() override {
    E2eRoad::SetUp();
    if (HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // Both nodes let group root in, so that the driver's own check is what decides.
    ASSERT_EQ(kh::node_mode_set("tarq_plus", 0660), 0);
    ASSERT_EQ(kh::node_mode_set("misc_tarq", 0660), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
  }
  void TearDown() override {
    E2eRoad::TearDown();
    kh::node_mode_set("tarq_plus", 0600);
    kh::node_mode_set("misc_tarq", 0600);
  }

  // Every request the loaded modules answer, from their tables as they run.
  std::vector<Request> Requests() const {
    std::vector<Request> all;
    drvtest::ModuleProbe driver(std::string(VX_MODULE_DIR) + "/varnex_b.so");
    drvtest::ModuleProbe base(std::string(VX_MODULE_DIR) + "/varnex.so");
    EXPECT_TRUE(driver.Ok() && base.Ok());
    // The registry as the driver filled it (read only; nothing registers while the test runs).
    auto* head = static_cast<USI_LIST_T*>(const_cast<void*>(driver.Address("g_ioctlHandleListHead")));
    EXPECT_NE(head, nullptr);
    for (USI_LIST_T* p = head != nullptr ? head->pstNext : nullptr; p != nullptr && p != head; p = p->pstNext) {
      const IOCTL_EXEC_HANDLE_T& row = USI_LIST_ENTRY(p, IOCTL_HANDLE_NODE_T, stList)->stHandle;
      if (row.enAccess != MPI_IOCTL_BY_SUBCMD)
        all.push_back({"request " + Hex(row.uiCmd), Device::kControl, row.uiCmd, 0, row.enAccess});
    }
    size_t bytes = 0;
    const auto* common =
        static_cast<const IOCTL_EXEC_HANDLE_T*>(driver.Address("g_LPM_ioctlCommonExcTable", &bytes));
    EXPECT_NE(common, nullptr);
    for (size_t i = 0; common != nullptr && i < bytes / sizeof(*common); ++i)
      all.push_back({"common sub-command " + std::to_string(common[i].uiCmd), Device::kControl,
                     VXIOC_CMD_COMMON, common[i].uiCmd, common[i].enAccess});
    const auto* ou = static_cast<const OU_IOC_EXCUTE_ROW_T*>(base.Address("OU_gastUserOucExcuteTable", &bytes));
    EXPECT_NE(ou, nullptr);
    for (size_t i = 0; ou != nullptr && i < bytes / sizeof(*ou); ++i)
      all.push_back({std::string("upgrade step ") + ou[i].pcName, Device::kControl, OU_IOCTL_CMD, ou[i].uiCode,
                     ou[i].enAccess});
    const auto* misc = static_cast<const MISC_IOCTL_ROW_T*>(base.Address("g_miscIoctlTable", &bytes));
    EXPECT_NE(misc, nullptr);
    for (size_t i = 0; misc != nullptr && i < bytes / sizeof(*misc); ++i)
      all.push_back({"misc request " + Hex(misc[i].uiCmd), Device::kMisc, misc[i].uiCmd, 0, misc[i].enAccess});
    return all;
  }

  // What root sees of the topology, the devices and the upgrade: equal before and after.
  std::string State() const {
    std::ostringstream s;
    const std::string disks = Client({"disks"});
    s << disks << "\n" << Client({"phypaths"}) << "\n" << Client({"list"}) << "\n"
      << RunProgram(UPGRADE_TOOL, {"state"}) << "\n";
    const std::vector<std::string> words = Words(disks);
    for (size_t i = 2; i < words.size(); ++i)
      s << Client({"pathstates", words[i].substr(0, words[i].find(':'))}) << "\n";
    return s.str();
  }
};

TEST_F(NonRootRequests, ChangesAreRefusedAndQueriesAnswered) {
  const std::vector<Request> requests = Requests();
  // At least the path manager's rows but the common one, the vluns' and the virtual disks' rows,
  // the sub-commands of both multiplexed requests and the misc device's requests.
  ASSERT_GE(requests.size(), 36u + 7u + 1u + 13u + 15u + 5u);
  const std::string before = State();
  ASSERT_NE(before.find("disks 4 "), std::string::npos) << before;

  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    PlainUser(requests, toChild[0], fromChild[1]);
  }
  close(toChild[0]);
  close(fromChild[1]);
  const std::string caller = "of pid {" + std::to_string(pid) + "} uid {" + std::to_string(kPlainUid) + "}";
  for (int32_t i = 0; i < static_cast<int32_t>(requests.size()); ++i) {
    const Request& r = requests[static_cast<size_t>(i)];
    SCOPED_TRACE(r.what);
    const bool change = r.access != MPI_IOCTL_QUERY;
    // Refusals are logged ten in five seconds at most: each change gets a window of its own.
    if (change) kh::clock_step_ns(5'100'000'000ull);
    const int before_lines = LogCount("refused: only root may change the driver.");
    ASSERT_EQ(write(toChild[1], &i, sizeof(i)), static_cast<ssize_t>(sizeof(i)));
    Outcome o{};
    ASSERT_EQ(read(fromChild[0], &o, sizeof(o)), static_cast<ssize_t>(sizeof(o)));
    const std::string line =
        "request {" + Hex(r.code) + "} sub-command {" + std::to_string(r.sub) + "} " + caller;
    if (change) {
      EXPECT_EQ(o.ret, -1);
      EXPECT_EQ(o.err, EPERM);
      if (r.device == Device::kControl) {
        EXPECT_EQ(o.result, MPI_RET_NO_PERMISSION);
      }
      EXPECT_TRUE(o.untouched);
      EXPECT_EQ(LogCount(line), 1);
    } else {
      EXPECT_FALSE(o.ret < 0 && o.err == EPERM) << "errno " << o.err;
      if (r.device == Device::kControl) {
        EXPECT_NE(o.result, MPI_RET_NO_PERMISSION);
        EXPECT_NE(o.result, -1) << "not answered";
      }
      EXPECT_EQ(LogCount("refused: only root may change the driver."), before_lines);
    }
  }
  const int32_t end = -1;
  ASSERT_EQ(write(toChild[1], &end, sizeof(end)), static_cast<ssize_t>(sizeof(end)));
  close(toChild[1]);
  close(fromChild[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(State(), before);
}

}  // namespace
}  // namespace e2etest
