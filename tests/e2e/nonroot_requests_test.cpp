// Requests of a user other than root whose group the device nodes let in (as a host's udev rule
// gives /dev/tarq_plus mode 0660). Every request the loaded modules answer (each row the running
// driver registered, each sub-command of the common and the online-upgrade requests, each request
// of the misc device) gets the answer written down here for it: a change is refused with EPERM
// before it runs (the record comes back as sent, the kernel log names it and its caller) and leaves
// the topology, the devices and the upgrade state as they were; a query is answered. A flood of
// such a user's failing requests leaves a bounded trace in the kernel log and the driver's log, and
// a path failure meanwhile still reaches the event log. A name or a program name of such a user's
// choosing never starts a line of its own in the logs, nor a row of root's event log.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "base_intf.h"
#include "drv_module_probe.h"
#include "e2e_driver_log.h"
#include "ioctl_registry.h"
#include "khdev.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "misc_ioctl.h"
#include "misc_ioctl_rec.h"
#include "ou_ioc.h"
#include "pipe_write.h"
#include "uia_ioctl_head.h"
#include "vxioc_common.h"
#include "vxioc_topology.h"
#include "vxioc_vlun_dev_ctl.h"

namespace e2etest {
namespace {

constexpr uid_t kPlainUid = 65534;
constexpr size_t kRecordBytes = 64 * 1024;  // room for any record a size routine may ask for

enum class Device { kControl, kMisc };

// What the request's argument points at: its record, or memory the driver cannot use.
enum class Memory { kRecord, kUnreadableRecord, kReadOnlyRecord, kUnreadableHeader };

struct Request {
  std::string what;
  Device device;
  uint32_t code;
  uint32_t sub = 0;  // sub-command, 0 for none
  Memory memory = Memory::kRecord;
  void (*fill)(uint8_t* record) = nullptr;  // what the record holds beyond zeroes and the sub-command
};

// What a user other than root must get.
enum class Answer { kRefused, kAnswered };

struct Expected {
  Device device;
  uint32_t code;
  uint32_t sub;
  Answer answer;
};

constexpr Answer kRefused = Answer::kRefused;
constexpr Answer kAnswered = Answer::kAnswered;
constexpr Device kCtl = Device::kControl;
constexpr Device kMisc = Device::kMisc;

// Every request and sub-command the modules answer, with what a user other than root must get,
// written down apart from the modules' own tables: a query (it reads only) is answered, anything
// that changes a setting, a state or the topology, or starts an action, is refused.
const Expected kExpected[] = {
    {kCtl, VXIOC_CMD_GET_VERSION, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_VX_CONFIG, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_ARRAY_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_ARRAY_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_TAKEOVER_SWITCH, 0, kRefused},  // its read takes the daemon's pending check away
    {kCtl, VXIOC_CMD_GET_DISK_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PHYPATH_DISK_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_DISK_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_DISK_PERF, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_VLUN_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_DISK_INFO_BY_NAME, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PATH_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PATH_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PATH_PERF, 0, kAnswered},
    {kCtl, VXIOC_CMD_CHECK_ATTACH_STATE, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PHYPATH_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PHYPATH_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_PHYPATH_PERF, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_TPG_IDS, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_TPG_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_TPG_NAME, 0, kAnswered},
    {kCtl, VXIOC_CMD_TURN_OFF_IO_SUSPENSION, 0, kRefused},
    {kCtl, VXIOC_CMD_SET_USER_CFG, 0, kRefused},
    {kCtl, VXIOC_CMD_DEL_USER_CFG, 0, kRefused},
    {kCtl, VXIOC_CMD_START_LUN_TRESPASS, 0, kRefused},
    {kCtl, VXIOC_CMD_GET_ALARM_ENABLE, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_RELIABILITY_ENABLE, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_WORKER_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_IO_RELIABILITY, 0, kAnswered},
    {kCtl, VXIOC_CMD_CLEAR_IO_COUNT, 0, kRefused},
    {kCtl, VXIOC_CMD_GET_PERF_RECORD, 0, kAnswered},
    {kCtl, VXIOC_CMD_CLEAR_PHYPATH_STAT, 0, kRefused},
    {kCtl, VXIOC_CMD_GET_PATH_SPEC, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_ALIGNMENT, 0, kAnswered},
    {kCtl, VXIOC_CMD_SET_BASE_VERSION, 0, kRefused},
    {kCtl, VXIOC_CMD_CMP_HOST_PR_KEY, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_AGGRE_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_TW_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_MIGRATE_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_GET_VLUN_INFO, 0, kAnswered},
    {kCtl, VXIOC_CMD_START_MIGRATION, 0, kRefused},
    {kCtl, VXIOC_CMD_CTRL_IO_SUSPENSION, 0, kRefused},
    {kCtl, VXIOC_CMD_RESET_CAPACITY, 0, kRefused},
    {kCtl, VXIOC_CMD_VLUN_DEV_CTL, 0, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_PHYPATH_IOSTATE_SET, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_SET_PHYPATH_STATE, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_START_PHYPATH_CHECK, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_SET_ALARM_INFO, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_SET_TIMEZONE_OFFSET, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_SET_TPG_ENABLE_STATE, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_ADD_VENDOR_INFO, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_DEL_VENDOR_INFO, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_UPDATE_HOST_INFO, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_RESERVED, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_SET_LOG_SWITCH, kRefused},
    {kCtl, VXIOC_CMD_COMMON, VXIOC_COMMON_PRINT_STARTED, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_GET_EXT_MOD_NAME, kAnswered},
    {kCtl, OU_IOCTL_CMD, OU_IOC_START, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_REBUILD_PATH, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_CHECK_PATH_INFO, kAnswered},
    {kCtl, OU_IOCTL_CMD, OU_IOC_CLEAR_PATH, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_SYNC_DATA, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_SET_STATE, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_GET_STATE, kAnswered},
    {kCtl, OU_IOCTL_CMD, OU_IOC_CHECK_PATH_REMOVE, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_RESUME_BLOCKED_PATH, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_GET_BASE_VERSION, kAnswered},
    {kCtl, OU_IOCTL_CMD, OU_IOC_SET_IOCTL_MOD, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_DFT_WAIT, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_DFT_POST, kRefused},
    {kCtl, OU_IOCTL_CMD, OU_IOC_DFT_CLEAR, kRefused},
    {kMisc, VX_MISC_ATTACH_CMD, 0, kRefused},
    {kMisc, VX_MISC_DETACH_CMD, 0, kRefused},
    {kMisc, VX_MISC_GET_CMD, 0, kAnswered},
    {kMisc, VX_MISC_UPDATE_BIND_CMD, 0, kRefused},
    {kMisc, VX_MISC_CHANGE_CMD, 0, kRefused},
};

std::tuple<Device, uint32_t, uint32_t> KeyOf(Device device, uint32_t code, uint32_t sub) {
  return {device, code, sub};
}

const Expected* ExpectedFor(const Request& r) {
  for (const Expected& e : kExpected)
    if (KeyOf(e.device, e.code, e.sub) == KeyOf(r.device, r.code, r.sub)) return &e;
  return nullptr;
}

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
// working build would take every path away); then what the request fills in.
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
  if (r.fill != nullptr) r.fill(rec.data());
  return rec;
}

// A page of the plain user's memory holding the start of `rec`, left with protection `prot`.
void* GuardedCopy(const std::vector<uint8_t>& rec, int prot) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  static void* const mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mprotect(mem, page, PROT_READ | PROT_WRITE);
  std::memcpy(mem, rec.data(), std::min(page, rec.size()));
  mprotect(mem, page, prot);
  return mem;
}

Outcome Send(int ctl, int misc, const Request& r) {
  std::vector<uint8_t> rec = RecordOf(r);
  const std::vector<uint8_t> sent = rec;
  void* record = rec.data();
  if (r.memory == Memory::kUnreadableRecord) record = GuardedCopy(rec, PROT_NONE);
  if (r.memory == Memory::kReadOnlyRecord) record = GuardedCopy(rec, PROT_READ);
  Outcome o{};
  if (r.device == Device::kMisc) {
    void* arg = r.code == VX_MISC_UPDATE_BIND_CMD ? nullptr : record;
    if (r.memory == Memory::kUnreadableHeader) arg = GuardedCopy(rec, PROT_NONE);
    o.ret = KHDEV_Ioctl(misc, r.code, arg);
    o.err = o.ret < 0 ? errno : 0;
  } else {
    UIA_IOCTL_HEAD_ST head{-1, 0, reinterpret_cast<uint64_t>(record)};
    void* arg = &head;
    if (r.memory == Memory::kUnreadableHeader) arg = GuardedCopy(rec, PROT_NONE);
    o.ret = KHDEV_Ioctl(ctl, r.code, arg);
    o.err = o.ret < 0 ? errno : 0;
    o.result = head.iResult;
  }
  o.untouched = rec == sent;
  return o;
}

// The plain user: a child process that sends requests as it is told through two pipes, and the
// parent's side of those pipes.
class PlainCaller {
 public:
  // comm: the program name the plain user gives itself first, or none.
  explicit PlainCaller(const std::vector<Request>& requests, const char* comm = nullptr) {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      Serve(requests, comm, toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    out_ = toChild[1];
    in_ = fromChild[0];
  }
  ~PlainCaller() {
    if (pid_ > 0) {
      EXPECT_EQ(Finish(), 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Sends request `index` `times` times; what the last one gave. False when the child is gone.
  bool Ask(size_t index, int32_t times, Outcome* o) {
    const Order order{static_cast<int32_t>(index), times};
    return pid_ > 0 && testproc::WriteAll(out_, &order, sizeof(order)) &&
           read(in_, o, sizeof(*o)) == static_cast<ssize_t>(sizeof(*o));
  }
  // Ends the child: its exit status, or -1.
  int Finish() {
    const Order end{-1, 0};
    (void)testproc::WriteAll(out_, &end, sizeof(end));
    close(out_);
    close(in_);
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  struct Order {
    int32_t index;  // negative: stop
    int32_t times;
  };

  [[noreturn]] static void Serve(const std::vector<Request>& requests, const char* comm, int in, int out) {
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 ||
        setresuid(kPlainUid, kPlainUid, kPlainUid) != 0)
      _exit(64);
    if (comm != nullptr && prctl(PR_SET_NAME, comm) != 0) _exit(67);
    const int ctl = KHDEV_Open("/dev/tarq_plus", O_RDWR);
    const int misc = KHDEV_Open("/dev/misc_tarq", O_RDWR);
    if (ctl < 0 || misc < 0) _exit(65);
    for (Order order{}; read(in, &order, sizeof(order)) == sizeof(order) && order.index >= 0;) {
      Outcome o{};
      for (int32_t i = 0; i < order.times; ++i) o = Send(ctl, misc, requests[static_cast<size_t>(order.index)]);
      if (write(out, &o, sizeof(o)) != sizeof(o)) _exit(66);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
};

class NonRootRequests : public DriverLogRoad {
 protected:
  void SetUp() override {
    DriverLogRoad::SetUp();
    if (HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    // Both nodes let group root in, so that the driver's own check is what decides.
    ASSERT_EQ(kh::node_mode_set("tarq_plus", 0660), 0);
    ASSERT_EQ(kh::node_mode_set("misc_tarq", 0660), 0);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
  }
  void TearDown() override {
    kh::clock_set_factor(50.0);
    if (linkDown_) {
      std::string err;
      EXPECT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
    }
    DriverLogRoad::TearDown();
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
      if (row.enAccess != MPI_IOCTL_BY_SUBCMD) all.push_back({"request " + Hex(row.uiCmd), kCtl, row.uiCmd});
    }
    size_t bytes = 0;
    const auto* common =
        static_cast<const IOCTL_EXEC_HANDLE_T*>(driver.Address("g_LPM_ioctlCommonExcTable", &bytes));
    EXPECT_NE(common, nullptr);
    for (size_t i = 0; common != nullptr && i < bytes / sizeof(*common); ++i)
      all.push_back({"common sub-command " + std::to_string(common[i].uiCmd), kCtl, VXIOC_CMD_COMMON,
                     common[i].uiCmd});
    const auto* ou = static_cast<const OU_IOC_EXCUTE_ROW_T*>(base.Address("OU_gastUserOucExcuteTable", &bytes));
    EXPECT_NE(ou, nullptr);
    for (size_t i = 0; ou != nullptr && i < bytes / sizeof(*ou); ++i)
      all.push_back({std::string("upgrade step ") + ou[i].pcName, kCtl, OU_IOCTL_CMD, ou[i].uiCode});
    const auto* misc = static_cast<const MISC_IOCTL_ROW_T*>(base.Address("g_miscIoctlTable", &bytes));
    EXPECT_NE(misc, nullptr);
    for (size_t i = 0; misc != nullptr && i < bytes / sizeof(*misc); ++i)
      all.push_back({"misc request " + Hex(misc[i].uiCmd), kMisc, misc[i].uiCmd});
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
  // Whether a path of the state is in one of the passing states of its checks (its first ones
  // after the attach, and those of an idle path now and then): starting (9) or checking (12, 16).
  static bool Passing(const std::string& state) {
    std::istringstream lines(state);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("paths ", 0) != 0) continue;
      const std::vector<std::string> words = Words(line);
      for (size_t i = 2; i < words.size(); ++i) {
        const std::string pathState = words[i].substr(words[i].find(':') + 1);
        for (const char* passing : {"9:", "12:", "16:"})
          if (pathState.rfind(passing, 0) == 0) return true;
      }
    }
    return false;
  }
  // The state once the road has settled: no path passing through a check, and the same twice.
  std::string SettledState() const {
    std::string state = State();
    for (int i = 0; i < 1200; ++i) {
      const std::string again = State();
      if (!Passing(again) && again == state) return state;
      state = again;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the road did not settle:\n" << state;
    return state;
  }
  // The kernel log's sequence number of its last line.
  static uint64_t KernelLogEnd() {
    const auto all = kh::dmesg();
    return all.empty() ? 0 : all.back().seq;
  }

  bool linkDown_ = false;
};

TEST_F(NonRootRequests, ChangesAreRefusedAndQueriesAnswered) {
  const std::vector<Request> requests = Requests();
  // The modules answer exactly the requests written down here.
  std::set<std::tuple<Device, uint32_t, uint32_t>> answered;
  for (const Request& r : requests) {
    EXPECT_NE(ExpectedFor(r), nullptr) << r.what << " has no answer written down here";
    answered.insert(KeyOf(r.device, r.code, r.sub));
  }
  for (const Expected& e : kExpected)
    EXPECT_EQ(answered.count(KeyOf(e.device, e.code, e.sub)), 1u)
        << Hex(e.code) << " sub-command " << e.sub << " is not answered by the modules";
  ASSERT_EQ(requests.size(), std::size(kExpected));
  const std::string before = SettledState();
  ASSERT_NE(before.find("disks 4 "), std::string::npos) << before;

  PlainCaller caller(requests);
  ASSERT_GT(caller.pid(), 0);
  const std::string by = "of pid {" + std::to_string(caller.pid()) + "} uid {" + std::to_string(kPlainUid) + "}";
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    SCOPED_TRACE(r.what);
    const bool change = ExpectedFor(r)->answer == kRefused;
    // Refusals are logged ten in five seconds at most: each change gets a window of its own.
    if (change) kh::clock_step_ns(5'100'000'000ull);
    const int before_lines = LogCount("refused: only root may change the driver.");
    Outcome o{};
    ASSERT_TRUE(caller.Ask(i, 1, &o));
    const std::string line = "request {" + Hex(r.code) + "} sub-command {" + std::to_string(r.sub) + "} " + by;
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
  EXPECT_EQ(caller.Finish(), 0);
  EXPECT_EQ(SettledState(), before);
}

// The failing requests of the flood, and queries that write lines each time they are answered.
struct FloodKind {
  Request request;
  bool fails;
};

const FloodKind kFlood[] = {
    {{"unknown online-upgrade sub-command", kCtl, OU_IOCTL_CMD, 0x99}, true},
    {{"online-upgrade record that cannot be read", kCtl, OU_IOCTL_CMD, OU_IOC_GET_STATE,
      Memory::kUnreadableRecord},
     true},
    {{"online-upgrade state into a record that cannot be written", kCtl, OU_IOCTL_CMD, OU_IOC_GET_STATE,
      Memory::kReadOnlyRecord},
     true},
    {{"online-upgrade module name of an unknown selector", kCtl, OU_IOCTL_CMD, OU_IOC_GET_EXT_MOD_NAME,
      Memory::kRecord, [](uint8_t* rec) { reinterpret_cast<OU_IOC_DATA_T*>(rec)->uiSelector = 7; }},
     true},
    {{"online-upgrade state", kCtl, OU_IOCTL_CMD, OU_IOC_GET_STATE}, false},
    {{"online-upgrade path check outside an upgrade", kCtl, OU_IOCTL_CMD, OU_IOC_CHECK_PATH_INFO}, true},
    {{"unknown common sub-command", kCtl, VXIOC_CMD_COMMON, 199}, true},
    {{"header that cannot be read", kCtl, VXIOC_CMD_GET_VERSION, 0, Memory::kUnreadableHeader}, true},
    {{"unknown request code", kCtl, 0xC0104DFEu}, true},
    {{"disk id list longer than its limit", kCtl, VXIOC_CMD_GET_DISK_IDS, 0, Memory::kRecord,
      [](uint8_t* rec) { reinterpret_cast<VXIOC_DATA_DISK_IDS_ST*>(rec)->uiMax = 0x00FFFFFF; }},
     true},
    {{"disk id that does not exist", kCtl, VXIOC_CMD_GET_DISK_INFO, 0, Memory::kRecord,
      [](uint8_t* rec) { reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(rec)->uiDiskId = 9999; }},
     true},
    {{"physical path id that does not exist", kCtl, VXIOC_CMD_GET_PHYPATH_INFO, 0, Memory::kRecord,
      [](uint8_t* rec) { reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST*>(rec)->uiPhyPathId = 9999; }},
     true},
    {{"vlun id that does not exist", kCtl, VXIOC_CMD_GET_VLUN_INFO, 0, Memory::kRecord,
      [](uint8_t* rec) { reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST*>(rec)->uiVlunId = 9999; }},
     true},
    {{"attach state", kCtl, VXIOC_CMD_CHECK_ATTACH_STATE}, false},
    {{"host key comparison without a key", kCtl, VXIOC_CMD_CMP_HOST_PR_KEY}, true},
    {{"a change", kCtl, VXIOC_CMD_TURN_OFF_IO_SUSPENSION}, true},
    {{"unknown misc request", kMisc, 0xC014AC0Fu}, true},
    {{"misc list of a data area over the limit", kMisc, VX_MISC_GET_CMD, 0, Memory::kRecord,
      [](uint8_t* rec) {
        reinterpret_cast<MISC_IOCTL_DEV_NUMER_ST*>(rec)->uiDataLen = VX_MISC_MAX_DATA_LEN + 1;
      }},
     true},
    {{"misc header that cannot be read", kMisc, VX_MISC_GET_CMD, 0, Memory::kUnreadableHeader}, true},
};

// Failing requests sent by another user as fast as it can, before a link goes down and again
// after: the kernel log and the driver's log keep each line's text, ten of each in a window of
// five seconds and a line saying how many were left out; the path failures still reach the event
// log.
TEST_F(NonRootRequests, AFloodOfFailingRequestsIsLoggedBoundedAndKeyEventsStillArrive) {
  constexpr int kPaths = 32;     // four LUNs over eight links
  constexpr int32_t kEach = 150;  // of each kind, before the link goes down and again after
  kh::clock_set_factor(0);
  ASSERT_NO_FATAL_FAILURE(SwitchFilesOn());
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "]Add a path to disk") >= kPaths; }));
  const uint64_t kernelFrom = KernelLogEnd();
  const int driverFrom = DriverLogLines();

  std::vector<Request> requests;
  for (const FloodKind& k : kFlood) requests.push_back(k.request);
  PlainCaller caller(requests);
  ASSERT_GT(caller.pid(), 0);
  auto flood = [&] {
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].what);
      Outcome o{};
      ASSERT_TRUE(caller.Ask(i, kEach, &o));
      EXPECT_EQ(o.ret, kFlood[i].fails ? -1 : 0) << "errno " << o.err << ", result " << o.result;
    }
  };
  ASSERT_NO_FATAL_FAILURE(flood());
  std::string err;
  ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
  linkDown_ = true;
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "becomes failed") >= 4; }));
  // The second flood comes in a window of its own, however far the wait above stepped the clock:
  // each line's first use in it says how many of its lines the first window left out.
  kh::clock_step_ns(5'100'000'000ull);
  ASSERT_NO_FATAL_FAILURE(flood());
  EXPECT_EQ(caller.Finish(), 0);
  // A line root has the driver write after the flood: once it is in the file, every line of the
  // flood before it is too.
  const int marks = Count(DriverLog(), "Print VX started info");
  ASSERT_EQ(Client({"common", "48"}), "1024");
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "Print VX started info") > marks; }));

  const int kernelLines = static_cast<int>(KernelLogEnd() - kernelFrom);
  const int driverLines = DriverLogLines() - driverFrom;
  const int sent = static_cast<int>(2 * kEach * std::size(kFlood));
  // The flood's lines come in two windows (the clock stands still while it runs), at most ten
  // of each of some fifteen lines per log in each: a few hundred, where one line left unlimited
  // would add 300.
  EXPECT_LE(kernelLines, 400) << "of " << sent << " requests";
  EXPECT_LE(driverLines, 400) << "of " << sent << " requests";
  EXPECT_GE(LogCount("The ouc io type {153} is not supported."), 1);
  EXPECT_GE(LogCount("messages suppressed"), 1);
  const std::string driverLog = DriverLog();
  EXPECT_GE(Count(driverLog, "can not find handle, type=[199]."), 1);
  EXPECT_GE(Count(driverLog, "messages suppressed"), 1);

  ASSERT_EQ(Client({"keyevent"}), "1024");
  const std::string events = Read(kEventLog);
  EXPECT_EQ(Count(events, "]Add a path to disk"), kPaths);
  EXPECT_EQ(Count(events, "becomes failed"), Count(driverLog, "becomes failed"));
}

// A disk name that, written into the driver's log as it was given, started a line that the
// key-event copy took for a "Path becomes failed" event of serial 9 (type 11, level 2).
constexpr char kForgedName[] = "x\n[][t][][][EVENT][f][1][2][S][11][9]P";
static_assert(sizeof(kForgedName) <= sizeof(VXIOC_DATA_DISK_INFO_ST::szDeviceName));

TEST_F(NonRootRequests, AForgedNameStaysInItsLineAndNeverBecomesAnEvent) {
  kh::clock_set_factor(0);
  ASSERT_NO_FATAL_FAILURE(SwitchFilesOn());
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "]Add a path to disk") >= 32; }));
  const std::vector<Request> requests = {
      {"disk by a forged name", kCtl, VXIOC_CMD_GET_DISK_INFO_BY_NAME, 0, Memory::kRecord,
       [](uint8_t* rec) {
         std::memcpy(reinterpret_cast<VXIOC_DATA_DISK_INFO_ST*>(rec)->szDeviceName, kForgedName, sizeof(kForgedName));
       }},
      {"a change", kCtl, VXIOC_CMD_TURN_OFF_IO_SUSPENSION},
  };
  const uint64_t kernelFrom = KernelLogEnd();
  PlainCaller caller(requests, "evil\n[EVENT]");
  ASSERT_GT(caller.pid(), 0);
  kh::clock_step_ns(5'100'000'000ull);  // fresh windows for the rate-limited lines
  Outcome o{};
  ASSERT_TRUE(caller.Ask(0, 1, &o));
  EXPECT_EQ(o.ret, -1);
  ASSERT_TRUE(caller.Ask(1, 1, &o));
  EXPECT_EQ(o.err, EPERM);
  EXPECT_EQ(caller.Finish(), 0);
  // Once a line root has the driver write is in the file, the lookup's lines are too.
  const int marks = Count(DriverLog(), "Print VX started info");
  ASSERT_EQ(Client({"common", "48"}), "1024");
  ASSERT_TRUE(StepUntil([&] { return Count(DriverLog(), "Print VX started info") > marks; }));

  // The driver's log holds the name escaped, within the lookup's lines.
  const std::string driverLog = DriverLog();
  EXPECT_EQ(Count(driverLog, "]LPM can't find disk by name {x\\n[][t][][][EVENT][f][1][2][S][11][9]P}.\n"), 1);
  EXPECT_EQ(Count(driverLog, "]lookup disk deviceName {x\\n[][t][][][EVENT][f][1][2][S][11} fail.\n"), 1);
  EXPECT_EQ(Count(driverLog, "\n[][t]"), 0);
  // The kernel log names the refused caller by its program name, escaped too.
  EXPECT_EQ(LogCount("uid {" + std::to_string(kPlainUid) + "} (evil\\n[EVENT]) refused"), 1);
  for (const kh::LogRecord& r : kh::dmesg(kernelFrom)) EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;

  // Root's copy takes no row of it, and "show event" lists none.
  ASSERT_EQ(Client({"keyevent"}), "1024");
  const std::string events = Read(kEventLog);
  EXPECT_EQ(Count(events, "]Add a path to disk"), 32);
  EXPECT_EQ(Count(events, "[S]"), 0) << events;
  ASSERT_EQ(Client({"keyevent"}), "1024");
  EXPECT_EQ(Read(kEventLog), events);  // and nothing is copied again
  std::istringstream shown(Client({"showevent"}));
  std::string line;
  ASSERT_TRUE(std::getline(shown, line));
  EXPECT_EQ(line.rfind("1024 ", 0), 0u) << line;
  while (std::getline(shown, line)) {
    const std::vector<std::string> words = Words(line);
    ASSERT_GE(words.size(), 3u) << line;
    EXPECT_FALSE(words[0] == "11" && words[2] == "9") << line;
  }
}

}  // namespace
}  // namespace e2etest
