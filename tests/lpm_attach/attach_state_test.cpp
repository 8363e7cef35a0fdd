// The attach state request: the path manager's answer for its own queued attach works combined
// with the vlun manager's answer for its attach tasks.
#include "attach_fixture.h"
#include "lpm_ioctl.h"

namespace lpmtest {
namespace {

// Idle only when both are idle; over the allowed retries when one is over and the other is not
// still in progress; in progress otherwise. The path manager's answer comes from its queue: no
// work (11), or one failing attach retried once and asked with 0 (12) or 1 (13) retries allowed.
TEST_F(AttachTest, AttachStateCombinesThePathAndVlunAnswers) {
  struct Case {
    uint32_t path, vlun, want;
  };
  const Case cases[] = {
      {11, 11, 11}, {11, 12, 12}, {11, 13, 13}, {12, 11, 12}, {12, 12, 12},
      {12, 13, 13}, {13, 11, 13}, {13, 12, 13}, {13, 13, 13},
  };
  bool failing = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "path " << c.path << " vlun " << c.vlun);
    if (c.path != VXIOC_ATTACH_IDLE && !failing) {
      g_script.basicInfo = MPI_RET_FAIL;
      AttachNow(Offer(50, 0));
      ASSERT_TRUE(WaitFor([&] { return g_script.basicInfoCalls == 1; }));
      failing = true;
    }
    g_stAttachVLun.uiAttachStatus = c.vlun;
    VXIOC_DATA_ATTACH_STATE_ST rec = {c.path == VXIOC_ATTACH_IN_PROGRESS ? 1u : 0u, 3, 0};
    EXPECT_EQ(LPM_IoctlCheckPathAttachState(&rec), MPI_RET_OK);
    EXPECT_EQ(rec.uiStatus, c.want);
  }
  g_stAttachVLun.uiAttachStatus = 0;
}

}  // namespace
}  // namespace lpmtest
