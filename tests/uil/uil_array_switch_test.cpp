// Array and driver switches against a fake driver with a model of its user store and one array:
// the remote-controller list through sequences of marks (what the file and the driver hold after
// each), the two halves of the performance-record start time on an injected clock, the retry and
// latency items, LUN trespass with its record and results, and the thin requests with their lines.
#include <gmock/gmock.h>

#include <sys/wait.h>
#include <algorithm>
#include <functional>
#include <unistd.h>

#include "uil_array_switch.h"
#include "uil_phypath_query.h"
#include "uil_usercfg_access.h"
#include "util_waits.h"
#include "usercfg_driver_env.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the switch functions against a configuration file and a driver played by lambdas, then
// compares what the file holds, what the model's store holds and which requests went out. SetUp
// puts Answer in front of the inherited store model, so array 0 resolves to the serial number
// below and item writes land in store_. Tests that need a fixed reply put their own lambda into
// driver_, and then neither Answer nor the store takes part. Requests pile up in sent_ during a
// test, so it is cleared before a step whose requests are counted.
constexpr const char *kSn = "2102354VXS10N7000001";

class ArraySwitchTest : public cfgtest::CfgDriverTest {
 protected:
    void SetUp() override
    {
        CfgDriverTest::SetUp();
        WriteCfg("<common/><array/><lun/>");
        // The inherited driver must be saved before driver_ is replaced. In the other order
        // store_fn_ would hold the new lambda, and the default branch of Answer would call itself
        // without end.
        store_fn_ = driver_;
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return Answer(code, r); };
    }

    // Array 0 with one disk, one TPG and one physical path; the takeover flag; everything else
    // goes to the store model.
    int32_t Answer(uint32_t code, std::vector<uint8_t> &r)
    {
        // Request and answer share one buffer: the words hold the caller's input until a branch
        // overwrites them.
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        switch (code) {
            case VXIOC_CMD_GET_ARRAY_INFO:
                // Array 0 is the only one known. This refusal is what the tests with ids 4 and 9
                // see as result 3.
                if (w[0] != 0) return 1030;
                // Copies exactly the 20 characters of the serial number and no terminator.
                std::memcpy(reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(r.data())->szArraySn, kSn, 20);
                return 1024;
            case VXIOC_CMD_GET_DISK_IDS: w[4] = 1; w[5] = 0; return 1024;
            case VXIOC_CMD_GET_TPG_IDS: w[2] = 1; w[3] = 0; return 1024;
            case VXIOC_CMD_GET_TPG_INFO: w[3] = 1; w[4] = 1; w[6] = 1; return 1024;
            case VXIOC_CMD_TAKEOVER_SWITCH: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_TAKEOVER_SWITCH_ST *>(r.data());
                // Operation 1 hands out the flag and lowers it in the same request, so a second
                // read gets 0. Any other operation raises it.
                if (rec.uiOperation == 1) {
                    rec.ucRequested = takeover_;
                    takeover_ = 0;
                } else {
                    takeover_ = 1;
                }
                return 1024;
            }
            default: return store_fn_(code, r);
        }
    }
    std::string FileRemote()
    {
        // The buffer starts as "absent" so that an item never read into it differs from an item
        // stored as empty text.
        char buf[64] = "absent";
        (void)UIL_GetArrayConfig(kSn, "qgw_remote", buf, sizeof(buf), true);
        return buf;
    }
    std::string DriverRemote()
    {
        // Uses find and count, not the index operator, because that would create the entry it is
        // looking for.
        auto it = store_.find({101, kSn});
        if (it == store_.end() || it->second.count("qgw_remote") == 0) return "absent";
        return it->second.at("qgw_remote");
    }
    // Items of the set requests sent since the last clear, in order.
    std::vector<std::string> SentItems() const
    {
        std::vector<std::string> out;
        // A set request can carry several items; they are laid out in one flat list, so a test
        // checks their order but not how they were grouped.
        for (const uiltest::SentRequest *r : Sent(VXIOC_CMD_SET_USER_CFG))
            for (const std::string &kv : Items(*r)) out.push_back(kv);
        return out;
    }

    uiltest::DriverFn store_fn_;
    uint8_t takeover_ = 0;
};

// One step of a sequence: remote true adds the ids to the list, false takes them out.
struct Mark {
    bool remote;
    std::vector<uint32_t> ids;
    int32_t result;
    const char *stored;  // in the file and the driver afterwards
};

TEST_F(ArraySwitchTest, RemoteControllerSequences)
{
    WriteCfg(std::string("<common/><array><array") + kSn + "><qgw_remote>1;3</qgw_remote></array" + kSn +
             "></array><lun/>");
    // Each step starts from the text the last one left, so the rows depend on their order. From
    // "1;3", marking 3 and 5 remote appends only 5. Ids are checked against the stored text and
    // not against each other, so 7 given twice to an empty list is stored twice. The id 12345 is
    // skipped with a trace line, yet the call succeeds and still adds 8.
    const Mark marks[] = {
        {true, {3, 5}, 1024, "1;3;5"},
        {false, {3}, 1024, "1;5"},
        {false, {1, 5}, 1024, ""},
        {true, {7, 7}, 1024, "7;7"},
        {true, {12345, 8}, 1024, "7;7;8"},  // five digits are never written
    };
    for (const Mark &m : marks) {
        SCOPED_TRACE(m.stored);
        EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 0, m.remote, static_cast<uint32_t>(m.ids.size()),
                                               m.ids.data()),
                  m.result);
        EXPECT_EQ(FileRemote(), m.stored);
        EXPECT_EQ(DriverRemote(), m.stored);
    }
    EXPECT_THAT(Bodies(), Contains("snprintf_s failed."));

    // Marking local an empty list stores nothing.
    const uint32_t all[] = {7, 8};
    // Removing 7 takes out both copies, so the list is empty and the next call meets an item that
    // exists but holds nothing.
    ASSERT_EQ(INTF_UIL_SetRemoteController("CLI", 0, false, 2, all), 1024);
    EXPECT_EQ(FileRemote(), "");
    sent_.clear();
    const uint32_t two[] = {2};
    EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 0, false, 1, two), 1024);
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
    EXPECT_THAT(Bodies(), Contains("Set the local controller when there is no remote controller in the xml."));

    // An array unknown to the driver.
    EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 4, true, 1, two), 3);
}

TEST_F(ArraySwitchTest, RemoteControllerWithoutTheItemAndNearItsLength)
{
    // The file from SetUp has no element for this array. Marking local must not create one, so the
    // whole text is compared.
    const std::string before = ReadCfg();
    const uint32_t three[] = {3};
    EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 0, false, 1, three), 1024);
    EXPECT_EQ(ReadCfg(), before);
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());

    // Twelve ids of four digits: 59 characters.
    std::vector<uint32_t> many;
    for (uint32_t id = 1000; id < 1012; ++id) many.push_back(id);
    // A remote mark does create the missing element. The length is 12 * 4 digits plus 11
    // separators, 59.
    ASSERT_EQ(INTF_UIL_SetRemoteController("CLI", 0, true, 12, many.data()), 1024);
    const std::string full = FileRemote();
    ASSERT_EQ(full.size(), 59u);
    // Another four digits and ";" do not fit: nothing stored, nothing told.
    sent_.clear();
    const std::string saved = ReadCfg();
    const uint32_t big[] = {2000};
    // ";2000" would bring the text to 59 + 5 = 64 characters, one more than the item holds.
    EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 0, true, 1, big), 1030);
    EXPECT_EQ(ReadCfg(), saved);
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
    EXPECT_EQ(DriverRemote(), full);
    // The refusal comes after the lock was taken, so this path has to release it too.
    EXPECT_TRUE(cfgtest::LockFreeForOthers(LockPath()));
    // One digit still fits.
    const uint32_t small[] = {5};
    ASSERT_EQ(INTF_UIL_SetRemoteController("CLI", 0, true, 1, small), 1024);
    EXPECT_EQ(FileRemote(), full + ";5");
}

// The item holds at most 63 characters: a mark whose text (with the ";" it is built with) would
// need the 64th is refused whole, and a stored text of 64 cannot even be read.
TEST_F(ArraySwitchTest, RemoteControllerTextAroundSixtyThreeCharacters)
{
    std::string ids59;  // twelve ids of four digits
    for (uint32_t id = 1000; id < 1012; ++id) ids59 += (ids59.empty() ? "" : ";") + std::to_string(id);
    ASSERT_EQ(ids59.size(), 59u);
    // Each text adds a separator and two, three or four digits to the 59, which gives 62, 63 and
    // 64 characters.
    const std::string ids62 = ids59 + ";12", ids63 = ids59 + ";123", ids64 = ids59 + ";1234";
    const struct {
        const char *name;
        std::string held;
        bool remote;
        uint32_t id;
        int32_t result;
        std::string stored;  // when the mark is refused: the held text, unchanged
    } cases[] = {
        {"one id held, another marked remote", "7", true, 3, 1024, "7;3"},
        {"one id held, marked local", "7", false, 7, 1024, ""},
        {"one id held, another marked local", "7", false, 3, 1024, "7"},
        {"two digits fill the text to 62", ids59, true, 12, 1024, ids62},
        {"three digits would need a 64th", ids59, true, 123, 1030, ids59},
        {"62 and an id it holds", ids62, true, 12, 1024, ids62},
        {"62 and a new id", ids62, true, 7, 1030, ids62},
        {"62 marked local", ids62, false, 12, 1024, ids59},
        {"63 leaves no room for the separator", ids63, true, 123, 1030, ids63},
        {"63 marked local", ids63, false, 123, 1024, ids59},
        {"64 marked remote", ids64, true, 1234, 1030, ids64},
        {"64 marked local", ids64, false, 1234, 1030, ids64},
    };
    // The file is written anew for each row, so unlike the sequences above the rows do not build
    // on each other. The room is checked with one separator more than the stored text shows: 59
    // plus ";12" is 62 and passes with it at 63, while 59 plus ";123" is 63 and would need 64.
    // With 63 held, even an id already in the list is refused, but removing one works because the
    // text gets shorter.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteCfg(std::string("<common/><array><array") + kSn + "><qgw_remote>" + c.held + "</qgw_remote></array" +
                 kSn + "></array><lun/>");
        const std::string before = ReadCfg();
        sent_.clear();
        EXPECT_EQ(INTF_UIL_SetRemoteController("CLI", 0, c.remote, 1, &c.id), c.result);
        EXPECT_TRUE(cfgtest::LockFreeForOthers(LockPath()));
        // A refused mark must leave no half-done work: the file is byte for byte the same and the
        // driver has heard nothing.
        if (c.result != 1024) {
            EXPECT_EQ(ReadCfg(), before);
            EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
            continue;
        }
        EXPECT_EQ(FileRemote(), c.stored);
        EXPECT_EQ(DriverRemote(), c.stored);
    }

    // Read back: 62 and 63 characters whole, 64 refused with the caller's buffer as it was.
    for (const std::string &held : {ids62, ids63, ids64}) {
        SCOPED_TRACE(held.size());
        WriteCfg(std::string("<common/><array><array") + kSn + "><qgw_remote>" + held + "</qgw_remote></array" +
                 kSn + "></array><lun/>");
        // Room for 63 characters and the terminator, the longest text that can be read.
        char value[64] = "before";
        char sn[21] = {0};
        EXPECT_EQ(UIL_GetQgwRemoteByArrayID(0, value, sn), held.size() < 64 ? 1024 : 1030);
        EXPECT_STREQ(value, held.size() < 64 ? held.c_str() : "before");
        // Holds for the refused text as well: the serial number is filled in although the value is
        // not.
        EXPECT_STREQ(sn, kSn);
    }
}

// Two processes marking controllers remote at the same time: the read and the store of each run
// under the lock, so neither loses the other's ids.
TEST_F(ArraySwitchTest, ConcurrentMarksKeepEveryId)
{
    UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 20);
    // The driver takes its time with each item: the other process runs meanwhile.
    const uiltest::DriverFn answer = driver_;
    // The old driver is captured as a copy, since a lambda that called driver_ would call itself.
    // The 10 ms pause falls between the read and the end of the store, which makes the two
    // processes overlap.
    driver_ = [answer](uint32_t code, std::vector<uint8_t> &r) {
        if (code == VXIOC_CMD_SET_USER_CFG) usleep(10000);
        return answer(code, r);
    };
    // Runs in a forked process and leaves through _exit, so the test framework's own cleanup does
    // not run a second time there. Result 1030 is tried again because the other process may hold
    // the lock; any other failure ends the child with status 1.
    const auto child = [](uint32_t first) {
        for (uint32_t id = first; id < first + 8; ++id) {
            int ret = 1030;
            for (int tries = 0; tries < 2000 && ret == 1030; ++tries)
                ret = INTF_UIL_SetRemoteController("CLI", 0, true, 1, &id);
            if (ret != 1024) _exit(1);
        }
        _exit(0);
    };
    // The first child never returns from the lambda, so only the parent reaches the second fork.
    pid_t a = fork();
    if (a == 0) child(10);
    pid_t b = fork();
    if (b == 0) child(20);
    int sa = 0, sb = 0;
    // Both children are waited for before anything is asserted, so the file is final when it is
    // read and no child outlives the test.
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    uint32_t count = 0;
    uint32_t *ids = nullptr;
    // Only the file is shared; each child changed its own copy of the driver model, so the
    // parent's store says nothing here. Sixteen ids of two digits take 32 + 15 = 47 characters,
    // well inside the item's limit.
    ASSERT_EQ(UIL_ParseInputIDs(FileRemote().c_str(), &count, &ids), 1024);
    std::vector<uint32_t> got(ids, ids + count);
    // The parser allocates the array and the caller frees it, so the ids are copied out first.
    free(ids);
    // The order in the file depends on how the processes took turns; only the set of ids is fixed.
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAre(10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 25, 26, 27));
}

// The time the injected clock returns. It lives outside the test so that the hook can read it
// without a capture.
int64_t g_now = 0;

TEST_F(ArraySwitchTest, PerformanceRecordStartsNowInTwoUnsignedHalves)
{
    UIL_SetPerfRecordClockHook([] { return g_now; });
    struct Case {
        int64_t now;
        bool on;
        int32_t hours;
        std::vector<std::string> items;
    } cases[] = {
        {2147483647, true, 24,
         {"performance_record=1", "performance_record_duration=24", "performance_record_startl=2147483647",
          "performance_record_starth=0"}},
        {2147483648, true, 24,
         {"performance_record=1", "performance_record_duration=24", "performance_record_startl=2147483648",
          "performance_record_starth=0"}},
        {(int64_t{1} << 32) + 5, false, 0,
         {"performance_record=0", "performance_record_duration=0", "performance_record_startl=5",
          "performance_record_starth=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        g_now = c.now;
        sent_.clear();
        ASSERT_EQ(INTF_UIL_SetPerfRecord("CLI", c.on, c.hours), 1024);
        EXPECT_EQ(SentItems(), c.items);
    }
    // A duration the item refuses: the switch stays written, the start time old.
    sent_.clear();
    EXPECT_EQ(INTF_UIL_SetPerfRecord("CLI", true, 9000), 1030);
    EXPECT_THAT(SentItems(), ElementsAre("performance_record=1"));
    EXPECT_THAT(Bodies(), Contains("Set performance_record_duration of common failed."));
    // The hook is not tied to the fixture, so it is taken out here before other tests ask for the
    // time.
    UIL_SetPerfRecordClockHook(nullptr);
}

TEST_F(ArraySwitchTest, RetryFailbackAndLatencyItems)
{
    EXPECT_EQ(INTF_UIL_SetIoRetryConf("CLI", "5", "2"), 1024);
    EXPECT_EQ(INTF_UIL_SetFailbackTime("CLI", "120"), 1024);
    EXPECT_THAT(SentItems(), ElementsAre("ioretry=5", "ioretrydelay=2", "failbackdelaytime=120"));
    sent_.clear();
    EXPECT_EQ(INTF_UIL_SetIoRetryConf("CLI", std::string(40, '1').c_str(), std::string(30, '1').c_str()), 1030);
    // A null retry count fails the call as a whole; the valid delay beside it is not sent either,
    // as the empty list below shows.
    EXPECT_EQ(INTF_UIL_SetIoRetryConf("CLI", nullptr, "2"), 1030);
    EXPECT_EQ(INTF_UIL_SetIoRetryConf("CLI", "61", "2"), 1030);  // above the item's range
    EXPECT_THAT(SentItems(), IsEmpty());
    EXPECT_THAT(Bodies(), Contains("Set ioretry of common failed."));

    // Kept in a named string because the table stores only a pointer to its characters.
    const std::string tooLong(70, '1');  // more than the 64-character buffer holds
    struct Latency {
        const char *text;  // in the file; NULL: absent
        int32_t result;
        int32_t value;
        const char *read;  // the text read back
    } cases[] = {
        {nullptr, 1024, 0, "0"},  // set nowhere: the built-in default
        {"-5", 1030, -1, nullptr}, {"25abc", 1024, 25, "25abc"}, {"  +40", 1024, 40, "  +40"},
        {"99999999999", 1024, 2147483647, "99999999999"}, {"-99999999999", 1030, -1, nullptr},
        {tooLong.c_str(), 1030, -1, nullptr},
    };
    // The number is read from the front of the text: blanks and a plus sign are accepted, "25abc"
    // gives 25, and 99999999999 stops at 2147483647. Negative results are refused. The text comes
    // back exactly as stored, so the buffer and the number can differ.
    for (const Latency &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "absent");
        WriteCfg(c.text ? std::string("<common><io_latency_threshold>") + c.text + "</io_latency_threshold></common>"
                        : "<common/>");
        char buf[65] = {};
        // Starts at -1, a value no successful row yields, so the failing rows show that the
        // caller's number is left alone.
        int32_t value = -1;
        EXPECT_EQ(INTF_UIL_GetIoLatencyThreshold(buf, sizeof(buf), &value), c.result);
        EXPECT_EQ(value, c.value);
        if (c.result == 1024) {
            EXPECT_STREQ(buf, c.read);
        }
    }
    EXPECT_THAT(Bodies(), Contains("Query reliability enable fail."));
    EXPECT_THAT(Bodies(), Contains("Query Io Latency Threshold  fail,iIoLatencyThreshold=[-5]."));
    EXPECT_EQ(INTF_UIL_SetIOLatencyThreshold("300"), 1024);
    EXPECT_EQ((store_[{100, ""}]["io_latency_threshold"]), "300");
    EXPECT_EQ(INTF_UIL_SetIOLatencyThreshold("-1"), 1030);
    EXPECT_THAT(Bodies(), Contains("Set io_latency_threshold of common failed."));
}

TEST_F(ArraySwitchTest, DriverPerformanceRecordSettings)
{
    driver_ = [](uint32_t, std::vector<uint8_t> &r) {
        auto &rec = *reinterpret_cast<VXIOC_DATA_PERF_RECORD_ST *>(r.data());
        rec.ucEnable = 1;
        rec.uiDuration = 5;
        // Too large for 32 bits, which shows that the start time travels whole here and is not
        // split in two as in the user items.
        rec.ullStart = 123456789012ULL;
        return 1024;
    };
    VXIOC_DATA_PERF_RECORD_ST rec{};
    ASSERT_EQ(INTF_UIL_GetDriverPerfRecordInfo(&rec), 1024);
    EXPECT_EQ(rec.ucEnable, 1);
    EXPECT_EQ(rec.uiDuration, 5u);
    EXPECT_EQ(rec.ullStart, 123456789012ULL);
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // Filled beforehand to show that a refused query does not write to the caller's record. The
    // driver's 1030 reaches the caller as 1031.
    VXIOC_DATA_PERF_RECORD_ST kept{7, {}, 8, 9};
    EXPECT_EQ(INTF_UIL_GetDriverPerfRecordInfo(&kept), 1031);
    EXPECT_EQ(kept.uiDuration, 8u);
    EXPECT_THAT(Bodies(), Contains("Get kernel performance record info fail."));
}

// One call and its outcome. The type and object id are expected both in the log record and in the
// request; 0x5A5A5A5A stands for a log record that was not written.
struct Trespass {
    const char *key;
    const char *id;
    int32_t answer, word;  // the driver's answer and what it leaves in the result word
    int32_t result;
    uint32_t type, objId;
    bool sent;
};

TEST_F(ArraySwitchTest, LunTrespassRecordAndResults)
{
    // Without a key the request covers type 100 and the id is ignored, so "9" becomes 0. An id
    // must be a whole number that fits 32 bits: "12x", the empty text and 4294967296, which is
    // 2^32, are turned down before a request or a log record is made. In the result word 0 and
    // 1024 both mean success, and another code becomes the result of the call.
    const Trespass cases[] = {
        {"array_id", "12", 1024, 0, 1024, 101, 12, true},
        {"vlun_id", "3", 1024, 1024, 1024, 102, 3, true},
        {"", "9", 1024, 0, 1024, 100, 0, true},
        {nullptr, nullptr, 1024, 0, 1024, 100, 0, true},
        // The driver's refusal: the record is not copied back, the word still 0.
        {"array_id", "12", 1057, 1057, 1031, 101, 12, true},
        // A driver that answers success with its own code in the word.
        {"vlun_id", "7", 1024, 1039, 1039, 102, 7, true},
        {"array_id", "12x", 1024, 0, 1026, 0x5A5A5A5A, 0x5A5A5A5A, false},
        {"vlun_id", "", 1024, 0, 1026, 0x5A5A5A5A, 0x5A5A5A5A, false},
        {"array_id", "4294967296", 1024, 0, 1026, 0x5A5A5A5A, 0x5A5A5A5A, false},
    };
    for (const Trespass &c : cases) {
        SCOPED_TRACE(std::string(c.key ? c.key : "NULL") + " " + (c.id ? c.id : "NULL"));
        // Writes the word even when it then refuses; the refused row expects 1031 and not the 1057
        // left there, so the word counts only after a successful answer.
        driver_ = [&c](uint32_t, std::vector<uint8_t> &r) {
            reinterpret_cast<VXIOC_DATA_LUN_TRESPASS_ST *>(r.data())->uiResult = static_cast<uint32_t>(c.word);
            return c.answer;
        };
        sent_.clear();
        UIL_OPER_LOG_PARA_T para;
        memset(&para, 0x5A, sizeof(para));
        EXPECT_EQ(INTF_UIL_StartRebalancelun("CLI", c.key, c.id, &para), c.result);
        EXPECT_EQ(para.uiObjType, c.type);
        EXPECT_EQ(para.uiObjId, c.objId);
        ASSERT_EQ(sent_.size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        EXPECT_EQ(para.uiParam, 0u);
        EXPECT_STREQ(para.szValue, "");
        const auto &req = sent_[0].As<VXIOC_DATA_LUN_TRESPASS_ST>();
        EXPECT_EQ(req.uiObjectType, c.type);
        EXPECT_EQ(req.uiObjectId, c.objId);
        // The recorded request is the state before the driver answered, so this checks that the
        // word goes out as 0 and not what came back.
        EXPECT_EQ(req.uiResult, 0u);
    }
    EXPECT_THAT(Bodies(), Contains("IOCTL start lun trespass fail. ret is {1031}."));
}

TEST_F(ArraySwitchTest, ThinRequests)
{
    // End of an I/O suspension.
    EXPECT_EQ(INTF_UIL_TurnOffIoSuspension(4), 1024);
    EXPECT_EQ(sent_.back().As<VXIOC_DATA_VALUE_ST>().uiValue, 4u);
    EXPECT_EQ(INTF_UIL_ArrayIDIsExist(0), 1024);
    EXPECT_EQ(INTF_UIL_ArrayIDIsExist(9), 3);
    EXPECT_THAT(Bodies(), Contains("Get Array {9} info fail. Ret {1031}."));

    // One raise is seen by one read.
    uint8_t flag = 7;
    // The flag starts at 7, so both the 1 and the 0 that follow must have been written by the
    // reads.
    INTF_UIL_SetCommonTakeoverCheckSwitch();
    EXPECT_EQ(sent_.back().As<VXIOC_DATA_TAKEOVER_SWITCH_ST>().uiOperation, 2u);
    INTF_UIL_GetCommonTakeoverCheckSwitch(&flag);
    EXPECT_EQ(flag, 1);
    INTF_UIL_GetCommonTakeoverCheckSwitch(&flag);
    EXPECT_EQ(flag, 0);

    // The reliability switch in a buffer of 27 bytes: "on" fits, "off" does not.
    uint32_t reliability = 1;
    // From here on every request but the reliability query is refused, so the checks that need
    // array 0 or the takeover flag have to come before. The value is captured by reference, and
    // changing the variable changes the next answer.
    driver_ = [&reliability](uint32_t code, std::vector<uint8_t> &r) {
        if (code != VXIOC_CMD_GET_RELIABILITY_ENABLE) return 1030;
        reinterpret_cast<VXIOC_DATA_VALUE_ST *>(r.data())->uiValue = reliability;
        return 1024;
    };
    char buf[28];
    // The text is 26 characters with "on" and 27 with "off". With the terminator that is 27 and 28
    // bytes, so the size passed decides the outcome although buf itself has 28.
    EXPECT_EQ(INTF_UIL_GetReliabilityEnable(buf, 27), 1024);
    EXPECT_STREQ(buf, "path reliabilityenable: on");
    reliability = 0;
    EXPECT_EQ(INTF_UIL_GetReliabilityEnable(buf, 27), 1030);
    EXPECT_EQ(INTF_UIL_GetReliabilityEnable(buf, 28), 1024);
    EXPECT_STREQ(buf, "path reliabilityenable: off");

    // Every other request fails now.
    EXPECT_EQ(INTF_UIL_TurnOffIoSuspension(4), 1030);
    EXPECT_THAT(Bodies(), Contains("Turnoff IO suspension time for ID{4} failed."));
    flag = 9;
    INTF_UIL_GetCommonTakeoverCheckSwitch(&flag);
    // A failed read does not touch the caller's flag. The function returns nothing that is checked
    // here, so the caller has to set a default first.
    EXPECT_EQ(flag, 9);
    INTF_UIL_SetCommonTakeoverCheckSwitch();
    EXPECT_THAT(Bodies(), Contains("Get common takeover check flag failed, Ret {1031}."));
    EXPECT_THAT(Bodies(), Contains("Set common takeover check flag failed, Ret {1031}."));
    driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1030; };
    // A driver failure gives 1031, which tells it apart from the 1030 of a buffer that is too
    // small.
    EXPECT_EQ(INTF_UIL_GetReliabilityEnable(buf, 28), 1031);
    EXPECT_THAT(Bodies(), Contains("Query reliability enable fail."));
}

TEST_F(ArraySwitchTest, SubCommandsWithoutAHandler)
{
    // One call with the place and width of its value in the raw record, so a shifted or resized
    // field is noticed even when the call itself succeeds.
    struct Case {
        std::function<int32_t()> call;
        uint32_t subCmd;
        size_t offset;  // of the data in the record
        uint64_t value;
        size_t width;
        const char *failLine;
        const char *okLine;
    } cases[] = {
        {[] { return INTF_UIL_SetLunTresPassDelayTime(77, 300); }, 35, 16, 300, 8,
         "IOCTL set kernel Error Test  luntrespassdelaytime fail. ret {1031}.",
         "IOCTL set kernel Error Test luntrespassdelaytime success. ret {1024}."},
        {[] { return INTF_UIL_SetBusyDelayTime(45); }, 36, 8, 45, 4,
         "IOCTL set kernel Error Test setbusydelaytime  fail. ret {1031}.",
         "IOCTL set kernel  setbusydelaytime success."},
        {[] { return INTF_UIL_SetArrayCapability(3, 0x44); }, 42, 12, 0x44, 4,
         "Set array capability by IOCTL failed. ret {1031}.", "Set array(3) capability(68) by IOCTL succ."},
        {[] { return INTF_UIL_SetPotentialSwitch(1); }, 49, 8, 1, 1,
         "IOCTL set kernel Error Test SetPotentialSwitch  fail. ret {1031}.",
         "IOCTL set kernel  SetPotentialSwitch success."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subCmd);
        // Answers with 1028 to show that the functions return 1031 for a refusal and do not pass
        // the driver's own code on.
        driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1028; };
        sent_.clear();
        EXPECT_EQ(c.call(), 1031);
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].code, VXIOC_CMD_COMMON);
        EXPECT_EQ(sent_[0].SubCmd(), c.subCmd);
        // Zeroed first because some rows copy only 1 or 4 bytes into it. The comparison relies on
        // little-endian order, where those bytes are the low ones.
        uint64_t value = 0;
        std::memcpy(&value, sent_[0].record.data() + c.offset, c.width);
        EXPECT_EQ(value, c.value);
        EXPECT_THAT(Bodies(), Contains(c.failLine));
        driver_ = [](uint32_t, std::vector<uint8_t> &) { return 1024; };
        EXPECT_EQ(c.call(), 1024);
        EXPECT_THAT(Bodies(), Contains(c.okLine));
    }
    // The array id of sub-command 42.
    sent_.clear();
    (void)INTF_UIL_SetArrayCapability(3, 0x44);
    uint32_t array = 0;
    // The id sits at offset 8, just before the capability that the table checks at 12, so this
    // catches the two being swapped.
    std::memcpy(&array, sent_[0].record.data() + 8, 4);
    EXPECT_EQ(array, 3u);
}

}  // namespace
