// The scripted vendor driver and transport of the probe tests.
#include "lpm_ping_probe_fixture.h"

namespace pingtest {

// Plays both the vendor driver and the array for the probe tests. Build makes a command for the
// two test types, Transport counts the send and stamps g_answer on it, and Slot32 turns the result
// into an action. A test sets g_answer before it starts a probe.
Answer g_answer;
int g_sends = 0;

namespace {

VLM_CMD_T* Build(uint32_t type, LPM_PATH_T* path, void*) {
  if (type != VDS_BUILD_PATH_TEST && type != VDS_BUILD_PHYPATH_TEST) return nullptr;
  VLM_CMD_T* cmd = LPM_INTF_CmdNonVlunAlloc();
  if (cmd != nullptr) {
    cmd->pstLpmCmd->pstPath = path;
    cmd->stScsi.aucCdb[0] = type == VDS_BUILD_PATH_TEST ? 0x00 : 0x12;
  }
  return cmd;
}

// When both statuses are good the result is success whatever g_answer.action says; the scripted
// action counts only for a failed probe.
QRV_ACT_T Slot32(LPM_PRIVATE_CMD_T* priv) {
  const VLM_CMD_T* cmd = priv->pstCmd;
  if (cmd->ucDrvStatus == VX_DRVRET_SUCCESS && cmd->stScsi.ucScsiStatus == 0) return QRV_ACT_SUCCESS;
  return g_answer.action;
}

VDS_DRIVER_T MakeDriver() {
  // Slots not assigned here stay null.
  VDS_DRIVER_T d{};
  d.BuildSpecificCmdWithType = Build;
  d.ParseTestCmdErrToAction = Slot32;
  return d;
}

}  // namespace

MPI_RESULT_E Transport(VLM_CMD_T* cmd) {
  ++g_sends;
  cmd->ucDrvStatus = g_answer.drv;
  cmd->stScsi.ucScsiStatus = g_answer.status;
  cmd->stScsi.ucSenseKey = g_answer.senseKey;
  return MPI_RET_OK;
}

VDS_DRIVER_T g_driver = MakeDriver();

}  // namespace pingtest
