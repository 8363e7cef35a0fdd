// Control device and driver slots: routing of management requests, registration of drivers,
// and the online-upgrade request's own answers and refusals.
#include <gmock/gmock.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <cstring>

#include "base_fixture.h"
#include "khdev.h"

namespace basetest {
namespace {

using BaseControl = BaseTest;

// The tests load small test drivers into the base module, send requests through the control device
// and check two answers: the return value of the call and the result code in the request header.
// Drv gives access to a loaded driver's control block, which records what the driver received and
// sets what it answers or whether it blocks. It is therefore fetched after Load. Online-upgrade
// requests are answered by the base module itself, so most of their cases run with no driver
// present.
constexpr uint32_t kVlunRequest = 0x80104D5C;  // any management request of the driver

TEST_F(BaseControl, RequestWithoutDriverFailsWith1031InTheHeader) {
  unsigned char record[16] = {};
  CtlAnswer a = Control(kVlunRequest, record);
  EXPECT_EQ(a.ret, -EINVAL);
  EXPECT_EQ(a.result, MPI_RET_IOCTL_FAIL);

  // An unreadable header is refused before anything is routed.
  int fd = KHDEV_Open("/dev/tarq_plus", O_RDWR);
  ASSERT_GE(fd, 0);
  // Address 0x10 is not readable, so copying the header fails. The caller sees the usual -1 with
  // the reason in errno.
  EXPECT_EQ(KHDEV_Ioctl(fd, kVlunRequest, reinterpret_cast<void*>(0x10)), -1);
  EXPECT_EQ(errno, EINVAL);
  KHDEV_Close(fd);
  EXPECT_TRUE(LogHas("call copy_from_user failed."));

  // The online-upgrade request is the base module's own and needs no driver.
  OU_IOC_DATA_T d{};
  EXPECT_EQ(OuCmd(OU_IOC_GET_BASE_VERSION, 0, &d), MPI_RET_OK);
  EXPECT_EQ(d.u.auiVersion[0], 31u);
  EXPECT_EQ(d.u.auiVersion[1], 2u);
  EXPECT_EQ(d.u.auiVersion[2], 48u);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_NORMAL));
}

TEST_F(BaseControl, FirstDriverTakesIndexOneAndASecondIsRefusedOutsideAnUpgrade) {
  ASSERT_EQ(Load("basetest_drv_b"), 0);
  DrvCtl* b = Drv('b');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->index.load(), 1u);

  unsigned char record[16] = {};
  CtlAnswer a = Control(kVlunRequest, record);
  EXPECT_EQ(a.ret, 0);
  EXPECT_EQ(a.result, MPI_RET_OK);
  EXPECT_EQ(b->last_ioctl_cmd.load(), kVlunRequest);
  // The driver's own code must reach the header unchanged, while the call itself returns just
  // -EINVAL. Callers have to read the header to learn the reason.
  b->ioctl_result = MPI_RET_NOT_FOUND;
  a = Control(kVlunRequest, record);
  EXPECT_EQ(a.ret, -EINVAL);
  EXPECT_EQ(a.result, MPI_RET_NOT_FOUND);

  Mark();
  // Driver b still holds its slot, and the normal state admits one driver.
  EXPECT_EQ(Load("basetest_drv_a"), -11);
  EXPECT_TRUE(LogHas("GetExtModIndex fail because current state normal count = 1"));

  OU_IOC_DATA_T d{};
  EXPECT_EQ(OuCmd(OU_IOC_GET_EXT_MOD_NAME, OU_MOD_SELECT_PRE, &d), MPI_RET_OK);
  // The name fills exactly 8 characters, so the string is built with a length and the check does
  // not rely on a terminator in the record.
  EXPECT_STREQ(std::string(d.u.acModName, 8).c_str(), "varnex_b");

  // Once the driver left its slot, requests find nobody again.
  ASSERT_EQ(Unload("basetest_drv_b"), 0);
  a = Control(kVlunRequest, record);
  EXPECT_EQ(a.result, MPI_RET_IOCTL_FAIL);
  // The slot is free for a new driver.
  ASSERT_EQ(Load("basetest_drv_a"), 0);
  EXPECT_EQ(Drv('a')->index.load(), 1u);
}

TEST_F(BaseControl, OnlineUpgradeRequestRefusals) {
  struct Case {
    const char* what;
    uint32_t sub;
    uint32_t selector;
    uint32_t state;
    int32_t result;
  };
  // No driver is loaded in this test, which is what makes the slots in these rows empty. An
  // unknown sub-command has its own result code, different from that of the other refusals.
  const Case cases[] = {
      {"unknown sub-command", 0x30, 0, 0, MPI_RET_FAIL},
      {"state out of range", OU_IOC_SET_STATE, 0, 34, MPI_RET_IOCTL_FAIL},
      {"post name while normal", OU_IOC_GET_EXT_MOD_NAME, OU_MOD_SELECT_POST, 0, MPI_RET_IOCTL_FAIL},
      {"bad selector", OU_IOC_SET_IOCTL_MOD, 0x1234, 0, MPI_RET_IOCTL_FAIL},
      {"path info of an empty slot", OU_IOC_CHECK_PATH_INFO, OU_MOD_SELECT_PRE, 0, MPI_RET_IOCTL_FAIL},
      {"sync with an empty slot", OU_IOC_SYNC_DATA, 0, 0, MPI_RET_IOCTL_FAIL},
      {"clear an empty slot", OU_IOC_CLEAR_PATH, OU_MOD_SELECT_PRE, 0, MPI_RET_IOCTL_FAIL},
      {"dft post while disarmed", OU_IOC_DFT_POST, 0, 0, MPI_RET_IOCTL_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OU_IOC_DATA_T d{};
    d.uiSubCmd = c.sub;
    d.uiSelector = c.selector;
    d.uiState = c.state;
    // An arbitrary mark: it would change if the record were copied back after a failure.
    d.uiStatus = 7;
    CtlAnswer a = Ou(&d);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.ret, -EINVAL);
    EXPECT_EQ(d.uiStatus, 7u);  // a failed record is not copied back
  }
  CtlAnswer a = Control(OU_IOCTL_CMD, reinterpret_cast<void*>(0x10));
  EXPECT_EQ(a.result, MPI_RET_IOCTL_FAIL);

  // The first start leaves the normal state, so a second is refused until the state is set back
  // below.
  EXPECT_EQ(OuCmd(OU_IOC_START), MPI_RET_OK);
  Mark();
  EXPECT_EQ(OuCmd(OU_IOC_START), MPI_RET_IOCTL_FAIL);
  EXPECT_TRUE(LogHas("current state {OU_STATE_BEGIN},cat not start non-disruptive upgrade"));
  OU_IOC_DATA_T d{};
  d.uiState = OU_STATE_NORMAL;
  EXPECT_EQ(OuCmd(OU_IOC_SET_STATE, 0, &d), MPI_RET_OK);
  EXPECT_EQ(OuState(), static_cast<uint32_t>(OU_STATE_NORMAL));
  EXPECT_EQ(OuCmd(OU_IOC_DFT_WAIT), MPI_RET_OK);
  // A second wait in a row is refused; the clear that follows is still accepted.
  EXPECT_EQ(OuCmd(OU_IOC_DFT_WAIT), MPI_RET_IOCTL_FAIL);
  EXPECT_EQ(OuCmd(OU_IOC_DFT_CLEAR), MPI_RET_OK);
}

TEST_F(BaseControl, LeavingTheSlotWaitsForCallsStillInsideTheDriver) {
  ASSERT_EQ(Load("basetest_drv_b"), 0);
  DrvCtl* b = Drv('b');
  // Set before the request is sent, so that the call is certain to stay inside the driver.
  b->block_ioctl = true;
  auto request = std::async(std::launch::async, [this] {
    unsigned char record[16] = {};
    return Control(kVlunRequest, record).result;
  });
  // Polls for about five seconds at the least before giving up, since the request runs on another
  // thread and may enter the driver late.
  for (int i = 0; i < 5000 && b->ioctl_inside.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(b->ioctl_inside.load(), 1);
  // The count the unloading driver asks for covers management requests too.
  PIA_BASE_CALL_COUNT_T count = {1, 0};
  auto pia = Sym<INTF_HANDLE_BY_TYPE_FUNC_T>("INTF_PIA_BaseHandleByType");
  ASSERT_EQ(pia(PIA_BASE_HANDLE_GET_CALL_COUNT, &count, sizeof(count)), MPI_RET_OK);
  EXPECT_EQ(count.uiCount, 1u);

  // Runs on its own thread because it must not return yet: still waiting after 100 ms is the
  // expected outcome.
  auto unload = std::async(std::launch::async, [this] { return Unload("basetest_drv_b"); });
  EXPECT_EQ(unload.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Released only after the wait was seen. The request then ends normally, and only its return
  // lets the unload finish and empty the slot.
  b->block_ioctl = false;  // b's code must still be there to return
  EXPECT_EQ(request.get(), MPI_RET_OK);
  EXPECT_EQ(unload.get(), 0);
  unsigned char record[16] = {};
  EXPECT_EQ(Control(kVlunRequest, record).result, MPI_RET_IOCTL_FAIL);
}

}  // namespace
}  // namespace basetest
