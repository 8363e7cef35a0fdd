// vx_detach as a program against khost with the base module and the driver: every attached
// path of the default SAN is detached; a second run finds none.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "child_process.h"
#include "e2e_host.h"
#include "sansim/san.h"
#include "tool_log_lines.h"

namespace {

class DetachOnKhost : public e2etest::E2eHost {
 protected:
    void SetUp() override
    {
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(Load("varnex", &err), 0) << err;
        ASSERT_EQ(Load("varnex_b", &err), 0) << err;
        ASSERT_EQ(sansim::san_load_default(&err), 0) << err;
    }
    // The log's lines since the last call, as "LEVEL func: body".
    std::vector<std::string> NewLog()
    {
        std::ifstream in(root_ + "/opt/Varnex_NVMe/log/varnexTool.log");
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        const auto lines = udevcore::ParseToolLog(ss.str());
        for (size_t i = seen_; i < lines.size(); ++i)
            out.push_back(lines[i].level + " " + lines[i].func + ": " + lines[i].body);
        seen_ = lines.size();
        return out;
    }
    size_t seen_ = 0;
};

TEST_F(DetachOnKhost, DetachesEveryAttachedPathThenFindsNone)
{
    testproc::Result r = testproc::RunCommand({SAN_TOOL_BIN, "attach"}, root_, sansim::san_show().dump());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("attached 32 device(s), 0 refused"), std::string::npos) << r.out;

    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(NewLog(), std::vector<std::string>{"INFO main: Detach all physical devices success."});
    EXPECT_EQ(LogCount("is not taken over"), 0);

    // Nothing is left: the list comes back empty.
    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NewLog(), (std::vector<std::string>{"WARN DETACH_SendDeviveToDetach: Check input pare is invalid.",
                                                  "INFO main: Detach all physical devices success."}));
    // The paths were given back whole: they attach again, and go again.
    r = testproc::RunCommand({SAN_TOOL_BIN, "attach"}, root_, sansim::san_show().dump());
    EXPECT_NE(r.out.find("attached 32 device(s), 0 refused"), std::string::npos) << r.out;
    r = testproc::RunCommand({DETACH_BIN}, root_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NewLog(), std::vector<std::string>{"INFO main: Detach all physical devices success."});
}

}  // namespace
