// The scripted vendor driver of the attach tests.
#include "attach_fixture.h"

namespace lpmtest {

Script g_script;

namespace {

// Counts the call before answering, so failed attempts and retries are counted too.
MPI_RESULT_E BasicInfo(LPM_PATH_T*) {
  ++g_script.basicInfoCalls;
  return g_script.basicInfo;
}

MPI_RESULT_E DiskBasicInfo(VDS_DISK_BASIC_INFO_T* info, LPM_PATH_T*) {
  std::memset(info->szDiskName, 'A', sizeof(info->szDiskName));  // no terminator
  std::memset(info->szArrayName, 'N', sizeof(info->szArrayName));
  // The length comes from the script, not from the filled text, so a test can make the two
  // disagree.
  info->uiArrayNameLen = g_script.nameLen;
  return MPI_RET_OK;
}

VDS_DRIVER_T MakeScripted() {
  VDS_DRIVER_T d = g_testVds;
  d.ReportPathBasicInfo = BasicInfo;
  d.ReportDiskBasicInfo = DiskBasicInfo;
  return d;
}

}  // namespace

VDS_DRIVER_T g_scripted = MakeScripted();

}  // namespace lpmtest
