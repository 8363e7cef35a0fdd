// Test-double driver module: registers into a slot of the base module at load, answers every
// routine of its four records from a control block the test reads and steers, and leaves its
// slot at unload. Built twice (basetest_drv_a, basetest_drv_b) like the real driver.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "basetest_drv.h"
#include "khost/blk_mq.h"
#include "khost/module.h"

#ifndef BT_DRV_NAME
#error "BT_DRV_NAME names the build"
#endif

namespace {

using basetest::DrvCtl;
using basetest::DrvVlun;

// Stands in for a driver: init_module() registers four records of routines with the base module,
// which then calls Ioctl(), Pia(), Vhba() and the upgrade routines. They count their calls and
// take many of their answers from g_ctl, which the test reaches through BT_DRV_CTL(). A disk
// request arrives as a dispatch and is refused, held or completed; a completion comes back as a
// softirq-done call, which ends the request. The device and held lists are guarded by mu, while
// switches and counters are atomics usable without it.
DrvCtl g_ctl;
// Set only after a successful registration, so that unloading never gives back a slot that was not
// obtained.
bool g_registered = false;

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Holds mu for the whole call, so the duplicate check and the insertion are one step. Any type
// other than attach and removal counts as a change.
int32_t Pia(uint32_t type, void* data, uint32_t size) {
  std::lock_guard<std::mutex> g(g_ctl.mu);
  if (type == PIA_EXT_HANDLE_ATTACH || type == PIA_EXT_HANDLE_REMOVE) g_ctl.pia_tid.store(Tid());
  if (type == PIA_EXT_HANDLE_ATTACH) {
    g_ctl.attach_calls.fetch_add(1);
    if (size != sizeof(PIA_ATTACH_INFO_T)) return MPI_RET_INVALID_PARAM;
    auto* info = static_cast<PIA_ATTACH_INFO_T*>(data);
    // Recorded before the checks below, so refused attaches leave their text too.
    g_ctl.attach_texts.emplace_back(info->acDevInfo);
    // Runs before attach_result is looked at: a known device is reported as existing whatever
    // result the test has set.
    for (kh::BlockDevice* b : g_ctl.devices)
      if (b == info->pstBlockDevice) return MPI_RET_ALREADY_EXIST;
    int32_t r = g_ctl.attach_result.load();
    // A device refused by the test's setting is not kept, so a later attach of it is not taken for
    // a duplicate.
    if (r == MPI_RET_OK) g_ctl.devices.push_back(info->pstBlockDevice);
    return r;
  }
  if (type == PIA_EXT_HANDLE_REMOVE) {
    // Bounded by size, so a text without a closing NUL is not read past its end.
    g_ctl.removed.emplace_back(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    // The double does not map numbers to devices: a removal forgets the oldest device.
    if (!g_ctl.devices.empty()) g_ctl.devices.erase(g_ctl.devices.begin());
    return MPI_RET_OK;
  }
  g_ctl.change_calls.fetch_add(1);
  return g_ctl.change_result.load();
}

// The command lies at a protocol-dependent offset in the request's private data; any protocol but
// SCSI uses the NVMe offset.
void* CommandOf(DrvVlun* v, kh::Request* rq) {
  uint32_t off = v->protocol == VHBA_PROTOCOL_SCSI ? VHBA_BASE_SCSI_CMD_OFFSET : VHBA_BASE_NVME_CMD_OFFSET;
  return static_cast<char*>(kh::blk_mq_rq_to_pdu(rq)) + off;
}

// The meaning of the result depends on the type: a dispatch returns a block status, a block ioctl
// its own value, and the others an MPI code.
int32_t Vhba(uint32_t type, void* data, uint32_t size) {
  switch (type) {
    case VHBA_EXT_HANDLE_INIT_REQUEST:
      g_ctl.init_requests.fetch_add(1);
      return MPI_RET_OK;
    case VHBA_EXT_HANDLE_DISPATCH: {
      if (size != sizeof(VHBA_EXT_DISPATCH_PARAM_T)) return kh::BLK_STS_NEXUS;
      auto* p = static_cast<VHBA_EXT_DISPATCH_PARAM_T*>(data);
      auto* v = static_cast<DrvVlun*>(p->pExtVlun);
      uint32_t index = g_ctl.index.load();
      memcpy(CommandOf(v, p->pstRequest), &index, sizeof(index));
      g_ctl.dispatch_tid.store(Tid());
      // Counted before the wait below, so a test can see that a dispatch is inside the driver.
      // Refused requests count as well and never reach the completed counter.
      g_ctl.dispatched.fetch_add(1);
      while (g_ctl.block_dispatch.load()) std::this_thread::yield();
      // Read after the wait, so a test can still choose the status while the dispatch is blocked.
      // A refused request is neither held nor completed here.
      if (int st = g_ctl.dispatch_status.load(); st != 0) {
        return st;
      }
      if (g_ctl.hold_requests.load()) {
        // Held requests stay unfinished until ReleaseHeld() takes the list under the same mutex
        // and completes them.
        std::lock_guard<std::mutex> g(g_ctl.mu);
        g_ctl.held.push_back(p->pstRequest);
      } else {
        // The request may be ended before this call returns, so it must not be touched afterwards.
        kh::blk_mq_complete_request(p->pstRequest);
      }
      return kh::BLK_STS_OK;
    }
    case VHBA_EXT_HANDLE_SOFTIRQ_DONE: {
      auto* p = static_cast<VHBA_EXT_REQUEST_PARAM_T*>(data);
      // Counted before the request is ended, so whoever waited for the request already sees the
      // new count.
      g_ctl.completed.fetch_add(1);
      kh::blk_mq_end_request(p->pstRequest, kh::BLK_STS_OK);
      return MPI_RET_OK;
    }
    case VHBA_EXT_HANDLE_BLK_IOCTL:
      g_ctl.blk_ioctls.fetch_add(1);
      return 77;
    case VHBA_EXT_HANDLE_GET_ALIAS: {
      auto* p = static_cast<VHBA_EXT_ALIAS_PARAM_T*>(data);
      g_ctl.alias_calls.fetch_add(1);
      snprintf(p->pcName, p->uiNameSize, "%s", g_ctl.alias);
      return MPI_RET_OK;
    }
    case VHBA_EXT_HANDLE_UPDATE_BIND:
      g_ctl.bind_updates.fetch_add(1);
      return MPI_RET_OK;
    default:
      g_ctl.vlun_updates.fetch_add(1);
      return MPI_RET_OK;
  }
}

MPI_RESULT_E Ioctl(uint32_t cmd, uint64_t) {
  g_ctl.ioctl_calls.fetch_add(1);
  g_ctl.last_ioctl_cmd.store(cmd);
  // Raised before the wait and lowered after it, so a test can tell when a request is held inside
  // the driver.
  g_ctl.ioctl_inside.fetch_add(1);
  while (g_ctl.block_ioctl.load()) std::this_thread::yield();
  g_ctl.ioctl_inside.fetch_sub(1);
  return static_cast<MPI_RESULT_E>(g_ctl.ioctl_result.load());
}

// Dropping the devices also makes CheckIoZero() answer 1 from then on.
void ClearAllPath() {
  g_ctl.clear_all_path_calls.fetch_add(1);
  std::lock_guard<std::mutex> g(g_ctl.mu);
  g_ctl.devices.clear();
}

MPI_RESULT_E PostModStartSyncData() {
  g_ctl.sync_calls.fetch_add(1);
  char buf[64] = {};
  // The size 55 is the one PreModGetSyncData() accepts, and it fits the 64-byte buffer. The answer
  // is only stored; what this routine returns is set separately through sync_result.
  g_ctl.pre_sync_data_result.store(INTF_OU_PlusGetPreModSyncData("sn-of-a-vlun", 55, buf));
  return static_cast<MPI_RESULT_E>(g_ctl.sync_result.load());
}

uint8_t CheckIoZero() {
  std::lock_guard<std::mutex> g(g_ctl.mu);
  return g_ctl.devices.empty() ? 1 : 0;
}

MPI_RESULT_E PreModProcessBarrierList() {
  return static_cast<MPI_RESULT_E>(g_ctl.barrier_list_result.load());
}

MPI_RESULT_E GetAllPathInfo(uint64_t* counters) {
  std::lock_guard<std::mutex> g(g_ctl.mu);
  // The caller's array is cleared first, so that only counters 0 and 3 are nonzero, both with the
  // number of devices kept.
  for (uint32_t i = 0; i < OU_PATH_INFO_COUNTERS; ++i) counters[i] = 0;
  counters[0] = g_ctl.devices.size();
  counters[3] = g_ctl.devices.size();
  return MPI_RET_OK;
}

MPI_RESULT_E PreModGetSyncData(const char*, uint32_t size, void* buffer) {
  g_ctl.get_sync_calls.fetch_add(1);
  if (size != 55 || buffer == nullptr) return MPI_RET_INVALID_PARAM;
  // Writes the build's own name, so the receiver can tell which of the two modules supplied the
  // data.
  snprintf(static_cast<char*>(buffer), size, "%s", BT_DRV_NAME);
  return MPI_RET_OK;
}

MPI_RESULT_E FlushBarrierList(void*, void*) { return MPI_RET_OK; }

}  // namespace

extern "C" KH_EXPORT DrvCtl* BT_DRV_CTL() { return &g_ctl; }

extern "C" KH_EXPORT int init_module() {
  OU_BASE_INTF_FUNC_T ou = {};
  snprintf(ou.acModName, sizeof(ou.acModName), "%s", BT_DRV_NAME);
  ou.pfnClearAllPath = ClearAllPath;
  ou.pfnPostModStartSyncData = PostModStartSyncData;
  ou.pfnCheckIoZero = CheckIoZero;
  ou.pfnPreModProcessBarrierList = PreModProcessBarrierList;
  ou.pfnGetAllPathInfo = GetAllPathInfo;
  ou.pfnPreModGetSyncData = PreModGetSyncData;
  ou.pfnPostModFlushBarrierList = FlushBarrierList;
  SHELL_BASE_INTF_FUNC_T shell = {Ioctl, nullptr};
  PIA_BASE_INTF_FUNC_T pia = {Pia};
  VHBA_BASE_INTF_FUNC_T vhba = {Vhba};
  uint32_t index = 0;
  int32_t r = INTF_OU_PlusExtModIntfFuncRegister(&ou, &shell, &pia, &vhba, &index);
  // Stored before the check because a failed load returns -11 whatever the cause, while the exact
  // code stays here.
  g_ctl.register_result.store(r);
  if (r != MPI_RET_OK) return -11;
  g_ctl.index.store(index);
  g_registered = true;
  return 0;
}

extern "C" KH_EXPORT void cleanup_module() {
  if (g_registered) INTF_OU_PlusExtModUnRegister(g_ctl.index.load());
}
