// Fixture of the link-test and statistics tests: the path fixture with the code-stream manager
// started, physical paths of an array that supports the link test, and a scripted array that
// answers every code-stream command with the driver and SCSI status the test sets.
#ifndef LPM_RELIABILITY_FIXTURE_H
#define LPM_RELIABILITY_FIXTURE_H

#include <string>

#include "lpm_codestream.h"
#include "lpm_path_fixture.h"

namespace reltest {

struct Answer {
  uint8_t drv = 1;  // VX_DRVRET_SUCCESS
  uint8_t status = 0;
  uint8_t senseKey = 0;
};

extern Answer g_answer;
extern int g_sendStreams;     // MODE SELECT (10) seen
extern int g_receiveStreams;  // MODE SENSE (10) seen

class RelTest : public lpmtest::PathTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A logical path on a new physical path (port number n) of the array, the array supporting the
  // link test; the physical path in io state `io` with a code-stream length of `csLen` KiB.
  LPM_PATH_T* TestPath(uint32_t n, uint32_t io = QRV_PHYPATH_IO_NORMAL, uint32_t csLen = 8);
  static uint32_t Type(LPM_PHYPATH_T* p);
  static uint32_t Step(LPM_PHYPATH_T* p);
  static uint32_t Shown(LPM_PHYPATH_T* p);
  void Start(LPM_PHYPATH_T* p, uint32_t type);
  void StepSeconds(uint64_t s);
};

}  // namespace reltest

#endif
