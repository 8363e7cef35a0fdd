// Misc-device helpers against a fake misc device that reads and writes records exactly as the
// base module does (header, capacity + 19 bytes, list with a needed length).
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "uia_test_env.h"

namespace {

using uiatest::Env;

// Checks the misc-device helpers by swapping in fake open, ioctl and close functions, so records
// are built and answers parsed without a device. The fixture points g_misc at a fresh FakeMisc and
// installs the function table; MiscIoctl then decodes a record, reads or changes the attached
// list, and writes the result back into the caller's record. Tests steer the fake through its
// fields and afterwards compare return codes, the fake's state and the trace lines. Tests whose
// requests should reach the fake call INTF_UTIL_MiscIoctlInit first, because a request on a closed
// descriptor ends early.
struct FakeMisc {
    std::set<std::string> blockDevices;  // device numbers that have a block device
    std::vector<std::string> attached;   // the base list, in order
    // Filled only after the capacity limit has been checked, so a list request above the limit
    // leaves no entry.
    std::vector<uint32_t> getCapacities;  // capacity of every list request
    int updates = 0;
    // Tested before the command is looked at, while open ignores it, so a test can set it after a
    // successful init.
    int failErrno = 0;  // every ioctl fails with this errno
    // Broken list answers: always 1038 with this needed length, or one that keeps growing.
    uint32_t stuckNeed = 0;
    // Asks for 10 bytes more than the capacity offered, so no record is ever large enough.
    bool growForever = false;
};
// MiscIoctl dereferences this without a check, so ioctls may run only between SetUp and TearDown.
FakeMisc *g_misc = nullptr;

int MiscOpen(const char *path, int)
{
    EXPECT_STREQ(path, "/dev/misc_tarq");
    return 0;  // a real descriptor value: the caller's standard input was closed
}

int MiscClose(int) { return 0; }

int Fail(int err)
{
    errno = err;
    return -1;
}

int MiscIoctl(int fd, unsigned long cmd, void *arg)
{
    FakeMisc &m = *g_misc;
    EXPECT_EQ(fd, 0);
    if (m.failErrno != 0) return Fail(m.failErrno);
    // Bits 8 to 15 of an ioctl code hold its type: 0xC014AC0A, for instance, yields 0xAC.
    if (((cmd >> 8) & 0xFF) != VX_MISC_IOC_TYPE) return Fail(ENOTTY);
    if (cmd == VX_MISC_UPDATE_BIND_CMD) {
        EXPECT_EQ(arg, nullptr);
        ++m.updates;
        return 0;
    }
    auto *user = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(arg);
    // The fixed head is copied first because its uiDataLen tells how long the whole record is; the
    // limit is checked before that length is used to allocate.
    MISC_IOCTL_DEV_NUMER_ST head;
    memcpy(&head, user, sizeof(head));
    if (head.uiDataLen > VX_MISC_MAX_DATA_LEN) return Fail(ENOTTY);
    // The kernel reads capacity + 19 bytes: a record allocated any shorter trips the sanitizer.
    std::vector<char> copy(VX_MISC_REC_BYTES(head.uiDataLen));
    memcpy(copy.data(), user, copy.size());
    const char *data = copy.data() + offsetof(MISC_IOCTL_DEV_NUMER_ST, acData);
    // strnlen stops at the capacity, so text without a NUL comes out as long as uiDataLen and then
    // fails the size check for text requests.
    std::string text(data, strnlen(data, head.uiDataLen));

    if (cmd == VX_MISC_GET_CMD) {
        m.getCapacities.push_back(head.uiDataLen);
        std::string list;
        for (const std::string &d : m.attached) list += (list.empty() ? "" : " ") + d;
        uint32_t need = 0;
        // Each device costs its text plus one byte for the following space or the final NUL:
        // "259:0" and "259:3" need 6 + 6 = 12. No devices need 0.
        for (const std::string &d : m.attached) need += (uint32_t)d.size() + 1;
        if (m.stuckNeed != 0) need = m.stuckNeed;
        if (m.growForever) need = head.uiDataLen + 10;
        user->uiNeedLen = need;
        // A record that is too small is no ioctl failure: the call returns 0 and the record
        // carries 1038 with the needed length. A set stuckNeed forces this answer however large
        // the capacity is.
        if (head.uiDataLen < need || m.stuckNeed != 0) {
            user->iResult = 1038;
            user->uiRetLen = 0;
            return 0;
        }
        user->iResult = 1024;
        // An empty list reports length 0, yet the copy below still writes one NUL into the record.
        user->uiRetLen = need == 0 ? 0 : (uint32_t)list.size() + 1;
        memcpy(user->acData, list.c_str(), list.size() + 1);
        return 0;
    }
    // Text requests: the sender's capacity counts exactly the text and its NUL.
    EXPECT_EQ(head.uiDataLen, text.size() + 1);
    int32_t result = 1024;
    if (cmd == VX_MISC_ATTACH_CMD) {
        // Keeps what precedes the first space, so "259:3 nvme0n1" gives "259:3"; text without a
        // space is taken whole. Empty text gives an empty number, which is no known block device
        // and ends in 1052.
        std::string num = text.substr(0, text.find(' '));
        if (!m.blockDevices.count(num)) {
            result = 1052;
        } else if (std::count(m.attached.begin(), m.attached.end(), num)) {
            result = 1061;
        } else {
            m.attached.push_back(num);
        }
    } else if (cmd == VX_MISC_DETACH_CMD) {
        // Detach compares the whole text with the attached numbers, and a device that is not in
        // the list still gives 1024.
        m.attached.erase(std::remove(m.attached.begin(), m.attached.end(), text), m.attached.end());
    } else if (cmd != VX_MISC_CHANGE_CMD) {
        return Fail(ENOTTY);
    }
    // A change request arrives here with the initial 1024, having altered nothing.
    user->iResult = result;
    return 0;
}

const UTIL_DEV_OPS_T kMiscOps = {MiscOpen, MiscIoctl, MiscClose};

// Google Test builds a new fixture object for each test, so misc_ starts empty and no attached
// device or failure setting carries over.
class Misc : public Env {
 protected:
    void SetUp() override
    {
        Env::SetUp();
        g_misc = &misc_;
        UTIL_SetDevOps(&kMiscOps);
    }
    void TearDown() override
    {
        g_misc = nullptr;
        Env::TearDown();
    }
    // The list as the helpers return it; "<null>" for NULL.
    static std::string List()
    {
        // The caller owns the returned buffer. free accepts NULL, so both outcomes share one path.
        char *list = INTF_UTIL_MiscIoctlGet();
        std::string out = list != nullptr ? list : "<null>";
        free(list);
        return out;
    }
    FakeMisc misc_;
};

TEST_F(Misc, DescriptorZeroCountsAsOpen)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    // Zero is a valid descriptor, so the helpers must tell open from closed by the sign and not by
    // comparing with 0.
    EXPECT_EQ(g_utilMiscFd, 0);
    EXPECT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);  // already open: a warning, no second open
    misc_.blockDevices = {"259:3"};
    EXPECT_EQ(INTF_UTIL_MiscIoctlAdd("259:3 nvme0n1"), 1024);
    EXPECT_EQ(INTF_UTIL_MiscIoctlStart(), 1024);
    EXPECT_EQ(misc_.updates, 1);
    INTF_UTIL_MiscIoctlFini();
    EXPECT_EQ(g_utilMiscFd, -1);
    INTF_UTIL_MiscIoctlFini();  // closed: nothing to do

    std::vector<uiatest::TraceLine> lines = Lines();
    // The first init, the fini that closes and the fini on a closed device leave no trace; only
    // the repeated init, the add and the start do.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, "WARN");
    EXPECT_EQ(lines[0].module, "UIA");
    EXPECT_EQ(lines[0].body, "already open /dev/misc_tarq.");
    EXPECT_EQ(lines[1].body, "device{259:3 nvme0n1} action{add} with ret{1024}.");
    EXPECT_EQ(lines[2].body, "misc ioctl start success.");
}

TEST_F(Misc, EveryRequestFailsAtOnceWhileClosed)
{
    EXPECT_EQ(INTF_UTIL_MiscIoctlAdd("259:3 x"), 1030);
    EXPECT_EQ(INTF_UTIL_MiscIoctlRemove("259:3"), 1030);
    EXPECT_EQ(INTF_UTIL_MiscIoctlChange("259:3"), 1030);
    EXPECT_EQ(List(), "<null>");
    EXPECT_EQ(INTF_UTIL_MiscIoctlStart(), 1030);
    std::vector<uiatest::TraceLine> lines = Lines();
    // One line per call, in call order, so index 3 belongs to the list query, which reports an
    // error where the add gives a warning.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].level, "WARN");
    EXPECT_EQ(lines[0].body, "add{259:3 x} not open /dev/misc_tarq.");
    EXPECT_EQ(lines[1].body, "remove{259:3} not open /dev/misc_tarq.");
    EXPECT_EQ(lines[3].level, "ERROR");
    EXPECT_EQ(lines[3].body, "misc ioctl device not open.");
}

TEST_F(Misc, FailedOpenReportsAndTriesAgainLater)
{
    UTIL_SetDevOps(nullptr);  // the client helper, and no device node under the root
    EXPECT_EQ(INTF_UTIL_MiscIoctlInit(), 1030);
    EXPECT_LT(g_utilMiscFd, 0);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].body, "Failed to open /dev/misc_tarq.");
}

TEST_F(Misc, EventStatusesPassThroughUnjudged)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    misc_.blockDevices = {"259:0", "259:3"};
    // The rows depend on their order: the second add is a duplicate only because the first
    // succeeded, and the later remove leaves "259:3" as the sole attached device.
    struct Case {
        int (*send)(const char *);
        const char *text;
        int expect;
    } cases[] = {
        {INTF_UTIL_MiscIoctlAdd, "259:0 nvme0n1 wwn", 1024},
        {INTF_UTIL_MiscIoctlAdd, "259:0 nvme0n1 wwn", 1061},
        {INTF_UTIL_MiscIoctlAdd, "8:16 sdb", 1052},
        {INTF_UTIL_MiscIoctlAdd, "259:3 nvme1n1", 1024},
        {INTF_UTIL_MiscIoctlChange, "259:3", 1024},
        {INTF_UTIL_MiscIoctlRemove, "259:0", 1024},
        {INTF_UTIL_MiscIoctlAdd, "", 1052},
    };
    for (const Case &c : cases) EXPECT_EQ(c.send(c.text), c.expect) << c.text;
    EXPECT_EQ(misc_.attached, std::vector<std::string>{"259:3"});
    std::vector<uiatest::TraceLine> lines = Lines();
    // Each request leaves a line whatever its status, since 1052 and 1061 are answers from the
    // device and not failed ioctls.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].level, "INFO");
    EXPECT_EQ(lines[2].body, "device{8:16 sdb} action{add} with ret{1052}.");
    EXPECT_EQ(lines[5].body, "device{259:0} action{remove} with ret{1024}.");
}

TEST_F(Misc, FailingIoctlGivesFailWithItsReturnValue)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    misc_.failErrno = ENOTTY;
    EXPECT_EQ(INTF_UTIL_MiscIoctlRemove("259:3"), 1030);
    EXPECT_EQ(List(), "<null>");
    EXPECT_EQ(INTF_UTIL_MiscIoctlStart(), 1030);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The two spaces before "fail" belong to the message. The value shown is the ioctl's -1, not
    // errno.
    EXPECT_EQ(lines[0].body, "remove{259:3}  fail with ret{-1}.");
    EXPECT_EQ(lines[1].body, "get device numbers fail with ret=-1.");
    EXPECT_EQ(lines[2].body, "misc ioctl start fail with ret=-1.");
}

// A change the driver refuses to a caller other than root is a refusal, named on standard error,
// not a failed device; the list, a query, is never refused so.
TEST_F(Misc, ARefusedChangeIsReportedAsARefusal)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    misc_.failErrno = EPERM;
    // The counter is compared by difference, so refusals counted earlier do not matter.
    const uint32_t before = UIA_RefusedRequests();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(INTF_UTIL_MiscIoctlAdd("259:3 nvme"), 1069);
    EXPECT_EQ(INTF_UTIL_MiscIoctlRemove("259:3"), 1069);
    EXPECT_EQ(INTF_UTIL_MiscIoctlChange("259:3"), 1069);
    EXPECT_EQ(INTF_UTIL_MiscIoctlStart(), 1069);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(UIA_RefusedRequests(), before + 4);
    // One code for each of the four requests above; the substring match does not check their
    // order.
    for (const char *code : {"0xC014AC0A", "0xC014AC0B", "0xC014AC0E", "0xC014AC0D"}) {
        EXPECT_THAT(err, ::testing::HasSubstr(std::string("the driver refused request ") + code +
                                              ": Operation not permitted (only root may change the driver)\n"));
    }
}

TEST_F(Misc, ListGrowsItsRecordUntilTheListFits)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    EXPECT_EQ(List(), "");  // empty list: an empty string, not NULL
    EXPECT_EQ(misc_.getCapacities, std::vector<uint32_t>{1024});

    misc_.attached = {"259:0", "259:3"};
    EXPECT_EQ(List(), "259:0 259:3");

    // 200 devices of "259:NNN" need 1600 bytes: a second record of capacity 1601.
    misc_.attached.clear();
    std::string expect;
    // Three-digit numbers keep every entry at 7 characters, so the need is 200 * 8 = 1600, above
    // the first capacity of 1024.
    for (int i = 100; i < 300; ++i) {
        misc_.attached.push_back("259:" + std::to_string(i));
        expect += (expect.empty() ? "" : " ") + misc_.attached.back();
    }
    misc_.getCapacities.clear();
    EXPECT_EQ(List(), expect);
    EXPECT_EQ(misc_.getCapacities, (std::vector<uint32_t>{1024, 1601}));
}

TEST_F(Misc, ListBeyondTheKernelLimitFails)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    misc_.stuckNeed = VX_MISC_MAX_DATA_LEN;  // next capacity 0x40001: refused by the device
    EXPECT_EQ(List(), "<null>");
    // The second request is turned away before the fake notes its capacity, so only the first one
    // appears.
    EXPECT_EQ(misc_.getCapacities, std::vector<uint32_t>{1024});
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].body, "get device numbers fail with ret=-1.");
}

TEST_F(Misc, ListReadingEndsWhenTheNeededLengthDoesNotGrow)
{
    ASSERT_EQ(INTF_UTIL_MiscIoctlInit(), 1024);
    // The first record of 1024 is too small, the next has capacity 2001, and the same need of 2000
    // comes back. Without a check for growth the helper would keep asking.
    misc_.stuckNeed = 2000;
    misc_.attached = {"259:0"};
    EXPECT_EQ(List(), "<null>");  // 1038 with 2000 again for the record of capacity 2001
    EXPECT_EQ(misc_.getCapacities, (std::vector<uint32_t>{1024, 2001}));

    misc_.stuckNeed = 0;
    misc_.growForever = true;
    misc_.getCapacities.clear();
    EXPECT_EQ(List(), "<null>");
    // Each round adds 11 bytes, 10 from the fake and 1 from the helper, so the sixteenth request
    // has capacity 1024 + 15 * 11 = 1189. That is far below the kernel limit, so the round count
    // is what ends the loop.
    EXPECT_EQ(misc_.getCapacities.size(), UTIL_MISC_GET_MAX_ROUNDS);
    std::vector<uiatest::TraceLine> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].body, "device numbers need len{2000} not above len{2000}.");
    EXPECT_THAT(lines[1].body, ::testing::HasSubstr("after 16 requests."));
}

TEST_F(Misc, AnswerCopyIsTerminatedAndBounded)
{
    // The length excludes the NUL: 15 characters give a capacity of 16, the bound that the row
    // with length 17 exceeds.
    MISC_IOCTL_DEV_NUMER_ST *node = UTIL_MiscAllocCtrlNode(nullptr, 15);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->uiDataLen, 16u);
    struct Case {
        int32_t result;
        uint32_t retLen;
        const char *data;
        const char *expect;
    } cases[] = {
        {1024, 0, "", ""},
        {1024, 6, "259:0", "259:0"},
        {1024, 5, "259:01", "259:0"},  // copied bytes need not end with a NUL
        {1024, 17, "259:0", nullptr},  // more than the record holds
        {1038, 6, "259:0", nullptr},
    };
    // One record serves all rows, so bytes from an earlier row can remain behind the new text;
    // only uiRetLen decides how much is copied.
    for (const Case &c : cases) {
        node->iResult = c.result;
        node->uiRetLen = c.retLen;
        memcpy(node->acData, c.data, strlen(c.data) + 1);
        char *out = UTIL_MiscAllocDeviceNums(node);
        if (c.expect == nullptr) {
            EXPECT_EQ(out, nullptr) << c.retLen;
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(out, c.expect);
        }
        free(out);
    }
    free(node);
    std::vector<uiatest::TraceLine> lines = Lines();
    // Only the two refused rows log a line. A returned length of 0 is a success with an empty
    // string.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].body, "returned len{17} above capacity{16}.");
    EXPECT_EQ(lines[1].body, "alloc devnums fail with ret{1038}.");
}

}  // namespace
