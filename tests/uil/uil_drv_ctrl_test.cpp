// Driver control requests against a fake driver: what each member sends, how it reads the
// answer, and what it returns and logs when the driver has no handler.
#include <gmock/gmock.h>

#include <fstream>
#include <set>
#include <regex>
#include <sstream>

#include "uil_drv_ctrl.h"
#include "uil_fake_driver.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;
using ::testing::ElementsAre;

class DrvCtrlTest : public FakeDriverEnv {
 protected:
    std::vector<std::string> OperLog() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/oper_log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// The driver of this system: version, 47 and 48 answered, everything else without a handler.
int32_t ThisDriver(uint32_t code, std::vector<uint8_t> &record)
{
    if (code == VXIOC_CMD_GET_VERSION) {
        auto &v = *reinterpret_cast<VXIOC_DATA_VERSION_ST *>(record.data());
        v = {31, 2, 48};
        return 1024;
    }
    if (code == VXIOC_CMD_COMMON) {
        const uint32_t sub = reinterpret_cast<VXIOC_DATA_COMMON_ST *>(record.data())->uiSubCmd;
        // Sub-command 32 is answered as well. The refusals differ, 1028 for an unanswered
        // sub-command and 1056 for other codes, yet the members tested with this driver turn both
        // into 1031.
        return sub == 32 || sub == 47 || sub == 48 ? 1024 : 1028;
    }
    return 1056;
}

TEST_F(DrvCtrlTest, CommonSettersSendTheirSubCommandAndValue)
{
    driver_ = ThisDriver;
    // Lambdas without captures convert to a plain function pointer, so each row holds its argument
    // inside the call and repeats it in value, which must reach the driver unchanged.
    struct Case {
        int32_t (*fn)();
        uint32_t sub;
        uint32_t value;  // the word at byte 8
        int32_t result;
        const char *line;  // nullptr: none
    } cases[] = {
        {[] { return INTF_UIL_PrintVXStartedInfo(); }, 48, 0, 1024, nullptr},
        {[] { return INTF_UIL_PrintKernelKeyData(7); }, 23, 7, 1031,
         "IOCTL Print Kernel key data fail. ret {1031}."},
        {[] { return INTF_UIL_SetKernelLogLevel(3); }, 29, 3, 1031,
         "IOCTL set kernel log level to {3} fail. ret {1031}."},
        {[] { return INTF_UIL_SetVxSwitch(1); }, 45, 1, 1031,
         "IOCTL set vx switch to {1} fail. ret {1031}."},
        {[] { return INTF_UIL_SetAlarmSwitch(9); }, 46, 9, 1031, "IOCTL set alarm switch to {9} fail."},
        {[] { return INTF_UIL_SetArrayInterfaceVXVersion(2); }, 31, 2, 1031,
         "IOCTL set kernel Error Test fail. ret {1031}."},
    };
    for (const Case &c : cases) {
        // Both logs are emptied for each row, because the checks below expect exactly one request
        // and, for the row without a line, an empty trace log.
        ClearTraceLog();
        sent_.clear();
        EXPECT_EQ(c.fn(), c.result) << c.sub;
        ASSERT_EQ(sent_.size(), 1u);
        const auto &req = sent_[0].As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(req.uiSubCmd, c.sub);
        // This word takes bytes 8 to 11, which is why the check for untouched bytes starts at 12.
        EXPECT_EQ(req.unData.uiValue, c.value) << c.sub;
        // Nothing else is set in the record.
        for (size_t i = 12; i < sizeof(VXIOC_DATA_COMMON_ST); ++i)
            ASSERT_EQ(sent_[0].record[i], 0) << c.sub << " byte " << i;
        if (c.line != nullptr) {
            EXPECT_THAT(Bodies(), Contains(c.line));
        } else {
            EXPECT_TRUE(Bodies().empty());
        }
    }
}

TEST_F(DrvCtrlTest, NoticesReportOnlyThroughTheTraceLog)
{
    driver_ = ThisDriver;
    INTF_UIL_SetKernelLogSwitch();
    INTF_UIL_UpdateHostinfo();
    // The calls are judged by what they leave behind: 47 is answered and still logs its sending,
    // 40 is refused and logs the 1031.
    EXPECT_THAT(SubCmds(), ElementsAre(47u, 40u));
    EXPECT_THAT(Bodies(), ElementsAre(::testing::HasSubstr("Send Ioctl"),
                                      "Update Host info fail, Ret={1031}."));
}

TEST_F(DrvCtrlTest, ValueRequestsFailWithoutHandler)
{
    driver_ = ThisDriver;
    VXIOC_DATA_VALUE64_ST v64 = {{1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(INTF_UIL_SetFastRecover(4), 1031);
    EXPECT_EQ(INTF_UIL_StartMemory(5), 1031);
    EXPECT_EQ(UIL_SendDriverRequest67(6), 1031);
    EXPECT_EQ(UIL_SendDriverRequest6A(7), 1031);
    EXPECT_EQ(UIL_SendDriverRequest65(&v64), 1031);
    ASSERT_EQ(sent_.size(), 5u);
    const uint32_t codes[] = {0x80044D75u, 0x80044D66u, 0x80044D67u, 0x80044D6Au, 0x80084D65u};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent_[i].code, codes[i]);
        // The arguments 4 to 7 run along with the index, so request 0 carries 4 and request 3
        // carries 7. The fifth request holds eight bytes and is compared as raw bytes instead.
        EXPECT_EQ(sent_[i].As<VXIOC_DATA_VALUE_ST>().uiValue, i + 4);
    }
    EXPECT_EQ(sent_[4].code, codes[4]);
    EXPECT_EQ(sent_[4].record, std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_THAT(Bodies(), Contains("IOCTL set fast recover to {4} fail."));
    EXPECT_THAT(Bodies(), Contains("Start memory test fail."));
}

TEST_F(DrvCtrlTest, VersionTextsAndFailure)
{
    driver_ = ThisDriver;
    UIL_VERSION_INFO_T v;
    // Filled with a nonzero pattern so that the string comparisons fail if the call leaves out a
    // terminator.
    memset(&v, 0x5A, sizeof(v));
    ASSERT_EQ(INTF_UIL_GetVersion(&v), 1024);
    // The driver's 2 becomes 02 and its 48 becomes 048. The product text leaves the 2 unpadded and
    // does not end in the driver's 48.
    EXPECT_STREQ(v.szSoftware, "31.02.048");
    EXPECT_STREQ(v.szDriver, "31.02.048");
    EXPECT_STREQ(v.szProduct, "31.2.1");
    EXPECT_EQ(INTF_UIL_GetVersion(nullptr), 1026);

    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    // The caller gets 8, while the underlying 1031 shows up in the trace log.
    EXPECT_EQ(INTF_UIL_GetVersion(&v), 8);
    EXPECT_THAT(Bodies(), Contains("Query VX version fail by IOCTL. ret {1031}."));
}

TEST_F(DrvCtrlTest, WorkerInfoChecksWhatTheDriverWouldWrite)
{
    // Room for 30 workers, the largest count accepted. rec points into this buffer, so it must not
    // be resized while the cases run; each case passes a size of its own instead.
    std::vector<uint8_t> buf(VXIOC_WORKER_INFO_SIZE(30));
    auto *rec = reinterpret_cast<VXIOC_DATA_WORKER_INFO_ST *>(buf.data());
    uint32_t reported = 2;
    driver_ = [&reported](uint32_t code, std::vector<uint8_t> &r) {
        EXPECT_EQ(code, VXIOC_CMD_GET_WORKER_INFO);
        reinterpret_cast<VXIOC_DATA_WORKER_INFO_ST *>(r.data())->uiCount = reported;
        return 1024;
    };
    struct Case {
        uint32_t wanted;
        uint32_t size;
        uint32_t reported;
        int32_t result;
        bool sent;
    } cases[] = {
        {1, 64, 1, 1024, true},
        {30, VXIOC_WORKER_INFO_SIZE(30), 2, 1024, true},
        {30, VXIOC_WORKER_INFO_SIZE(30), 30, 1024, true},  // exactly the most the driver may report
        {1, 64, 31, 1025, true},                        // the driver reports too many
        {31, VXIOC_WORKER_INFO_SIZE(30), 0, 1026, false},  // more than 30 wanted
        {30, VXIOC_WORKER_INFO_SIZE(29), 0, 1026, false},  // the record cannot hold them
    };
    for (const Case &c : cases) {
        sent_.clear();
        // Removes the count the driver wrote for the previous case. This has to come before
        // uiWanted is set, which it would otherwise erase.
        memset(buf.data(), 0, buf.size());
        rec->uiWanted = c.wanted;
        reported = c.reported;
        EXPECT_EQ(UIL_GetWorkerInfo(rec, c.size), c.result) << c.wanted << "/" << c.size;
        // Tells the two kinds of refusal apart: bad arguments give 1026 before anything is sent,
        // while a count of 31 from the driver is known only after the request and gives 1025.
        EXPECT_EQ(sent_.size(), c.sent ? 1u : 0u);
    }
    EXPECT_THAT(Bodies(), Contains("Workers' size {31} is over max {30} supported by Varnex."));
    EXPECT_THAT(Bodies(), ::testing::Not(Contains("Workers' size {30} is over max {30} supported by Varnex.")));
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    rec->uiWanted = 1;
    rec->uiCount = 0;
    EXPECT_EQ(UIL_GetWorkerInfo(rec, 64), 1031);
}

TEST_F(DrvCtrlTest, AlignmentTexts)
{
    VXIOC_DATA_ALIGNMENT_ST answer = {};
    driver_ = [&answer](uint32_t code, std::vector<uint8_t> &r) {
        EXPECT_EQ(code, VXIOC_CMD_GET_ALIGNMENT);
        memcpy(r.data(), &answer, sizeof(answer));
        return 1024;
    };
    // With the switch on, level 0 reads as tpg and level 3 as port. With it off the level is not
    // shown, so levels 0 and 1 both give "--".
    struct Case {
        uint32_t on;
        uint32_t level;
        const char *sw;
        const char *lv;
    } cases[] = {{1, 0, "shortest_iopath: on", "level: tpg"},
                 {1, 3, "shortest_iopath: on", "level: port"},
                 {0, 0, "shortest_iopath: off", "level: --"},
                 {0, 1, "shortest_iopath: off", "level: --"}};
    for (const Case &c : cases) {
        answer = {c.on, c.level};
        UIL_ALIGN_ENABLE_INFO_T info = {};
        ASSERT_EQ(INTF_UIL_GetAlignEnable(&info), 1024);
        EXPECT_STREQ(info.szSwitch, c.sw);
        EXPECT_STREQ(info.szLevel, c.lv);
    }
    // A null pointer and, further down, a failed request share the result 1030.
    EXPECT_EQ(INTF_UIL_GetAlignEnable(nullptr), 1030);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1056; };
    UIL_ALIGN_ENABLE_INFO_T info = {};
    EXPECT_EQ(INTF_UIL_GetAlignEnable(&info), 1030);
    EXPECT_THAT(Bodies(), Contains("Query alignment enable fail."));
}

TEST_F(DrvCtrlTest, PrKeyIsSentZeroFilledAndNeverOverlong)
{
    // The array is longer than 64 so that the length 65 tried below still lies within it; that
    // call must be refused for its length alone.
    char key[80] = "1234567890123456789";
    INTF_UIL_SendHostPRKey(key, 64);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_CMP_HOST_PR_KEY);
    EXPECT_STREQ(sent_[0].As<VXIOC_DATA_PR_KEY_ST>().szPrKey, "1234567890123456789");
    EXPECT_EQ(sent_[0].record[63], 0);

    INTF_UIL_SendHostPRKey(key, 65);
    INTF_UIL_SendHostPRKey(nullptr, 64);
    // Still the one request from above: neither the overlong key nor the null one reaches the
    // driver.
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"(errnoRet != EOK)\" take place.",
                                      "Get pr_key from vx.conf fail."));
}

TEST_F(DrvCtrlTest, RegisteredHostChecksTheIpLength)
{
    uint32_t ipLen = 64;
    driver_ = [&ipLen](uint32_t code, std::vector<uint8_t> &r) {
        EXPECT_EQ(code, VXIOC_CMD_GET_REG_HOST_INFO);
        auto &rec = *reinterpret_cast<VXIOC_DATA_REG_HOST_INFO_ST *>(r.data());
        rec.uiHostIpLen = ipLen;
        // A mark behind the length, to show that the rest of the answer is handed over too.
        rec.aucRest[0] = 0x42;
        return 1024;
    };
    VXIOC_DATA_REG_HOST_INFO_ST out = {};
    ASSERT_EQ(INTF_UIL_GetRegisterHostInfo(&out), 1024);
    EXPECT_EQ(out.uiHostIpLen, 64u);
    EXPECT_EQ(out.aucRest[0], 0x42);
    ipLen = 65;
    // Starts as zeros, so the 0 checked afterwards shows that a refused answer, one over the limit
    // of 64, does not reach the caller's record.
    VXIOC_DATA_REG_HOST_INFO_ST untouched = {};
    EXPECT_EQ(INTF_UIL_GetRegisterHostInfo(&untouched), 1030);
    EXPECT_EQ(untouched.uiHostIpLen, 0u);
    EXPECT_THAT(Bodies(), Contains("Host IP's length {65} is over max {64} supported by Varnex."));
}

TEST_F(DrvCtrlTest, AlarmTestHooks)
{
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // The value 2 is refused before any request is made. The empty sent_ is what proves it, as the
    // fake driver returns the same 1030.
    EXPECT_EQ(INTF_UIL_SetArrayInterfacePressTest(2), 1030);
    EXPECT_TRUE(sent_.empty());
    EXPECT_THAT(Bodies(), ElementsAre("tpg id {2} is wrong."));

    UIL_SetUidHook(uiatest::PlainUid);  // 10000 failure lines are not the point here
    EXPECT_EQ(INTF_UIL_SetArrayInterfacePressTest(1), 1031);
    // The run does not stop at a failure: the driver refuses each request, yet all 10000 are sent
    // and the result is 1031.
    ASSERT_EQ(sent_.size(), 10000u);
    for (size_t i : {size_t{0}, size_t{9999}}) {
        const auto &a = sent_[i].As<VXIOC_DATA_COMMON_ST>();
        EXPECT_EQ(a.uiSubCmd, 30u);
        EXPECT_EQ(a.unData.stAlarm.uiAlarmType, 1u);
        EXPECT_EQ(a.unData.stAlarm.uiOpcode, 1u);
        EXPECT_EQ(a.unData.stAlarm.uiCtrlId, 50u);
        EXPECT_EQ(a.unData.stAlarm.uiArrayId, 0u);
    }
    const uint32_t first = sent_[0].As<VXIOC_DATA_COMMON_ST>().unData.stAlarm.uiSerial;
    const auto &last = sent_[9999].As<VXIOC_DATA_COMMON_ST>().unData.stAlarm;
    EXPECT_EQ(last.uiSerial, first + 9999);
    // The text is one ahead of the number in the same request: were first 0, the last request
    // would hold uiSerial 9999 and the text 10000. Working from first keeps the test independent
    // of the counter's starting value.
    EXPECT_EQ(std::string(last.szHostSerial), std::to_string(first + 10000));

    sent_.clear();
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1024; };
    EXPECT_EQ(INTF_UIL_SetArrayInterfaceErrorTest(77), 1024);
    ASSERT_EQ(sent_.size(), 10u);
    const auto &e = sent_[9].As<VXIOC_DATA_COMMON_ST>().unData.stAlarm;
    EXPECT_EQ(e.uiAlarmType, 2u);
    EXPECT_EQ(e.uiPhyPathId, 77u);
    // Unlike in the press test, nothing counts up here: the first and the tenth request agree over
    // their first 608 bytes.
    EXPECT_EQ(memcmp(sent_[0].record.data(), sent_[9].record.data(), 608), 0);
}

TEST_F(DrvCtrlTest, WindowsOnlyAndScsi2Switch)
{
    driver_ = ThisDriver;
    EXPECT_EQ(INTF_UIL_StartDiskDriverUpdate(5), 1030);
    EXPECT_THAT(Bodies(), ElementsAre("This function is only for Windows OS"));
    EXPECT_TRUE(sent_.empty());

    EXPECT_EQ(INTF_UIL_SetScsi2ToScsi3("CLI", 1), 1031);
    EXPECT_THAT(SubCmds(), ElementsAre(44u));
    EXPECT_EQ(sent_[0].record[8], 1);
    std::vector<std::string> log = OperLog();
    // The operation is logged although the driver refused it. The last field is 0 here and 1 for
    // the generated keys below, which succeed. The time is matched as fixed text, so it depends on
    // the test environment holding the clock still.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], ::testing::MatchesRegex(R"(\[0\] \[2024-03-05 07:08:09\] \[0\] \[CLI\] \[1\] )"
                                                R"(\[1396789555\] \[set\] \[Set scis2 to scsi3 switch\.\] )"
                                                R"(\[[^]]+\] \[0\])"));
}

TEST_F(DrvCtrlTest, ClusterKeyIsNineteenRandomDigitsLoggedMasked)
{
    // A nonzero first digit and 18 free ones allow 9 * 10^18 keys, so a repeat among 20 random
    // ones is next to impossible; a set smaller than 20 points to a generator that repeats itself.
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(INTF_UIL_GenClusterKey("genprkey"));
        std::string out = ::testing::internal::GetCapturedStdout();
        // The first digit may not be 0, which keeps the number at 19 digits. The key and a newline
        // are all that may appear on standard output.
        ASSERT_TRUE(std::regex_match(out, std::regex("[1-9][0-9]{18}\n"))) << out;
        keys.insert(out);
    }
    EXPECT_EQ(keys.size(), 20u);
    std::vector<std::string> log = OperLog();
    ASSERT_EQ(log.size(), 20u);
    // Entries are numbered from 0, so the twentieth carries 19.
    EXPECT_THAT(log[19], ::testing::MatchesRegex(R"(\[19\] \[.*\] \[0\] \[CLI\] \[1\] \[1396789521\] )"
                                                 R"(\[setgenprkey\] \[Generate PR key\] \[[^]]+\] \[1\])"));
    // The trace log keeps only the last four digits.
    std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(bodies.size(), 20u);
    for (const std::string &b : bodies) {
        // 15 stars and 4 digits make up the key's 19 characters, so its length stays visible but
        // most of its digits do not.
        EXPECT_TRUE(std::regex_match(b, std::regex(
                                            R"(Generate pr key \{\*{15}[0-9]{4}\} execute succeed\.)")))
            << b;
    }
    EXPECT_TRUE(sent_.empty());  // nothing goes to the driver
}

}  // namespace
