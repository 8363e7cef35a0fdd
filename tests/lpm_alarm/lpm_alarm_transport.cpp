/*
 * Replaces the vendor layer's pending transport with a recorder that copies each command's data
 * and ids into g_transport and completes it at once with the preset statuses.
 */
#include "lpm_alarm_transport.h"

#include "drvtest_cmd_double.h"
#include "vds_scsi_cmd.h"

namespace alarmtest {

Transport g_transport;

namespace {

MPI_RESULT_E Record(VLM_CMD_T* cmd) {
  const uint8_t* data = VDS_ScsiCmdData(cmd);
  Sent s{{}, cmd->pstLpmCmd->uiArrayId,
         cmd->pstLpmCmd->pstPath != nullptr ? cmd->pstLpmCmd->pstPath->uiPathId : 0xFFFFFFFF};
  if (data != nullptr) s.data.assign(data, data + VDS_ScsiCmdBufLen(cmd));
  g_transport.sent.push_back(s);
  // A scripted failure shows only in these statuses; the return value stays MPI_RET_OK.
  cmd->ucDrvStatus = g_transport.answerDrv;
  cmd->stScsi.ucScsiStatus = g_transport.answerStatus;
  return MPI_RET_OK;
}

}  // namespace

void Install() {
  g_transport.sent.clear();
  g_transport.answerDrv = VX_DRVRET_SUCCESS;
  g_transport.answerStatus = 0;
  g_pfnVdsPendingTransport = Record;
}

void Remove() {
  g_pfnVdsPendingTransport = nullptr;
}

}  // namespace alarmtest
