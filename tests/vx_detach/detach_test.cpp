// vx_detach against a fake misc device (its requests recorded, its answers chosen): the growing
// list request, the detach requests in list order, the stop at the first failure, a list that
// keeps growing, oversized answers, a missing misc device, and the tool's log lines.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "detach.h"
#include "tool_log_lines.h"
#include "util_dev_ops.h"
#include "util_log.h"
#include "vx_root.h"

namespace {

using udevcore::ParseToolLog;
using udevcore::ToolLine;

// One recorded ioctl. For a list request, capacity is the room the tool offered and text stays
// empty; for a detach request, capacity is the length of text with its terminating zero.
struct Request {
    unsigned long cmd;
    uint32_t capacity;
    std::string text;
};

// The base module's side: the device list it holds and what it answers.
struct FakeMisc {
    std::string list;
    int failDetachAt = 0;      // the n-th detach request fails (1-based), 0: none
    int growBy = 0;            // the list grows by this many characters after every list request
    uint32_t needOverride = 0; // a needed length to report instead of the real one
    uint32_t retLenOverride = 0;
    bool missing = false;      // the base module is not loaded
    std::vector<Request> requests;
    int detaches = 0;
};
// The fake device functions take no context, so they share this state. A test that runs several
// cases has to reset it for each one, as SetUp does it only once.
FakeMisc g_misc;

int FakeOpen(const char *path, int)
{
    // 77 is just a handle to give back; FakeIoctl and FakeClose ignore it.
    return std::string(path) == DETACH_MISC_DEV_PATH && !g_misc.missing ? 77 : -1;
}
int FakeClose(int) { return 0; }
// Records the request before choosing an answer, so a detach that fails is recorded too. A list
// request has two levels of result: the call itself returns 0 even when the record's iResult says
// the room was too small.
int FakeIoctl(int, unsigned long cmd, void *arg)
{
    auto *rec = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(arg);
    g_misc.requests.push_back({cmd, rec->uiDataLen, cmd == VX_MISC_DETACH_CMD ? rec->acData : ""});
    if (cmd == VX_MISC_DETACH_CMD) {
        // The count is raised before the comparison and so is at least 1, which is why a
        // failDetachAt of 0 never matches.
        if (++g_misc.detaches == g_misc.failDetachAt) return -1;
        rec->iResult = 1024;
        return 0;
    }
    // The needed length includes the terminating zero: "8:16 8:32" has 9 characters and needs 10.
    // An empty list needs 0, not 1.
    const uint32_t need = g_misc.needOverride ? g_misc.needOverride
                                              : (g_misc.list.empty() ? 0 : static_cast<uint32_t>(g_misc.list.size() + 1));
    rec->uiNeedLen = need;
    if (need > rec->uiDataLen) {
        rec->iResult = 1038;
        rec->uiRetLen = 0;
    } else {
        rec->iResult = 1024;
        memcpy(rec->acData, g_misc.list.c_str(), need);
        rec->uiRetLen = g_misc.retLenOverride ? g_misc.retLenOverride : need;
    }
    // Growing after the answer makes the length just reported out of date by the time the tool
    // asks again.
    g_misc.list.append(static_cast<size_t>(g_misc.growBy), '7');
    return 0;
}

const UTIL_DEV_OPS_T kFakeOps = {FakeOpen, FakeIoctl, FakeClose};

// "8:16 8:32 ..." of n device numbers.
std::string DeviceList(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " 8:" : "8:") + std::to_string(16 * (i + 1));
    return out;
}

// Runs the tool's functions in-process against a temporary root and the fake device operations.
// Log state and g_misc are global, so they are reset here to keep one test's lines and requests
// out of the next.
class Detach : public ::testing::Test {
 protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vx_detach.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        vxroot::set_root(root_);
        std::filesystem::create_directories(root_ + "/opt/Varnex_NVMe/log");
        UTIL_LogResetForTest();
        UTIL_LogSetLocalTimeHook(udevcore::FixedLocalTime);
        g_misc = FakeMisc();
        UTIL_SetDevOps(&kFakeOps);
    }
    void TearDown() override
    {
        UTIL_SetDevOps(nullptr);
        DETACH_CloseMiscDevice();
        UTIL_LogResetForTest();
        vxroot::set_root("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::vector<ToolLine> Log() const
    {
        std::ifstream in(root_ + "/opt/Varnex_NVMe/log/varnexTool.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ParseToolLog(ss.str());
    }
    // "LEVEL func: body" of every log line.
    std::vector<std::string> LogBodies() const
    {
        std::vector<std::string> out;
        for (const ToolLine &l : Log()) {
            EXPECT_EQ(l.module, "DETACH");
            EXPECT_EQ(l.moduleNo, 24);
            out.push_back(l.level + " " + l.func + ": " + l.body);
        }
        return out;
    }
    // The room offered by each list request, in order; the number of entries is the number of
    // passes the tool made.
    std::vector<uint32_t> ListOffers() const
    {
        std::vector<uint32_t> out;
        for (const Request &r : g_misc.requests)
            if (r.cmd == VX_MISC_GET_CMD) out.push_back(r.capacity);
        return out;
    }
    std::vector<std::string> Detached() const
    {
        std::vector<std::string> out;
        for (const Request &r : g_misc.requests) {
            if (r.cmd != VX_MISC_DETACH_CMD) continue;
            // The record must have room for the text and its zero: "8:16" goes with a capacity of
            // 5.
            EXPECT_EQ(r.capacity, r.text.size() + 1) << r.text;
            out.push_back(r.text);
        }
        return out;
    }
    std::string root_;
};

TEST_F(Detach, TwoDevicesGoInListOrderWithOneListRequest)
{
    g_misc.list = "8:16 8:32";
    EXPECT_EQ(DETACH_Main(), 0);
    EXPECT_THAT(ListOffers(), testing::ElementsAre(1024u));
    EXPECT_THAT(Detached(), testing::ElementsAre("8:16", "8:32"));
    EXPECT_THAT(LogBodies(), testing::ElementsAre("INFO main: Detach all physical devices success."));
    EXPECT_EQ(Log()[0].seq, 1);
}

TEST_F(Detach, ALongListIsAskedAgainWithTheNeededLength)
{
    std::string list = DeviceList(180);  // 8:16 ... 8:2880
    // The 180 numbers take 1191 characters; a space and 308 nines bring the list to exactly 1500
    // and count as one more device.
    list += " " + std::string(1500 - list.size() - 1, '9');
    ASSERT_EQ(list.size(), 1500u);
    g_misc.list = list;
    EXPECT_EQ(DETACH_Main(), 0);
    // The first answer asks for 1501 bytes, the 1500 characters and the zero, and the second offer
    // is one byte more than that.
    EXPECT_THAT(ListOffers(), testing::ElementsAre(1024u, 1502u));
    const std::vector<std::string> sent = Detached();
    ASSERT_EQ(sent.size(), 181u);
    EXPECT_EQ(sent.front(), "8:16");
    EXPECT_EQ(sent[179], "8:2880");
}

TEST_F(Detach, AFailedDetachStopsTheRest)
{
    g_misc.list = DeviceList(5);
    g_misc.failDetachAt = 3;
    EXPECT_EQ(DETACH_Main(), 1);
    // The third device is listed because its request was sent before it failed; "8:64" and "8:80"
    // are never sent.
    EXPECT_THAT(Detached(), testing::ElementsAre("8:16", "8:32", "8:48"));
    EXPECT_THAT(LogBodies(), testing::ElementsAre(
                                 "ERROR DETACH_SendDeviveToDetach: Send ioctl cmd VX_MISC_DETACH_CMD failed ret{-1}.",
                                 "ERROR main: Send specific device to kernel for detaching failed."));
}

TEST_F(Detach, AnEmptyListIsNoFailure)
{
    // SetUp leaves the list empty, so the needed length is 0 and the first offer is already
    // enough.
    EXPECT_EQ(DETACH_Main(), 0);
    EXPECT_TRUE(Detached().empty());
    EXPECT_THAT(LogBodies(), testing::ElementsAre("WARN DETACH_SendDeviveToDetach: Check input pare is invalid.",
                                                  "INFO main: Detach all physical devices success."));
}

// The growing case starts with 1331 characters. The first answer asks for 1332 bytes, but by the
// second request the list has 3331 characters and needs 3332, so each offer falls short again. The
// oversized case is given up after a single request.
TEST_F(Detach, ListAnswersThatCannotBeTrustedEndTheRunBeforeAnyDetach)
{
    const struct {
        const char *name;
        int growBy;
        uint32_t need;
        size_t offers;
    } cases[] = {
        // Grows by more than the offer each time: given up after 8 passes.
        {"growing", 2000, 0, 8},
        // More than the base module can ever send.
        {"oversized", 0, 0x40001, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_misc = FakeMisc();
        g_misc.list = DeviceList(200);
        g_misc.growBy = c.growBy;
        g_misc.needOverride = c.need;
        // Removes the previous case's log, so that LogBodies returns only the lines of this run.
        std::filesystem::remove(root_ + "/opt/Varnex_NVMe/log/varnexTool.log");
        EXPECT_EQ(DETACH_Main(), 1);
        EXPECT_EQ(ListOffers().size(), c.offers);
        EXPECT_TRUE(Detached().empty());
        const std::vector<std::string> log = LogBodies();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ERROR main: Get all kernel devices failed.");
    }
}

TEST_F(Detach, AReturnedLengthBeyondTheRecordIsCutToIt)
{
    g_misc.list = "8:16 8:32";
    // The fake copies 10 bytes but claims 5000, more than the 1024 offered. The list must still
    // come back as the plain text.
    g_misc.retLenOverride = 5000;
    char *list = nullptr;
    // DETACH_Main is not run here, so the test opens the device itself before asking for the list.
    // The returned list belongs to the caller, who frees it.
    ASSERT_EQ(DETACH_OpenMiscDevice(), 1024);
    list = DETACH_GetAllDeviceForDetach();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "8:16 8:32");
    free(list);
}

TEST_F(Detach, WithoutTheMiscDeviceNothingIsSent)
{
    g_misc.missing = true;
    EXPECT_EQ(DETACH_Main(), 1);
    // The run ends at the failed open: no list request follows, and the open's own error is the
    // only line logged.
    EXPECT_TRUE(g_misc.requests.empty());
    EXPECT_THAT(LogBodies(), testing::ElementsAre(
                                 "ERROR DETACH_OpenMiscDevice: Open the misc device {/dev/misc_tarq} failed."));
}

TEST_F(Detach, RecordsAreSizedForTheirText)
{
    // The log is set up by hand because DETACH_Main is not run; 1024 is the success value.
    ASSERT_EQ(DETACH_InitLog(), 1024);
    MISC_IOCTL_DEV_NUMER_ST *rec = DETACH_AllocIoctlDataInfo("8:16", 4);
    ASSERT_NE(rec, nullptr);
    // Four characters and the terminating zero.
    EXPECT_EQ(rec->uiDataLen, 5u);
    EXPECT_STREQ(rec->acData, "8:16");
    free(rec);
    EXPECT_EQ(DETACH_AllocIoctlDataInfo(nullptr, 0), nullptr);
    EXPECT_THAT(LogBodies(), testing::ElementsAre("ERROR DETACH_AllocIoctlDataInfo: Get the para devNumLen invalid."));
    // A record with a result other than 1024 and no data gives no list.
    MISC_IOCTL_DEV_NUMER_ST bad = {};
    bad.iResult = 1030;
    EXPECT_EQ(DETACH_AllocDeviceNums(&bad), nullptr);
}

}  // namespace
