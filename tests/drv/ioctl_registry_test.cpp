// The ioctl registry: one row per command that says who may send it, dispatch with copy-in at the
// row's size or the size its size routine reports, copy-back only on success, every result code,
// and changes refused to a caller other than root before anything of the row runs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "ioctl_registry.h"
#include "khost/clock.h"
#include "khost/context.h"
#include "khost/mem.h"
#include "mpi_test_env.h"

namespace {

using mpitest::KlogMark;

constexpr uint32_t kCmd = 0x80104D0B;

// A list record: a head with the count, then that many ids.
struct ListHead {
  uint32_t count;
  uint32_t result;
};
constexpr uint32_t kHeadSize = sizeof(ListHead);

struct UserList {
  ListHead head;
  uint32_t ids[200];
};

struct Seen {
  uint32_t calls = 0;
  uint32_t size = 0;        // bytes the handler was given (from the size routine)
  uint32_t lastId = 0;
  bool zeroTail = true;     // bytes behind the user record arrived zero-filled
};
Seen g_seen;
uint32_t g_sizeAsked = 0;
UserList* g_racer = nullptr;  // a user record the size routine changes, as a racing thread would

uint32_t ListBytes(uint32_t count) { return kHeadSize + count * 4u; }

MPI_RESULT_E SizeByCount(void* rec, uint32_t* size, uint32_t rowSize) {
  EXPECT_EQ(*size, rowSize);
  auto* head = static_cast<ListHead*>(rec);
  *size = head->count == 0 ? rowSize : ListBytes(head->count);
  ++g_sizeAsked;
  if (g_racer != nullptr) {
    g_racer->head.count = 150;  // between the first and the second copy
    g_racer = nullptr;
  }
  return MPI_RET_OK;
}
MPI_RESULT_E SizeRefuses(void*, uint32_t*, uint32_t) { return MPI_RET_FAIL; }
MPI_RESULT_E SizeTooSmall(void*, uint32_t* size, uint32_t) {
  *size = 4;
  return MPI_RET_OK;
}

MPI_RESULT_E HandleList(void* rec) {
  auto* list = static_cast<UserList*>(rec);
  ++g_seen.calls;
  g_seen.size = ListBytes(list->head.count);
  g_seen.lastId = list->head.count ? list->ids[list->head.count - 1] : 0;
  list->head.result = 1024;
  if (list->head.count) list->ids[list->head.count - 1] += 1000;
  return MPI_RET_OK;
}
MPI_RESULT_E HandleFails(void* rec) {
  static_cast<ListHead*>(rec)->result = 77;  // written to the kernel copy only
  ++g_seen.calls;
  return MPI_RET_NOT_EXIST;
}

class IoctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(INTF_IOCTL_Init(), MPI_RET_OK);
    g_seen = Seen{};
    g_sizeAsked = 0;
  }
  void TearDown() override {
    kh::mem_fail_reset();
    INTF_IOCTL_Fini();
    EXPECT_TRUE(USI_ListIsEmpty(&g_ioctlHandleListHead));
  }
  static MPI_RESULT_E Dispatch(uint32_t cmd, const void* user) {
    IOCTL_DISPATCH_T d = {cmd, reinterpret_cast<uint64_t>(user)};
    return INTF_IOCTL_Dispatch(&d);
  }
  // A sleeping allocation that fails falls back to virtual memory, so both must fail.
  static void FailNextAllocation() {
    kh::mem_fail_inject(kh::MemClass::kSleeping, 0, 1);
    kh::mem_fail_inject(kh::MemClass::kLarge, 0, 1);
  }
  static UserList List(uint32_t count) {
    UserList l;
    std::memset(&l, 0, sizeof(l));
    l.head.count = count;
    for (uint32_t i = 0; i < count; ++i) l.ids[i] = i + 1;
    return l;
  }
};

// A task of a user other than root, and other than khost's own user (who holds the privilege
// when khost does not run as root).
kh::Task PlainTask() {
  kh::Task t = kh::current();
  t.pid = 4242;
  t.uid = geteuid() == 65534 ? 65533 : 65534;
  t.gid = 0;
  return t;
}

TEST_F(IoctlTest, OneRowPerCommand) {
  IOCTL_EXEC_HANDLE_T first = {kCmd, kHeadSize, nullptr, HandleList, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T second = {kCmd, kHeadSize, nullptr, HandleFails, MPI_IOCTL_CHANGE};
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&first), MPI_RET_OK);
  EXPECT_EQ(INTF_IOCTL_RegistExecHandle(&second), MPI_RET_ALREADY_EXIST);
  UserList l = List(0);
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_OK);  // the first row stayed
  EXPECT_EQ(l.head.result, 1024u);

  IOCTL_EXEC_HANDLE_T missing = {0x80044D62, 4, nullptr, nullptr, MPI_IOCTL_CHANGE};
  EXPECT_EQ(INTF_IOCTL_UnregistExecHandle(&missing), MPI_RET_NOT_FOUND);
  EXPECT_EQ(INTF_IOCTL_UnregistExecHandle(&second), MPI_RET_OK);  // only the command is read
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_NOT_FOUND);

  FailNextAllocation();
  EXPECT_EQ(INTF_IOCTL_RegistExecHandle(&first), MPI_RET_NO_MEMORY);
  kh::mem_fail_reset();
  // Rows left registered are removed by the registry's stop (TearDown checks the list).
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&first), MPI_RET_OK);
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&missing), MPI_RET_OK);
}

TEST_F(IoctlTest, DispatchCopiesInRunsTheHandlerAndCopiesBackOnlyOnSuccess) {
  IOCTL_EXEC_HANDLE_T list = {kCmd, kHeadSize, SizeByCount, HandleList, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T fails = {kCmd + 1, kHeadSize, nullptr, HandleFails, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T refuses = {kCmd + 2, kHeadSize, SizeRefuses, HandleList, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T tooSmall = {kCmd + 3, kHeadSize, SizeTooSmall, HandleList, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T fixed = {kCmd + 4, 16, nullptr, HandleList, MPI_IOCTL_CHANGE};
  for (auto* row : {&list, &fails, &refuses, &tooSmall, &fixed}) ASSERT_EQ(INTF_IOCTL_RegistExecHandle(row), MPI_RET_OK);

  // The size routine enlarges the record: the whole record is copied in and back.
  UserList l = List(5);
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_OK);
  EXPECT_EQ(g_seen.size, ListBytes(5));
  EXPECT_EQ(g_seen.lastId, 5u);
  EXPECT_EQ(l.ids[4], 1005u);
  EXPECT_EQ(l.head.result, 1024u);
  EXPECT_EQ(g_sizeAsked, 2u);  // asked again on the second copy

  // A failing handler's code reaches the caller and the record stays as sent.
  UserList before = List(2), sent = before;
  EXPECT_EQ(Dispatch(kCmd + 1, &sent), MPI_RET_NOT_EXIST);
  EXPECT_EQ(std::memcmp(&sent, &before, sizeof(sent)), 0);

  UserList any = List(1);
  EXPECT_EQ(Dispatch(kCmd + 2, &any), MPI_RET_IOCTL_FAIL);   // size routine refused
  EXPECT_EQ(Dispatch(kCmd + 3, &any), MPI_RET_IOCTL_FAIL);   // reported less than the row
  EXPECT_EQ(Dispatch(kCmd + 9, &any), MPI_RET_NOT_FOUND);
  EXPECT_EQ(Dispatch(kCmd, nullptr), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(INTF_IOCTL_Dispatch(nullptr), MPI_RET_INVALID_PARAM);
  IOCTL_EXEC_HANDLE_T noHandler = {kCmd, kHeadSize, nullptr, nullptr, MPI_IOCTL_CHANGE};
  IOCTL_DISPATCH_T d = {kCmd, reinterpret_cast<uint64_t>(&any)};
  EXPECT_EQ(IOCTL_DispatchExec(&noHandler, &d), MPI_RET_INVALID_PARAM);

  // No buffer: 1031.
  FailNextAllocation();
  EXPECT_EQ(Dispatch(kCmd + 4, &any), MPI_RET_IOCTL_FAIL);
  kh::mem_fail_reset();
  EXPECT_EQ(g_seen.calls, 2u);  // only the successful dispatch and the failing handler ran
}

TEST_F(IoctlTest, UnreadableAndUnwritableUserMemoryGive1030ButARefusalComesFirst) {
  IOCTL_EXEC_HANDLE_T fixed = {kCmd, 16, nullptr, HandleList, MPI_IOCTL_CHANGE};
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&fixed), MPI_RET_OK);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* second = static_cast<char*>(mem) + page;
  ASSERT_EQ(mprotect(second, page, PROT_NONE), 0);
  auto* rec = static_cast<ListHead*>(mem);
  rec->count = 1;

  // Not readable at all, or only its first half: nothing runs.
  EXPECT_EQ(Dispatch(kCmd, second), MPI_RET_FAIL);
  EXPECT_EQ(Dispatch(kCmd, second - 8), MPI_RET_FAIL);
  EXPECT_EQ(g_seen.calls, 0u);
  // A caller who may not send the change is refused before its record is read.
  {
    kh::ActAs plain(PlainTask());
    EXPECT_EQ(Dispatch(kCmd, second), MPI_RET_NO_PERMISSION);
  }

  // Readable but not writable: the handler runs, the copy back fails.
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  EXPECT_EQ(Dispatch(kCmd, mem), MPI_RET_FAIL);
  EXPECT_EQ(g_seen.calls, 1u);
  EXPECT_EQ(rec->result, 0u);
  munmap(mem, 2 * page);
}

TEST_F(IoctlTest, ACountChangedBetweenTheTwoCopiesIsRefused) {
  IOCTL_EXEC_HANDLE_T list = {kCmd, kHeadSize, SizeByCount, HandleList, MPI_IOCTL_CHANGE};
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&list), MPI_RET_OK);
  UserList l = List(3);
  UserList sent = l;
  g_racer = &l;  // grows its count to 150 after the first copy
  sent.head.count = 150;
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_IOCTL_FAIL);
  EXPECT_EQ(g_seen.calls, 0u);  // the handler never saw a count its buffer does not hold
  EXPECT_EQ(std::memcmp(&l, &sent, sizeof(l)), 0);
}

TEST_F(IoctlTest, ARowMustSayWhoMaySendIt) {
  for (uint32_t access : {0u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(access);
    IOCTL_EXEC_HANDLE_T row = {kCmd, kHeadSize, nullptr, HandleList, static_cast<MPI_IOCTL_ACCESS_E>(access)};
    EXPECT_EQ(INTF_IOCTL_RegistExecHandle(&row), MPI_RET_INVALID_PARAM);
  }
  EXPECT_TRUE(USI_ListIsEmpty(&g_ioctlHandleListHead));
  UserList l = List(1);
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_NOT_FOUND);
  // A row handed to the dispatch directly that says nothing counts as a change.
  IOCTL_EXEC_HANDLE_T unset = {kCmd, kHeadSize, nullptr, HandleList, MPI_IOCTL_ACCESS_UNSET};
  IOCTL_DISPATCH_T d = {kCmd, reinterpret_cast<uint64_t>(&l)};
  kh::ActAs plain(PlainTask());
  EXPECT_EQ(IOCTL_DispatchExec(&unset, &d), MPI_RET_NO_PERMISSION);
  EXPECT_EQ(g_seen.calls, 0u);
}

TEST_F(IoctlTest, AChangeFromACallerOtherThanRootIsRefusedBeforeAnythingOfItsRowRuns) {
  IOCTL_EXEC_HANDLE_T query = {kCmd, kHeadSize, SizeByCount, HandleList, MPI_IOCTL_QUERY};
  IOCTL_EXEC_HANDLE_T change = {kCmd + 1, kHeadSize, SizeByCount, HandleList, MPI_IOCTL_CHANGE};
  IOCTL_EXEC_HANDLE_T multiplexed = {kCmd + 2, kHeadSize, SizeByCount, HandleList, MPI_IOCTL_BY_SUBCMD};
  for (auto* row : {&query, &change, &multiplexed}) ASSERT_EQ(INTF_IOCTL_RegistExecHandle(row), MPI_RET_OK);

  kh::Task root = kh::current();
  root.uid = 0;
  struct Case {
    const char* who;
    kh::Task task;
    uint32_t cmd;
    bool runs;
  } cases[] = {
      {"root's query", root, kCmd, true},
      {"root's change", root, kCmd + 1, true},
      {"a plain user's query", PlainTask(), kCmd, true},
      {"a plain user's change", PlainTask(), kCmd + 1, false},
      {"a plain user's multiplexed request (its sub-command decides)", PlainTask(), kCmd + 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    g_seen = Seen{};
    g_sizeAsked = 0;
    UserList l = List(3);
    const UserList sent = l;
    KlogMark mark;
    MPI_RESULT_E ret;
    {
      kh::ActAs as(c.task);
      ret = Dispatch(c.cmd, &l);
    }
    if (c.runs) {
      EXPECT_EQ(ret, MPI_RET_OK);
      EXPECT_EQ(g_seen.calls, 1u);
      EXPECT_EQ(l.ids[2], 1003u);
      EXPECT_EQ(mark.Count("refused"), 0);
      continue;
    }
    EXPECT_EQ(ret, MPI_RET_NO_PERMISSION);
    EXPECT_EQ(g_seen.calls, 0u);
    EXPECT_EQ(g_sizeAsked, 0u);
    EXPECT_EQ(std::memcmp(&l, &sent, sizeof(l)), 0);
    const std::string line = "request {0x80104D0C} sub-command {0} of pid {4242} uid {" +
                             std::to_string(c.task.uid) + "}";
    EXPECT_EQ(mark.Count(line, kh::KERN_WARNING), 1);
    EXPECT_EQ(mark.Count("refused: only root may change the driver."), 1);
  }
}

// A caller may repeat a refused change at will: ten lines per five seconds, then one line saying
// how many were left out.
TEST_F(IoctlTest, RefusalsAreLoggedRateLimited) {
  IOCTL_EXEC_HANDLE_T change = {kCmd, kHeadSize, nullptr, HandleList, MPI_IOCTL_CHANGE};
  ASSERT_EQ(INTF_IOCTL_RegistExecHandle(&change), MPI_RET_OK);
  mpitest::FrozenClock frozen;
  kh::clock_step_ns(6'000'000'000ull);  // a window of its own, whatever refusals came before
  kh::ActAs plain(PlainTask());
  UserList l = List(0);
  KlogMark mark;
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_NO_PERMISSION);
  EXPECT_EQ(mark.Count("refused: only root may change the driver."), 10);
  kh::clock_step_ns(4'900'000'000ull);
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_NO_PERMISSION);
  EXPECT_EQ(mark.Count("refused: only root may change the driver."), 10);
  kh::clock_step_ns(200'000'000ull);
  EXPECT_EQ(Dispatch(kCmd, &l), MPI_RET_NO_PERMISSION);
  EXPECT_EQ(mark.Count("refused: only root may change the driver."), 11);
  EXPECT_EQ(mark.Count("MPI_IoctlCheckAccess: 4 messages suppressed", kh::KERN_WARNING), 1);
  EXPECT_EQ(g_seen.calls, 0u);
}

}  // namespace
