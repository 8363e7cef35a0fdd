// The management library against the real base module and driver in khost: the time zone reaches
// the driver and the file, version, log switch and started message are answered, the requests the
// driver has no handler for fail as the library reports them, and a rule change keeps the file
// change when the driver refuses its notice.
#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e_host.h"

namespace e2etest {
namespace {

class UilE2e : public E2eHost {
 protected:
    void SetUp() override
    {
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(Load("varnex", &err), 0) << err;
        ASSERT_EQ(Load("varnex_b", &err), 0) << err;
    }
    void TearDown() override
    {
        unsetenv("TZ");
        E2eHost::TearDown();
    }
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(UilE2e, TimeZoneReachesTheDriverAndTheFile)
{
    // A POSIX zone string: no zone database needed. "XST-8" is eight hours east of UTC.
    setenv("TZ", "XST-8", 1);
    EXPECT_EQ(Client({"timezone"}), "1024 480");
    EXPECT_EQ(LogCount("VX Timezone Offset change to 480 from"), 1);
    EXPECT_THAT(Read("/etc/vx_plus.conf"), ::testing::HasSubstr("timezone_offset = \"480\";"));
    // The same offset again changes nothing in the driver.
    EXPECT_EQ(Client({"timezone"}), "1024 480");
    EXPECT_EQ(LogCount("VX Timezone Offset change to"), 1);

    setenv("TZ", "YST+3:30", 1);
    EXPECT_EQ(Client({"timezone"}), "1024 -210");
    EXPECT_EQ(LogCount("VX Timezone Offset change to -210 from 480"), 1);
    EXPECT_THAT(Read("/etc/vx_plus.conf"), ::testing::HasSubstr("timezone_offset = \"-210\";"));
}

TEST_F(UilE2e, VersionLogSwitchAndStarted)
{
    EXPECT_EQ(Client({"version"}), "1024 31.02.048 31.02.048 31.2.1");
    EXPECT_EQ(Client({"logswitch"}), "done");
    EXPECT_EQ(Client({"started"}), "1024");
    EXPECT_EQ(LogCount("The varnex-nvme started successfully."), 1);
}

TEST_F(UilE2e, RequestsWithoutHandlerFail)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"common", "keydata", "1"}, "1031"},   {{"common", "loglevel", "2"}, "1031"},
        {{"common", "vxswitch", "1"}, "1031"},  {{"common", "alarmswitch", "1"}, "1031"},
        {{"common", "intfversion", "1"}, "1031"}, {{"common", "scsi3", "1"}, "1031"},
        {{"common", "errortest", "1"}, "1031"}, {{"value", "fastrecover", "1"}, "1031"},
        {{"value", "memory", "1"}, "1031"},     {{"value", "67", "1"}, "1031"},
        {{"value", "6A", "1"}, "1031"},         {{"reghost"}, "1030"},
        // Handled by the path manager's requests now.
        {{"worker"}, "1024"},                   {{"align"}, "1024"},
        {{"prkey", "1234567890123456789"}, "done"}, {{"hostinfo"}, "done"},
        {{"phyiostate", "1", "VXIOC_PATH_IO_NORMAL"}, "1031 19"},
        {{"phyiostate", "1", "normal"}, "1026 "},
        {{"phystate", "1", "0"}, "1031"},
        {{"clearpath", "1"}, "1031 1"},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args) joined += a + " ";
        EXPECT_EQ(Client(c.args), c.out) << joined;
    }
    // The operation log got the scsi switch entry with result 0.
    EXPECT_THAT(Read("/opt/Varnex_NVMe/log/oper_log"),
                ::testing::ContainsRegex(R"(\[CLI\] \[1\] \[1396789555\] \[set\] )"
                                         R"(\[Set scis2 to scsi3 switch\.\] \[[^]]+\] \[0\])"));
    // Nothing of these reached a handler that started anything.
    EXPECT_EQ(LogCount("The varnex-nvme started successfully."), 0);
}

TEST_F(UilE2e, RuleChangeReachesTheDriverAndTheFile)
{
    const std::string before = Read("/etc/vx_plus.conf");
    const std::string rule =
        "ruler_name = \"Ruler_QRV_E2E\", vendor_id = \"QRV\", product_id = \"E2E\", "
        "driver = \"kq-default\";\n";
    EXPECT_EQ(Client({"addvendor", "QRV", "E2E", "kq-default"}), "1024");
    EXPECT_EQ(Read("/etc/vx_plus.conf"), before + rule);
    EXPECT_EQ(Read("/opt/Varnex_NVMe/backup/vx_plus.conf.bak"), before + rule);
    EXPECT_EQ(Client({"addvendor", "QRV", "E2E", "kq-default"}), "1061");
    EXPECT_EQ(Client({"delvendor", "QRV", "E2E"}), "1024");
    EXPECT_EQ(Read("/etc/vx_plus.conf"), before);
    EXPECT_EQ(Client({"delvendor", "QRV", "E2E"}), "1056");
    EXPECT_EQ(LogCount("Add supportlist of array {QRV, E2E, kq-default} succ."), 1);
    EXPECT_EQ(LogCount("Del supportlist of array {QRV, E2E} succ."), 1);
}

}  // namespace
}  // namespace e2etest
