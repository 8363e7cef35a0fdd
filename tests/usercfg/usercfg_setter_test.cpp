// The configuration setters: each member's key, scope and record, the frame's failure steps and
// their records, the TwinSite test, the common-scope setters and the catch-all setter.
#include <gmock/gmock.h>

#include <functional>

#include "uil_cfg_setter.h"
#include "usercfg_topo_env.h"

namespace cfgtest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Joins type, id, param and value with spaces, so that one string comparison covers the whole
// record. vlun 1 set to round-robin gives "102 1 0 round-robin", and a record of zeros gives "0 0
// 0 " with a trailing space, because the empty value still follows its separator.
std::string Record(const UIL_OPER_LOG_PARA_T &p)
{
    return std::to_string(p.uiObjType) + " " + std::to_string(p.uiObjId) + " " +
           std::to_string(p.uiParam) + " " + p.szValue;
}

// Builds a record whose type 7, param 77 and text "old" appear in no record the tests expect from
// a setter. Reading back "7 0 77 old" therefore proves that the setter returned without writing to
// it; the id is 0 from the initialisation.
UIL_OPER_LOG_PARA_T Untouched()
{
    UIL_OPER_LOG_PARA_T p{};
    p.uiObjType = 7;
    p.uiParam = 77;
    strcpy(p.szValue, "old");
    return p;
}

using RecordSetter = uint32_t (*)(const char *, const char *, const char *, const char *,
                                  UIL_OPER_LOG_PARA_T *);

// Runs the setters against the fake topology, so that a test can compare three traces of one call:
// the value that reached the driver's store, the record handed back to the caller and the setter's
// own log lines.
class CfgSetterTest : public CfgTopoTest {
 protected:
    // The base set-up goes first because it prepares the environment that the configuration file
    // is written into. The three sections are empty, so a value found later comes from a set made
    // by the test.
    void SetUp() override
    {
        CfgTopoTest::SetUp();
        WriteCfg("<common/><array/><lun/>");
    }
    // The setters' own trace-log lines of one level as "function: body".
    std::vector<std::string> Logged(const std::string &level) const
    {
        // Lines are kept when the level starts with the given text and the function name starts
        // with INTF_UIL_Set. Names containing Handler are dropped, since the object handlers below
        // the setters log too and would upset the exact line lists that the tests compare.
        std::vector<std::string> out;
        for (const uiatest::TraceLine &l : Lines())
            if (l.level.rfind(level, 0) == 0 && l.func.rfind("INTF_UIL_Set", 0) == 0 &&
                l.func.find("Handler") == std::string::npos)
                out.push_back(l.func + ": " + l.body);
        return out;
    }
};

// Every member on the scope its row admits: the key it owns, where the value lands and the record
// it leaves.
TEST_F(CfgSetterTest, EachSetterStoresItsKeyOnTheNamedObject)
{
    // The lambdas in the table hold this record by reference, so it must outlive the table, and
    // each turn of the loop resets it before the call.
    UIL_OPER_LOG_PARA_T p = Untouched();
    using Call = std::function<uint32_t()>;
    // The call is wrapped in a std::function because the setters differ in their parameters: some
    // take no record, the common-scope ones take no object, and the catch-all takes the value
    // ahead of the id.
    struct Case {
        const char *name;
        Call call;
        uint32_t type;
        // The store is keyed by name and not by the id passed in: vlun_id 1 must land under kWwn1
        // and array_id 1 under kSn1, while scope 100 has an empty name.
        std::string object;
        const char *key, *value;
        const char *record;  // none: the setter takes no record
    } cases[] = {
        {"SetLbPolicy", [&] { return INTF_UIL_SetLbPolicy("CLI", "round-robin", "vlun_id", "1", &p); },
         102, kWwn1, "loadbalancemode", "round-robin", "102 1 0 round-robin"},
        {"SetLbController", [&] { return INTF_UIL_SetLbController("CLI", "0", "array_id", "1", &p); },
         101, kSn1, "workingmode", "0", "101 1 0 0"},
        {"SetLUNTrespass", [&] { return INTF_UIL_SetLUNTrespass("CLI", "1", "", "0", &p); },
         100, "", "luntrespass", "1", "100 0 0 1"},
        {"SetLbIOThreshold", [&] { return INTF_UIL_SetLbIOThreshold("CLI", "300", "vlun_id", "0", &p); },
         102, kWwn0, "lb_io_threshold", "300", "102 0 0 300"},
        {"SetIoHoldonTime", [&] { return INTF_UIL_SetIoHoldonTime("CLI", "0", "", "", &p); },
         100, "", "iosuspensiontime", "0", "100 0 0 0"},
        {"SetIoRetryTimeOut", [&] { return INTF_UIL_SetIoRetryTimeOut("CLI", "60", "vlun_id", "1", &p); },
         102, kWwn1, "io_timeout", "60", "102 1 0 60"},
        {"SetTwSpliteSize", [&] { return INTF_UIL_SetTwSpliteSize("CLI", "2048", "vlun_id", "2", &p); },
         102, kWwn2, "tw_split_size", "2048", "102 2 0 2048"},
        {"SetTwLBMode", [&] { return INTF_UIL_SetTwLBMode("CLI", "split-size", "array_id", "0", &p); },
         101, kSn0, "tw_lb_mode", "split-size", "101 0 0 split-size"},
        // No TwinSite test for these two: vlun 0 is a common vlun.
        {"SetTwMode", [&] { return INTF_UIL_SetTwMode("CLI", "priority", "vlun_id", "0"); },
         102, kWwn0, "tw_mode", "priority", nullptr},
        {"SetTwMaster", [&] { return INTF_UIL_SetTwMaster(nullptr, kSn1, "vlun_id", "0"); },
         102, kWwn0, "tw_primary", kSn1, nullptr},
        {"SetFaultPathCheckInterval", [&] { return INTF_UIL_SetFaultPathCheckInterval(nullptr, "30"); },
         100, "", "failpath_check_interval", "30", nullptr},
        {"SetIdlePathCheckInterval", [&] { return INTF_UIL_SetIdlePathCheckInterval("CLI", "90"); },
         100, "", "idlepath_check_interval", "90", nullptr},
        {"SetReliabilityEnable", [&] { return INTF_UIL_SetReliabilityEnable(nullptr, "0"); },
         100, "", "reliabilityenable", "0", nullptr},
        {"SetLUNAPDToPDL", [&] { return INTF_UIL_SetLUNAPDToPDL("CLI", "1", nullptr, &p); },
         100, "", "apd_to_pdl_mode", "1", "100 0 0 1"},
        {"SetConfigHandle", [&] { return INTF_UIL_SetConfigHandle("alarmenable", "vlun_id", "0", "1"); },
         102, kWwn1, "alarmenable", "0", nullptr},
    };
    // The driver's store is not emptied between the cases. This works because no two rows share a
    // key, so a value left by an earlier row cannot satisfy a later one; a new row needs a key of
    // its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p = Untouched();
        EXPECT_EQ(c.call(), 1024u);
        // The value is read from the driver's side, which shows that the set was sent on and not
        // just accepted.
        EXPECT_EQ(Stored(c.type, c.object, c.key), c.value);
        // A row without a record still checks p, which must then hold the values it was reset to.
        EXPECT_EQ(Record(p), c.record ? c.record : "7 0 77 old");
    }
    // The log has not been cleared since the first case, so this one check covers the whole table.
    EXPECT_THAT(Logged("ERROR"), IsEmpty());
    EXPECT_THAT(Logged("INFO"), Contains("INTF_UIL_SetLbPolicy: Set loadbalancemode of vlun_id=1 succ."));
    EXPECT_THAT(Logged("INFO"), Contains("INTF_UIL_SetTwMaster: Set tw_primary of vlun_id=0 succ."));
    // The APD pair: the timeout first, then the mode; a stored timeout stays when the mode fails.
    sent_.clear();
    // Mode 0 with timeout 20 sends two requests. The next call sends timeout 30 and then has mode
    // 3 refused, and the last has timeout 141 refused and so does not get as far as its mode.
    EXPECT_EQ(INTF_UIL_SetLUNAPDToPDL("CLI", "0", "20", &p), 1024u);
    EXPECT_EQ(INTF_UIL_SetLUNAPDToPDL("CLI", "3", "30", &p), 1030u);
    // The record names the refused mode 3, not the timeout that was stored just before it, and it
    // is filled although the call failed.
    EXPECT_EQ(Record(p), "100 0 0 3");
    EXPECT_EQ(INTF_UIL_SetLUNAPDToPDL("CLI", "1", "141", &p), 1030u);
    // One entry is taken from each request in the order sent, so the list proves both the order of
    // the pair and that the refused values 3 and 141 did not reach the driver.
    std::vector<std::string> sets;
    for (const auto *r : Sent(VXIOC_CMD_SET_USER_CFG)) sets.push_back(Items(*r).at(0));
    EXPECT_THAT(sets, ElementsAre("apd_to_pdl_timeout=20", "apd_to_pdl_mode=0", "apd_to_pdl_timeout=30"));
    // There is no rollback: the timeout from the half-failed call stays at 30, while the mode
    // keeps the 0 of the first call.
    EXPECT_EQ(Stored(100, "", "apd_to_pdl_timeout"), "30");
    EXPECT_EQ(Stored(100, "", "apd_to_pdl_mode"), "0");
    EXPECT_THAT(Logged("ERROR"), Contains("INTF_UIL_SetLUNAPDToPDL: Set request (apd_to_pdl_mode) handle failed."));
    EXPECT_THAT(Logged("ERROR"), Contains("INTF_UIL_SetLUNAPDToPDL: Set request (apd_to_pdl_timeout) handle failed."));
}

// The frame's steps for a member with a record: what is refused before the record, and what
// still leaves the record filled.
TEST_F(CfgSetterTest, FrameStepsAndTheRecordTheyLeave)
{
    // Each row is one call and what it leaves behind. The rows run from refusals that leave the
    // record alone, through a bad object key, to failures in the handler, where the record is
    // already written.
    struct Case {
        RecordSetter setter;
        const char *origin, *value, *objKey, *id;
        // Passes a null pointer in place of the record. Such a row has a null expected record too,
        // because there is nothing to compare.
        bool nullRecord;
        uint32_t result;
        // Three outcomes are possible: "7 0 77 old" when the call stops before the record, the
        // object and value when it gets further, even if it then fails, and "0 0 0 " when the id
        // is no valid 32-bit number, such as -2 or 4294967296.
        const char *record;
        const char *line;  // "level function: body"
    } cases[] = {
        {INTF_UIL_SetLbPolicy, nullptr, "min-task", "", "0", false, 1030, "7 0 77 old",
         "ERROR INTF_UIL_SetLbPolicy: Para pointer can't be null."},
        // No origin test in this member.
        {INTF_UIL_SetLUNTrespass, nullptr, "1", "", "0", false, 1024, "100 0 0 1",
         "INFO INTF_UIL_SetLUNTrespass: Set luntrespass of =0 succ."},
        {INTF_UIL_SetLbPolicy, "CLI", nullptr, "", "0", false, 1026, "7 0 77 old",
         "ERROR INTF_UIL_SetLbPolicy: Input parameter is NULL."},
        {INTF_UIL_SetLbPolicy, "CLI", "min-task", nullptr, "0", false, 1026, "7 0 77 old",
         "ERROR INTF_UIL_SetLbPolicy: Input parameter is NULL."},
        {INTF_UIL_SetLbPolicy, "CLI", "min-task", "", nullptr, false, 1026, "7 0 77 old",
         "ERROR INTF_UIL_SetLbPolicy: Input parameter is NULL."},
        {INTF_UIL_SetLbIOThreshold, "CLI", "5", "", "0", true, 1026, nullptr,
         "ERROR INTF_UIL_SetLbIOThreshold: Input parameter is NULL."},
        {INTF_UIL_SetLbPolicy, "CLI", "min-task", "lun_id", "3", false, 1030, "100 3 0 min-task",
         "ERROR INTF_UIL_SetLbPolicy: Object ID key(lun_id) invalid."},
        {INTF_UIL_SetLbPolicy, "CLI", "min-task", "array_id ", "3", false, 1030, "101 3 0 min-task",
         "ERROR INTF_UIL_SetLbPolicy: Object ID key(array_id ) invalid."},
        {INTF_UIL_SetLbPolicy, "CLI", "min-task", "vlun_id", "9", false, 1039, "102 9 0 min-task",
         "ERROR INTF_UIL_SetLbPolicy: Set request (loadbalancemode) handle failed."},
        {INTF_UIL_SetLbPolicy, "CLI", "fastest", "vlun_id", "0", false, 1030, "102 0 0 fastest",
         "ERROR INTF_UIL_SetLbPolicy: Set request (loadbalancemode) handle failed."},
        // A negative id reaches the handler and leaves a record of zeros.
        {INTF_UIL_SetIoHoldonTime, "CLI", "5", "array_id", "-2", false, 1030, "0 0 0 ",
         "ERROR INTF_UIL_SetIoHoldonTime: Set request (iosuspensiontime) handle failed."},
        {INTF_UIL_SetIoRetryTimeOut, "CLI", "5", "vlun_id", "4294967296", false, 1030, "0 0 0 ",
         "ERROR INTF_UIL_SetIoRetryTimeOut: Set request (io_timeout) handle failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this the lines of earlier rows would pile up and the exact match at the end of
        // the loop would fail from the second row on.
        ClearTraceLog();
        UIL_OPER_LOG_PARA_T p = Untouched();
        EXPECT_EQ(c.setter(c.origin, c.value, c.objKey, c.id, c.nullRecord ? nullptr : &p), c.result);
        if (c.record != nullptr) {
            EXPECT_EQ(Record(p), c.record);
        }
        std::vector<std::string> lines;
        // Errors and successes are gathered into one list, so a setter that logged a failure and
        // then a success as well would be caught. The inner brackets make a std::string first,
        // since two plain character pointers cannot be added.
        for (const char *level : {"ERROR", "INFO"})
            for (const std::string &l : Logged(level)) lines.push_back(level + (" " + l));
        // Exactly one line is expected for each call, whether it succeeds or fails.
        EXPECT_THAT(lines, ElementsAre(c.line));
    }
}

// Two of the setters look the vlun up before they store anything. A common vlun such as 0 gives
// 1063 and an id that is not in the topology gives 1039.
TEST_F(CfgSetterTest, TwinSiteItemsOnAVlunNeedATwinSitePair)
{
    UIL_OPER_LOG_PARA_T p = Untouched();
    EXPECT_EQ(INTF_UIL_SetTwSpliteSize("CLI", "2048", "vlun_id", "0", &p), 1063u);
    // The record is filled before the pair test refuses the vlun, so a refused attempt still says
    // what was asked for.
    EXPECT_EQ(Record(p), "102 0 0 2048");
    EXPECT_EQ(INTF_UIL_SetTwLBMode("CLI", "split-size", "vlun_id", "9", &p), 1039u);
    EXPECT_EQ(Record(p), "102 9 0 split-size");
    EXPECT_EQ(INTF_UIL_SetTwLBMode("CLI", "split-size", "vlun_id", "-1", &p), 1039u);
    // The record is not reset between these calls, so the zeros show that the setter overwrote the
    // "102 9 0 split-size" of the call before.
    EXPECT_EQ(Record(p), "0 0 0 ");
    // All three refusals came before any request went to the driver.
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
    EXPECT_THAT(Logged("ERROR"), ElementsAre("INTF_UIL_SetTwSpliteSize: Vlun 0 is not twinsite.",
                                             "INTF_UIL_SetTwLBMode: The VLUN whose ID is 9 does not exist.",
                                             "INTF_UIL_SetTwLBMode: The VLUN whose ID is -1 does not exist."));
    // An array is not tested, nor are the other TwinSite items.
    EXPECT_EQ(INTF_UIL_SetTwSpliteSize("CLI", "4096", "array_id", "1", &p), 1024u);
    EXPECT_EQ(Stored(101, kSn1, "tw_split_size"), "4096");
    // vlun 1 is a common vlun, yet this setter accepts it, unlike the two above.
    EXPECT_EQ(INTF_UIL_SetTwMode("CLI", "balance", "vlun_id", "1"), 1024u);
}

TEST_F(CfgSetterTest, CommonScopeSettersAndTheCatchAll)
{
    // A value of 64 digits is refused inside the setter. No request is sent, and the log holds the
    // errno condition as its single error instead of the usual line about a failed set.
    const std::string v64(64, '1');
    EXPECT_EQ(INTF_UIL_SetFaultPathCheckInterval("CLI", v64.c_str()), 1030u);
    EXPECT_THAT(Sent(VXIOC_CMD_SET_USER_CFG), IsEmpty());
    EXPECT_THAT(Logged("ERROR"),
                ElementsAre("INTF_UIL_SetFaultPathCheckInterval: Condition \"iErrno != EOK\" take place."));
    EXPECT_EQ(INTF_UIL_SetIdlePathCheckInterval("CLI", "0"), 1030u);  // the row admits 1 and up
    EXPECT_THAT(Logged("ERROR"),
                Contains("INTF_UIL_SetIdlePathCheckInterval: Set idlepath_check_interval of common failed."));
    // A missing value is told apart from a bad one: null gives 1026 here, whereas a value outside
    // the row's range gave 1030.
    EXPECT_EQ(INTF_UIL_SetIdlePathCheckInterval("CLI", nullptr), 1026u);
    EXPECT_EQ(INTF_UIL_SetReliabilityEnable("CLI", nullptr), 1026u);
    EXPECT_EQ(INTF_UIL_SetReliabilityEnable("CLI", "2"), 1030u);
    EXPECT_THAT(Logged("ERROR"),
                Contains("INTF_UIL_SetReliabilityEnable: Set request (reliabilityenable) handle failed."));

    // Every failure of the catch-all is 1030, also where the store says otherwise.
    EXPECT_EQ(INTF_UIL_SetConfigHandle("alarmenable", "", nullptr, ""), 1030u);
    EXPECT_EQ(INTF_UIL_SetConfigHandle("alarmenable", "lun", "1", ""), 1030u);
    EXPECT_EQ(INTF_UIL_SetConfigHandle("alarmenable", "", "", ""), 1030u);
    // The arguments are key, object key, value and id, so this names vlun 9, which does not exist.
    // The other setters return 1039 for it.
    EXPECT_EQ(INTF_UIL_SetConfigHandle("alarmenable", "vlun_id", "1", "9"), 1030u);
    // An empty object key selects the common scope, and the empty id is accepted along with it.
    EXPECT_EQ(INTF_UIL_SetConfigHandle("shortest_iopath_level", "", "port", ""), 1024u);
    EXPECT_EQ(Stored(100, "", "shortest_iopath_level"), "port");
    EXPECT_THAT(Logged("ERROR"), Contains("INTF_UIL_SetConfigHandle: Object ID key invalid."));
    EXPECT_THAT(Logged("ERROR"), Contains("INTF_UIL_SetConfigHandle: Set request (alarmenable) handle failed."));
}

}  // namespace
}  // namespace cfgtest
