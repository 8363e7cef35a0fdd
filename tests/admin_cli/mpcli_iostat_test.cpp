// "show iostat" on the screen: the words it takes and refuses, the tables of vluns and arrays with
// their totals and groups, the loop's passes and Ctrl-C at each point of the loops.
#include <gmock/gmock.h>

#include "mpcli_iostat_env.h"
#include "mpcli_iostat_print.h"
#include "mpcli_shell.h"

namespace mpclitest {
namespace {

// Runs "show iostat" command lines against a prepared sampler and compares the printed text, the
// result and the samples asked for; one test calls the table printer directly. An accepted command
// measures for one second and then once per interval, printing after each successful pass, until
// the run count drops or a sample is refused. The tests steer this through fixture state: the
// lists supply the paths, onSample_ acts inside a sample and refuseFrom_ makes samples fail.
// Samples are numbered by the size of calls_, so a test clears it between commands wherever its
// hook or refuseFrom_ depends on that number.
const std::string kIostatUsage = MPCLI_IOSTAT_USAGE;
const std::string kEq(85, '=');
// The title is centred in the 85 columns of the rule: 29 spaces, 26 characters of text and 30
// spaces.
const std::string kHead = kEq + "\n" + std::string(29, ' ') + "IO Performance Information" +
                          std::string(30, ' ') + "\n" + kEq + "\n" +
                          "                     IOPS                      KB/S                 response time(ms)\n"
                          "            Total   |Read    |Write   Total   |Read    |Write   Total   |Read    |Write\n";

// Gives the tests known ids without any paths, and a hook that ends a run after two samples. A
// test that needs another ending replaces onSample_.
class IostatTest : public IostatEnv {
 protected:
    void SetUp() override
    {
        // The base must come first: it assigns vlun-independent defaults to arrays_ and tpgs_,
        // which would otherwise overwrite the three arrays set below.
        IostatEnv::SetUp();
        // The vluns and arrays the commands name exist; their lists are what each test gives.
        for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 16383u}) vlunTypes_[id] = 37;
        arrays_ = {{0, {10}}, {1, {11}}, {2, {12}}};
        tpgs_ = {{0, 0}, {1, 0}, {2, 0}};
        // Ctrl-C during the first sample: the loop still runs its interval pass, then ends.
        onSample_ = [](size_t n) {
            // The comparison with 1 makes this work once per cleared calls_. A second command
            // without clearing starts at a higher number, and then nothing here stops its loop.
            if (n == 1) MPCLI_DecIostatRunCount();
        };
    }
};

TEST_F(IostatTest, WordsTakenAndRefused)
{
    const std::string archive =
        "archive_time specifies the performance data collection interval in seconds. The value must be "
        "5|60|120|300|1800|3600.\n";
    const std::string duration =
        "duration specifies the performance monitoring period in seconds. The value is in the range 60-259200.\n";
    // One command line with its expected outcome. An empty ids list marks a refusal, where the
    // text is compared and no sample may be taken; otherwise the sampler's arguments are compared
    // and the text is ignored.
    struct Case {
        std::string line;
        std::string out;  // compared only for refusals
        uint8_t result;
        // The ids are expected in the order typed, with repeats kept and empty items dropped:
        // "3,3" gives {3, 3} and "1,,2" gives {1, 2}.
        std::vector<uint32_t> ids = {};  // a run's ids, kind and passes
        // Vlun commands ask the sampler for kind 0, array commands for kind 1.
        uint32_t kind = 0;
        // The first pass lasts one second whatever the interval, so interval=60 gives {1, 60}.
        // With no interval named the second pass also lasts one second. Where interval is
        // repeated, the first value counts: "interval=1 interval=x" still gives {1, 1}.
        std::vector<uint32_t> seconds = {};
    } cases[] = {
        {"iostat", kIostatUsage, 0},
        {"iostat vlun_id=1 interval=1 type=all duration=60 archive_time=5 interval=2 duration=61 interval=3",
         kIostatUsage, 0},
        {"iostat vlun_id=1,2,3,4,5,6,7,8", "", 1, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {1, 1}},
        {"iostat vlun_id=1,2,3,4,5,6,7,8,9", "A maximum of 8 disk arrays or LUNs can be monitored at the same time.\n", 0},
        {"iostat vlun_id=", kIostatUsage, 0},
        {"iostat vlun_id", kIostatUsage, 0},
        {"iostat vlun_id=1,,2", "", 1, {1, 2}, 0, {1, 1}},
        {"iostat vlun_id=,1,2", "", 1, {1, 2}, 0, {1, 1}},
        {"iostat vlun_id=3,3", "", 1, {3, 3}, 0, {1, 1}},
        {"iostat vlun_id=16383", "", 1, {16383}, 0, {1, 1}},
        {"iostat vlun_id=16384", "Error: 16384 is out of range\n", 0},
        {"iostat vlun_id=000001", "Error: 000001 is out of range\n", 0},
        {"iostat vlun_id=+12", "", 1, {12}, 0, {1, 1}},
        {"iostat vlun_id=x", kIostatUsage, 0},
        {"iostat ===", "Error: Invalid option --- {===}!\n" + kUsage, 0},
        {"iostat lun_id=1", kIostatUsage, 0},
        {"iostat interval=5 vlun_id=1", kIostatUsage, 0},
        {"iostat array_id=1 type=all", kIostatUsage, 0},
        {"iostat array_id=2,1", "", 1, {2, 1}, 1, {1, 1}},
        {"iostat vlun_id=1 type=pe", "", 1, {1}, 0, {1, 1}},
        {"iostat vlun_id=1 type=x", kIostatUsage, 0},
        {"iostat vlun_id=1 type", kIostatUsage, 0},
        {"iostat vlun_id=1 interval=0", "The time interval cannot be 0.\n", 0},
        {"iostat vlun_id=1 interval=61", "The time interval cannot be longer than 60.\n", 0},
        {"iostat vlun_id=1 interval=60", "", 1, {1}, 0, {1, 60}},
        {"iostat vlun_id=1 interval=1 interval=x", "", 1, {1}, 0, {1, 1}},
        {"iostat vlun_id=1 interval=x", kIostatUsage, 0},
        {"iostat vlun_id=1 archive_time=600", "", 1, {1}, 0, {1, 1}},
        {"iostat vlun_id=1 archive_time=7", archive, 0},
        {"iostat vlun_id=1 archive_time=abc", archive, 0},
        {"iostat vlun_id=1 archive_time=", kIostatUsage, 0},
        {"iostat vlun_id=1 duration=60 duration=259200", "", 1, {1}, 0, {1, 1}},
        {"iostat vlun_id=1 duration=59", duration, 0},
        {"iostat vlun_id=1 duration=259201", duration, 0},
        {"iostat vlun_id=1 archive_time=5 duration=60 interval=4", "", 1, {1}, 0, {1, 4}},
        {"iostat vlun_id=1 file_name=", kIostatUsage, 0},
    };
    for (const Case &c : cases) {
        // Restarts the sample numbering, so that the fixture's hook sees a sample 1 again and ends
        // this run.
        calls_.clear();
        // The handler reports 0 or 1, so a leftover 9 shows that it did not set the result.
        uint8_t result = 9;
        const std::string out = Iostat(c.line, &result);
        EXPECT_EQ(result, c.result) << c.line;
        // Holds for refusals as well as runs: a count left above 0 would carry over into the next
        // command.
        EXPECT_EQ(MPCLI_GetIostatRunCount(), 0) << c.line;
        if (c.ids.empty()) {
            EXPECT_EQ(out, c.out) << c.line;
            EXPECT_TRUE(calls_.empty()) << c.line;
            continue;
        }
        std::vector<uint32_t> seconds;
        for (const SampleCall &s : calls_) {
            // Checked for every sample, so the interval pass must ask for the same ids as the
            // one-second pass.
            EXPECT_EQ(s.ids, c.ids) << c.line;
            EXPECT_EQ(s.kind, c.kind) << c.line;
            seconds.push_back(s.seconds);
        }
        EXPECT_EQ(seconds, c.seconds) << c.line;
    }
    // None of these commands names a report file, so the default report directory must not have
    // been created.
    EXPECT_FALSE(std::filesystem::exists(Under(MPCLI_PERF_DEFAULT_DIR)));
}

TEST_F(IostatTest, TheShowRowRunsTheCommand)
{
    // Here "show" is part of the words, unlike the lines given to Iostat(), because this goes
    // through the shell's own command lookup instead of calling the handler.
    Words w{"show", "iostat", "vlun_id=4"};
    const std::string out = Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 1); });
    // No node for the id: each of the two tables ends with its warning.
    EXPECT_EQ(out, "\nwarning: Can't find IO performance information by id 4!\n"
                   "\nwarning: Can't find IO performance information by id 4!\n");
}

// Ids the driver does not know: when it knows none of them nothing is measured and the command
// fails at once; when it knows some, every table warns of the others until Ctrl-C.
TEST_F(IostatTest, IdsTheDriverDoesNotKnow)
{
    const auto warn = [](uint32_t id) {
        return "\nwarning: Can't find IO performance information by id " + std::to_string(id) + "!\n";
    };
    // With 0 samples the warnings come from the check before measuring, one per id. With 2 samples
    // they come from the two tables, so two ids give four warnings. Array output adds an empty
    // line after each set of warnings.
    const struct {
        std::string line;
        uint8_t result;
        std::string out;
        size_t samples;
    } cases[] = {
        {"iostat vlun_id=99", 0, warn(99), 0},
        {"iostat vlun_id=98,99 type=all interval=5", 0, warn(98) + warn(99), 0},
        {"iostat array_id=99", 0, warn(99) + "\n", 0},
        {"iostat array_id=98,99", 0, warn(98) + warn(99) + "\n", 0},
        // Vlun 1 and array 1 exist but show no path either.
        {"iostat vlun_id=99,1", 1, warn(99) + warn(1) + warn(99) + warn(1), 2},
        {"iostat array_id=99,1", 1, warn(99) + warn(1) + "\n" + warn(99) + warn(1) + "\n", 2},
    };
    for (const auto &c : cases) {
        calls_.clear();
        uint8_t result = 9;
        EXPECT_EQ(Iostat(c.line, &result), c.out) << c.line;
        EXPECT_EQ(result, c.result) << c.line;
        EXPECT_EQ(calls_.size(), c.samples) << c.line;
        EXPECT_EQ(MPCLI_GetIostatRunCount(), 0) << c.line;
    }
}

TEST_F(IostatTest, VlunTableWithMemberDisksControllersAndSharedModules)
{
    // TwinSite vlun 1 over disks 10 (array SN-A) and 11 (SN-B); vlun 2 with a shared-module path.
    arrays_ = {{0, {10}}, {1, {11}}, {5, {20}}};
    // The rates are read and write IOPS, read and write KB/s, then read, write and total response
    // time. The columns on the screen run total, read, write instead. Path 5 has controller number
    // 0 like path 4, but its shared mark moves it under the shared modules.
    vlunList_ = {
        {1, 10, 0, 0, 1, {10, 30, 40, 120, 4, 8, 7}, 38, 0x1000000, 0, "SN-A"},
        {1, 10, 0, 1, 2, {0, 10, 0, 40, 0, 2, 2}, 38, 0x1000000, 0, "SN-A"},
        {1, 11, 1, 0, 3, {10, 0, 40, 0, 6, 0, 6}, 38, 0x1000000, 0, "SN-B"},
        {2, 20, 5, 0, 4, {5, 0, 20, 0, 3, 0, 3}},
        {2, 20, 5, 0, 5, {}, 37, 0, 1},
    };
    // Vlun 7 has no node in the list, so it gets the warning after the tables.
    const uint32_t ids[] = {1, 2, 7};
    UIL_LIST_HEAD_T list;
    UIL_ListInit(&list);
    for (const VlunPath &v : vlunList_) Append(&list, v);
    // The response times of vlun 1 are weighted by IOPS, not plain averages. Read: (4*10 + 6*10) /
    // 20 = 5. Write: (8*30 + 2*10) / 40 = 6.5, shown as 6. Total: (7*40 + 2*10 + 6*10) / 60 = 6.
    const std::string out = Output([&] { EXPECT_EQ(MPCLI_PrintVlunsIoPerfInfo(&list, ids, 3, 36), 1); });
    // This list was built by hand, so the test has to release its nodes itself, after the printer
    // has finished with them.
    INTF_UIL_EnumeratePathPerfEnd(&list);
    EXPECT_EQ(out, kHead +
                       "VLUN 1      60      |20      |40      240     |80      |160     6       |5       |6        \n"
                       "Lun  Array SN-A\n"
                       "Controller 0A\n"
                       "Path 1     :40      |10      |30      160     |40      |120     7       |4       |8        \n"
                       "Controller 0B\n"
                       "Path 2     :10      |0       |10      40      |0       |40      2       |0       |2        \n"
                       "Lun  Array SN-B\n"
                       "Controller 0A\n"
                       "Path 3     :10      |10      |0       40      |40      |0       6       |6       |0        \n" +
                       kEq + "\n"
                       "VLUN 2      5       |5       |0       20      |20      |0       3       |3       |0        \n"
                       "Controller 0\n"
                       "Path 4     :5       |5       |0       20      |20      |0       3       |3       |0        \n"
                       "Shared Interface Modules\n"
                       "Path 5     :0       |0       |0       0       |0       |0       0       |0       |0        \n"
                       "\nwarning: Can't find IO performance information by id 7!\n");
}

TEST_F(IostatTest, FilterHidesOtherTypesWithAWarningEach)
{
    vlunTypes_ = {{1, 37}};
    vlunList_ = {{1, 10, 0, 0, 1, {}}, {1, 10, 0, 0, 2, {}}};
    uint8_t result = 0;
    std::string out = Iostat("iostat vlun_id=1 type=twinsite", &result);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("IO Performance")));
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("Path")));
    size_t warnings = 0;
    // Moving one character past each hit lets the search find the next one instead of the same one
    // again.
    for (size_t at = 0; (at = out.find("warning: The type of VLUN 1 ", at)) != std::string::npos; ++at) ++warnings;
    // Two tables with one warning each. The vlun has two paths, so a warning per path would have
    // given four.
    EXPECT_EQ(warnings, 2u) << out;
    // A node whose vlun id lies past the mark table is shown but not marked.
    vlunList_ = {{20000, 11, 0, 0, 3, {}}};
    // The second command needs the fixture's hook to see sample 1 again.
    calls_.clear();
    out = Iostat("iostat vlun_id=1 type=all", &result);
    EXPECT_EQ(result, 1);
    EXPECT_THAT(out, ::testing::HasSubstr("VLUN 20000"));
    EXPECT_THAT(out, ::testing::HasSubstr("warning: Can't find IO performance information by id 1!"));
}

TEST_F(IostatTest, ArrayNamedTwiceCountsEachPathOnce)
{
    // Each path appears twice, as for an array named twice. Both copies are printed as rows, but
    // the array line adds each path once: 10 + 30 + 10 = 50 IOPS, not 100.
    phyList_ = {{0, 0, 1, {10, 30, 40, 120, 4, 8, 7}},
                {0, 0, 1, {10, 30, 40, 120, 4, 8, 7}},
                {0, 1, 2, {0, 10, 0, 40, 0, 2, 2}},
                {0, 1, 2, {0, 10, 0, 40, 0, 2, 2}}};
    const std::string p1 = "Phypath 1  :40      |10      |30      160     |40      |120     7       |4       |8        \n";
    const std::string p2 = "Phypath 2  :10      |0       |10      40      |0       |40      2       |0       |2        \n";
    // Acts on every sample regardless of its number, so the second command below ends too although
    // calls_ is not cleared.
    onSample_ = [](size_t) { MPCLI_DecIostatRunCount(); };
    uint8_t result = 0;
    // Array 3 is not among the fixture's arrays. The command still runs because array 0 is known,
    // and each table warns of 3.
    const std::string out = Iostat("iostat array_id=0,0,3", &result);
    EXPECT_EQ(result, 1);
    const std::string table = kHead +
                              "Array 0     50      |10      |40      200     |40      |160     6       |4       |6        \n"
                              "Controller 0\n" + p1 + p1 + "Controller 1\n" + p2 + p2 +
                              "\nwarning: Can't find IO performance information by id 3!\n\n";
    EXPECT_EQ(out, table + table);
    // Array 2 exists but now has no paths, so only the warnings are left, without a table head.
    phyList_.clear();
    EXPECT_EQ(Iostat("iostat array_id=2", &result),
              "\nwarning: Can't find IO performance information by id 2!\n\n"
              "\nwarning: Can't find IO performance information by id 2!\n\n");
}

TEST_F(IostatTest, PassesUntilCtrlCOrAFailedPass)
{
    uint8_t result = 0;
    onSample_ = [](size_t n) {
        // Sample 4 is already an interval pass, so no further pass follows: the lengths are 1, 3,
        // 3 and 3 seconds.
        if (n == 4) MPCLI_DecIostatRunCount();
    };
    (void)Iostat("iostat vlun_id=1 interval=3", &result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_EQ(calls_[0].seconds, 1u);
    EXPECT_EQ(calls_[3].seconds, 3u);
    calls_.clear();
    // With no hook left, the refused third sample is the only thing that ends this run.
    onSample_ = nullptr;
    refuseFrom_ = 3;
    // Two passes succeed and warn once each; the refused third one prints nothing and turns the
    // result to 0.
    EXPECT_EQ(Iostat("iostat vlun_id=1", &result), "\nwarning: Can't find IO performance information by id 1!\n"
                                                  "\nwarning: Can't find IO performance information by id 1!\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls_.size(), 3u);
    EXPECT_EQ(MPCLI_GetIostatRunCount(), 0);
}

// The shell's real handler, raised inside the loop at each point: the loop ends after its pass
// and the counter never goes below 0.
TEST_F(IostatTest, SigintAtEachPointOfTheScreenLoop)
{
    // Must live until the end of the test, since its destructor puts the previous SIGINT handler
    // back.
    ShellSigint sigint;
    // The last row lets the signal and the refusal fall in the same sample: the failure decides
    // the result, which is 0.
    const struct {
        size_t at, refuseFrom;
        uint8_t result;
        size_t samples;
    } cases[] = {
        {1, 0, 1, 2},  // during the one-second pass: the interval pass still runs
        {2, 0, 1, 2},  // during the first interval pass
        {5, 0, 1, 5},  // during a later pass
        {3, 3, 0, 3},  // during a pass that fails
    };
    for (const auto &c : cases) {
        calls_.clear();
        refuseFrom_ = c.refuseFrom;
        const size_t at = c.at;
        onSample_ = [at](size_t n) {
            // The signal is raised from within the sampler, while the run count is above 0, which
            // Interrupt() checks before raising it.
            if (n == at) ShellSigint::Interrupt();
        };
        uint8_t result = 9;
        (void)Iostat("iostat vlun_id=1", &result);
        EXPECT_EQ(result, c.result) << c.at;
        EXPECT_EQ(calls_.size(), c.samples) << c.at;
        EXPECT_EQ(MPCLI_GetIostatRunCount(), 0) << c.at;
    }
}

}  // namespace
}  // namespace mpclitest
