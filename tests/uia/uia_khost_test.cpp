// The transport and the misc helpers through real khost device sockets, against a small module
// that answers as the base module does.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "khost/host.h"
#include "uia_test_env.h"

namespace {

using uiatest::Env;

// Drives the request transport and the misc device helpers through device sockets served by a
// loaded module, with no fake operations table in between. SetUp starts the host on the temporary
// root and then loads the module into it; the test sends management requests, then feeds the
// device list, and reads the trace log at the end.
class KhostDevices : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        ASSERT_EQ(kh::host_start(root_), 0);
        std::string err;
        ASSERT_EQ(kh::module_load(UIA_MODULE_DIR "/uia_fake_base.so", &err), 0) << err;
    }
    void TearDown() override
    {
        // Env::TearDown only sets the two descriptor globals to -1, so both must be closed here
        // first, while the host still runs.
        INTF_UTIL_MiscIoctlFini();
        UIA_CloseCtrlDevice();
        kh::host_stop();
        Env::TearDown();
    }
};

TEST_F(KhostDevices, ManagementRequestsAndDeviceEvents)
{
    ASSERT_EQ(UIA_OpenCtrlDevice(), 1024);
    unsigned char common[608] = {};
    uint32_t sub = 48;
    int32_t result = -1;
    memcpy(common, &sub, sizeof(sub));
    memcpy(common + 4, &result, sizeof(result));
    EXPECT_EQ(INTF_UIA_Ioctl(0x82604D32, common, sizeof(common)), 1024);
    memcpy(&result, common + 4, sizeof(result));
    EXPECT_EQ(result, 1024);  // the record came back through the caller's memory
    sub = 23;
    memcpy(common, &sub, sizeof(sub));
    EXPECT_EQ(INTF_UIA_Ioctl(0x82604D32, common, sizeof(common)), 1031);
    // The size sits in bits 16 to 29 of the code: 0x8440 & 0x3FFF is 0x440, or 1088, more than the
    // 608 bytes offered.
    EXPECT_EQ(INTF_UIA_Ioctl(0x84404D2A, common, sizeof(common)), 1031);  // 1088 bytes: not sent

    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    EXPECT_EQ(INTF_UTIL_MiscIoctlAdd("259:0 nvme0n1"), 1024);
    EXPECT_EQ(INTF_UTIL_MiscIoctlAdd("259:0 nvme0n1"), 1061);
    std::string expect = "259:0";
    for (int i = 100; i < 300; ++i) {  // a list longer than the first record
        std::string num = "259:" + std::to_string(i);
        ASSERT_EQ(INTF_UTIL_MiscIoctlAdd((num + " nvme").c_str()), 1024);
        // Only the part before the space is listed: "259:100 nvme" adds "259:100".
        expect += " " + num;
    }
    char *list = INTF_UTIL_MiscIoctlGet();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list), expect);
    free(list);
    EXPECT_EQ(INTF_UTIL_MiscIoctlStart(), 1024);

    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].body, "Send Ioctl {2187349298} fail. ret {-1}.errno:22.--Invalid argument");
    EXPECT_EQ(lines[1].body, "Ioctl {2218806570} record size {608} below {1088}, not sent.");
    EXPECT_EQ(lines[2].body, "device{259:0 nvme0n1} action{add} with ret{1024}.");
}

}  // namespace
