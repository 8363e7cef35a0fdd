// The dispatcher: table search, refusals and their messages, the root rule at every level, the
// word checks of a whole command, the verbs' sub-command words and the set key rule.
#include <gmock/gmock.h>

#include <set>
#include <string>
#include <vector>

#include "mpcli_dispatch.h"
#include "mpcli_test_env.h"
#include "mpcli_usage.h"
#include "mpcli_usage_text.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::Words;

using mpclitest::kUsage;

// Which recording row ran, with what words.
struct Call {
    // The template number of the Record function that ran, as text. It equals the row's position
    // in kTable.
    std::string row;
    std::vector<std::string> words;
};
// The table rows are plain function pointers and can carry no state of their own, so the calls are
// recorded in a global that has to be cleared between tests.
std::vector<Call> g_calls;

// One recording command for each N. Number 2 sits in the second "alpha" row and returns 0 where
// the others return 1, so running it in place of the first "alpha" would also show in the result.
template <int N>
uint8_t Record(uint32_t argc, char **argv)
{
    Call c{std::to_string(N), {}};
    // The words are copied because argv belongs to a Words object that Exec takes by value and
    // that is gone when the test looks at g_calls.
    for (uint32_t i = 0; i < argc; ++i) c.words.push_back(argv[i]);
    g_calls.push_back(c);
    return N == 2 ? 0 : 1;
}

// "alpha" appears twice to test that the first row wins, and "locked" is the one row that is not
// allowed. "show" and "vlun" are the names a user of group 0 may run without being user 0.
const MPCLI_OPTION_T kTable[] = {
    {"alpha", "", Record<0>, 1},  {"beta", "", Record<1>, 1},  {"alpha", "", Record<2>, 1},
    {"locked", "", Record<3>, 0}, {"show", "", Record<4>, 1},  {"vlun", "", Record<5>, 1},
};

// Fixture that runs the dispatcher on kTable and keeps what it did apart in three places: the
// result is returned, the printed text goes to out, and the calls made are in g_calls.
class MpcliDispatch : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        g_calls.clear();
    }
    uint8_t Exec(const std::string &keyword, Words w, std::string *out)
    {
        // The 6 is the number of rows in kTable and must change together with it.
        uint8_t r = 0;
        *out = Output([&] { r = MPCLI_ExecuteParameter(keyword.c_str(), w.argc(), w.argv(), 6, kTable); });
        return r;
    }
};

TEST_F(MpcliDispatch, FirstExactRowRunsWithTheWordsAsGiven)
{
    std::string out;
    EXPECT_EQ(Exec("alpha", {"alpha", "x=1", "y"}, &out), 1);
    EXPECT_EQ(out, "");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].row, "0");
    // The command gets the whole line, its own keyword included, and "x=1" is not split.
    EXPECT_THAT(g_calls[0].words, ::testing::ElementsAre("alpha", "x=1", "y"));

    struct Case {
        std::string keyword;
        std::string message;
    } refused[] = {
        {"Alpha", MPCLI_MSG_NOT_SUPPORTED}, {"alph", MPCLI_MSG_NOT_SUPPORTED},
        {"", MPCLI_MSG_NOT_SUPPORTED},      {"locked", MPCLI_MSG_ROW_NOT_ALLOWED},
    };
    // The lookup takes neither another case, nor a shortened word, nor an empty one. "locked" is
    // found but refused, which has a message of its own. The usage summary follows each of these
    // refusals.
    for (const Case &c : refused) {
        EXPECT_EQ(Exec(c.keyword, {c.keyword}, &out), 0) << c.keyword;
        EXPECT_EQ(out, c.message + kUsage) << c.keyword;
    }
    // Still the single call from the first lookup: none of the refused words ran a row.
    EXPECT_EQ(g_calls.size(), 1u);

    // A count of 1 with null words is reported as missing input, while a null keyword returns 0
    // and prints nothing.
    out = Output([] { EXPECT_EQ(MPCLI_ExecuteParameter("alpha", 1, nullptr, 6, kTable), 0); });
    EXPECT_EQ(out, MPCLI_MSG_NEED_MORE + kUsage);
    out = Output([] { EXPECT_EQ(MPCLI_ExecuteParameter(nullptr, 0, nullptr, 6, kTable), 0); });
    EXPECT_EQ(out, "");
}

// User 0 may run a row whatever the group. Group 0 alone is enough for "show" and "vlun" but not
// for "beta", and a user with neither id 0 cannot even run "show".
TEST_F(MpcliDispatch, RootRuleByUserAndGroup)
{
    struct Case {
        uid_t (*uid)(void);
        gid_t (*gid)(void);
        std::string row;
        bool runs;
    } cases[] = {
        {mpclitest::Uid0, mpclitest::Gid100, "beta", true},
        {mpclitest::Uid1000, mpclitest::Gid0, "show", true},
        {mpclitest::Uid1000, mpclitest::Gid0, "vlun", true},
        {mpclitest::Uid1000, mpclitest::Gid0, "beta", false},
        {mpclitest::Uid1000, mpclitest::Gid100, "show", false},
    };
    for (const Case &c : cases) {
        AsUser(c.uid, c.gid);
        g_calls.clear();
        std::string out;
        EXPECT_EQ(Exec(c.row, {c.row}, &out), c.runs ? 1 : 0) << c.row;
        // This refusal prints its message alone, without the usage summary that follows an unknown
        // word.
        EXPECT_EQ(out, c.runs ? "" : MPCLI_MSG_RUN_AS_ROOT) << c.row;
        EXPECT_EQ(g_calls.size(), c.runs ? 1u : 0u) << c.row;
    }
}

// User 1000 in group 0 gets past the first word "show", and the rule is then applied again to the
// next word: "array", "vlun" and "path" go on to their own checks, while "iostat" is refused.
// Asking for help on "show iostat" is allowed all the same.
TEST_F(MpcliDispatch, RootRuleAppliesAtEveryLevel)
{
    AsUser(mpclitest::Uid1000, mpclitest::Gid0);
    struct Case {
        std::vector<std::string> words;
        std::string expect;  // the start of the output
    } cases[] = {
        {{"show", "iostat"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"show", "vxconfig"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"show", "event"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"set", "workingmode=1"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"del", "vlun", "id=0"}, MPCLI_MSG_RUN_AS_ROOT},
        // The inventory views run as for root (here up to their word checks).
        {{"show", "array", "id="}, "Error: Invalid input!\nUsage:\n    -- show array"},
        {{"show", "vlun", "foo=1"}, "Error: Invalid input!\nUsage:\n            -- show vlun"},
        {{"show", "path", "foo=1"}, "Error: Invalid input!\nUsage:\n   -- show path"},
        {{"?"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"help", "set"}, MPCLI_MSG_RUN_AS_ROOT},
        {{"help", "show", "iostat"}, MPCLI_USAGE_E10},
        {{"show", "version", "Verbose"}, "Error: Invalid input!\nUsage:\n"},
        {{"help"}, kUsage},
    };
    for (const Case &c : cases) {
        Words w(c.words);
        const std::string out = Output([&] { MPCLI_NewCmd(w.argc(), w.argv()); });
        // Only the start is compared, because a command that runs prints more than the row quotes.
        EXPECT_EQ(out.substr(0, c.expect.size()), c.expect) << c.words[0] << " " << c.words.size();
        // A root refusal must be the whole output. Text behind it would mean that the command went
        // on after being refused.
        if (c.expect == MPCLI_MSG_RUN_AS_ROOT) {
            EXPECT_EQ(out, c.expect);
        }
    }
}

TEST_F(MpcliDispatch, WordChecksOfACommand)
{
    // A plain word may have 63 characters, and 64 are refused. Words that begin with "file_name="
    // may be longer: the prefix has 10 characters, so 54, 244, 245 and 246 more make 64, 254, 255
    // and 256.
    const std::string w63(63, 'a'), w64(64, 'a');
    const std::string file64 = "file_name=" + std::string(54, 'f');
    const std::string file254 = "file_name=" + std::string(244, 'f');
    const std::string file255 = "file_name=" + std::string(245, 'f');
    const std::string file256 = "file_name=" + std::string(246, 'f');
    struct Case {
        std::vector<std::string> words;
        std::string message;  // "" when the command reaches the top table
    } cases[] = {
        {{"nosuch", "2", "3", "4", "5", "6", "7", "8"}, ""},
        {{"nosuch", "2", "3", "4", "5", "6", "7", "8", "9"}, MPCLI_MSG_NOT_ALLOWED_INPUT},
        {{"nosuch", w63}, ""},
        {{"nosuch", w64}, MPCLI_MSG_NOT_ALLOWED_INPUT},
        {{"nosuch", file64}, ""},
        {{"nosuch", file254}, ""},
        {{"nosuch", file256}, MPCLI_MSG_NOT_ALLOWED_INPUT},
    };
    // "nosuch" is in no table, so a line that passes the word checks ends in the "not supported"
    // message. That is what an empty message stands for. Eight words pass and nine do not.
    for (const Case &c : cases) {
        Words w(c.words);
        const std::string out = Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 0); });
        EXPECT_EQ(out, (c.message.empty() ? MPCLI_MSG_NOT_SUPPORTED : c.message) + kUsage)
            << c.words.size() << " " << c.words.back().size();
    }
    // A word of 255 characters cannot be joined behind its blank: nothing is said.
    Words w{"nosuch", file255};
    EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 0); }), "");
    // With a count of zero the null argv is not an error of its own: the answer is the one for
    // missing input.
    EXPECT_EQ(Output([] { EXPECT_EQ(MPCLI_NewCmd(0, nullptr), 0); }), MPCLI_MSG_NEED_MORE + kUsage);
}

TEST_F(MpcliDispatch, VerbsNeedASubCommandAndCopyItForTheLookup)
{
    // These verbs do nothing by themselves, so each reports missing input when it stands alone.
    // "genprkey", "help" and "?" are not in the list.
    for (const char *verb : {"show", "set", "start", "clear", "add", "del", "check", "stop", "restore"}) {
        Words w{verb};
        EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 0); }),
                  MPCLI_MSG_NEED_MORE + kUsage)
            << verb;
    }
    // A sub-command word of 65 characters does not fit the lookup copy: 0 without a message.
    const std::string longSub = "file_name=" + std::string(55, 'x');
    // The "file_name=" prefix is needed to get a word this long past the check for 63 characters,
    // so that it reaches the verb at all.
    for (const char *verb : {"start", "add", "del", "check", "stop"}) {
        Words w{verb, longSub};
        EXPECT_EQ(Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 0); }), "") << verb;
        // One character less fits the copy, so the lookup takes place and reports an unknown
        // sub-command. Together the two words mark the limit at 64.
        Words shorter{verb, longSub.substr(0, 64)};
        EXPECT_EQ(Output([&] { MPCLI_NewCmd(shorter.argc(), shorter.argv()); }),
                  MPCLI_MSG_NOT_SUPPORTED + kUsage)
            << verb;
    }
}

TEST_F(MpcliDispatch, SetWordsFindTheirRowByKey)
{
    // The reached rows refuse every word below with their own usage.
    const std::string working =
        "Error: Invalid input!\nUsage:\n    -- set workingmode={0|1} "
        "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
    const std::string twinsite = std::string("Error: Invalid input!\n Usage:\n    -- ") + MPCLI_USAGE_E64 +
                                 MPCLI_USAGE_E65 + "\n    -- " + MPCLI_USAGE_E69 + "\n    -- " + MPCLI_USAGE_E66;
    const std::string remote = "Error: Invalid input!\nUsage:\n    -- set remote_controller array_id=<ID> "
                               "tpg_id=<ID1,ID2,...> [local|remote]\n";
    const std::string normal = "Error: Invalid input!\nUsage:\n           -- set phypathnormal path_id=<ID>\n";
    const std::string refused = MPCLI_MSG_NOT_SUPPORTED + kUsage;
    struct Case {
        std::string word;
        std::string out;
    } cases[] = {
        {"workingmode=2", working},     {"workingmode", working},    {"twinsite", twinsite},
        {"remote_controller", remote},  {"phypathnormal", normal},   {"twinsite=1", refused},
        {"remote_controller=1", refused}, {"phypathnormal=2", refused}, {"default", refused},
        {"=workingmode", working},      {"Workingmode=1", refused},  {"nosuch=1", refused},
    };
    // The row is found by the key, the text before "=": "workingmode=2" and "workingmode" reach
    // the same row, and a leading "=" is passed over. The three keys without a value are refused
    // when one is given, so "twinsite=1" never reaches the row that "twinsite" does.
    for (const Case &c : cases) {
        Words w{"set", c.word};
        const std::string out = Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), 0); });
        EXPECT_EQ(out, c.out) << c.word;
    }
}

// The check looks only at keys that must stand without a value. Other keys, such as "workingmode",
// pass with one, and so does an empty key with an empty word. The key "remote" is refused a value
// too, although the list holds the longer "remote_controller".
TEST_F(MpcliDispatch, NoValueCheck)
{
    struct Case {
        const char *key;
        const char *word;
        bool ok;
    } cases[] = {
        {"twinsite", "twinsite", true},   {"twinsite", "twinsite=1", false},
        {"remote", "remote", true},       {"remote", "remote=x", false},
        {"workingmode", "workingmode=1", true}, {"", "", true},
    };
    for (const Case &c : cases) EXPECT_EQ(MPCLI_CheckTypeInvlaid(c.key, c.word), c.ok) << c.word;
    EXPECT_FALSE(MPCLI_CheckTypeInvlaid(nullptr, "x"));
    // Only the null word is tested for its message; it is treated as missing input and brings the
    // usage summary with it.
    EXPECT_EQ(Output([] { EXPECT_FALSE(MPCLI_CheckTypeInvlaid("x", nullptr)); }),
              MPCLI_MSG_NEED_MORE + kUsage);
}

// Every row of every table in its order; the rows whose commands come later still run the one
// stand-in, and this list says which.
TEST(MpcliTables, RowsInOrderAndTheRowsStillToCome)
{
    // One table of the program with the keywords it must hold, in order. A row that is added,
    // removed or moved has to be changed here as well.
    struct Table {
        const char *verb;
        const MPCLI_OPTION_T *rows;
        uint32_t count;
        std::vector<std::string> keywords;
    } tables[] = {
        {"top", g_mpcliTopOption, MPCLI_TOP_ROWS,
         {"help", "?", "show", "set", "start", "clear", "add", "del", "genprkey", "check", "stop",
          "restore"}},
        {"show", g_mpcliShowOption, MPCLI_SHOW_ROWS,
         {"version", "array", "path", "vlun", "iostat", "supportarraylist", "vxconfig", "event",
          "alarmenable", "path_reliability_enable", "workerstate", "io_count", "io_latency",
          "io_latency_threshold", "shortest_iopath"}},
        {"set", g_mpcliSetOption, MPCLI_SET_ROWS,
         {"phypathnormal", "workingmode", "loadbalancemode", "luntrespass", "failbackdelaytime",
          "pathstate", "tpgstate", "iosuspensiontime", "ioretry", "lb_io_threshold",
          "max_io_retry_timeout", "hld_time", "hld_threshold", "hld_recovery_time",
          "io_latency_threshold", "faulty_path_check_interval", "idle_path_check_interval",
          "tod_time", "tod_threshold", "tod_recovery_time", "frequent_tod_time",
          "frequent_tod_threshold", "frequent_tod_recovery_time", "ied_time", "ied_min_io",
          "ied_threshold", "ied_recovery_time", "ifd_time", "ifd_threshold", "ifd_recovery_time",
          "sdd_threshold", "sdd_recovery_time", "remote_controller", "stop_iosuspension",
          "twinsite", "alarmenable", "path_reliability_enable", "performance_record",
          "obsolete_path_clear_delaytime", "shortest_iopath"}},
        {"start", g_mpcliStartOption, MPCLI_START_ROWS,
         {"pathcheck", "iosuspension", "diskdriverupdate", "rebalancelun", "migration"}},
        {"clear", g_mpcliClearOption, MPCLI_CLEAR_ROWS,
         {"obsolete_path", "path_statistic", "vxconfig", "io_count"}},
        {"add", g_mpcliAddOption, MPCLI_ADD_ROWS, {"supportarraylist"}},
        {"del", g_mpcliDelOption, MPCLI_DEL_ROWS, {"supportarraylist", "vlun"}},
        {"check", g_mpcliCheckOption, MPCLI_CHECK_ROWS, {"status"}},
        {"stop", g_mpcliStopOption, MPCLI_STOP_ROWS, {"iosuspension"}},
        {"restore", g_mpcliRestoreOption, MPCLI_RESTORE_ROWS, {"vlun"}},
        {"help", g_mpcliHelpOption, MPCLI_HELP_ROWS,
         {"help", "?", "quit", "show", "set", "start", "clear", "add", "del", "check", "genprkey",
          "stop", "restore"}},
    };
    // The rows built so far; every other row of a verb's table runs the stand-in.
    const std::set<std::string> built = {"top help", "top ?", "top show", "top set", "top start",
                                         "top clear", "top add", "top del", "top check",
                                         "top stop", "top restore", "show version",
                                         "show array", "show path", "show vlun",
                                         "top genprkey", "set workingmode", "set loadbalancemode",
                                         "set luntrespass", "set failbackdelaytime",
                                         "set iosuspensiontime", "set ioretry", "set lb_io_threshold",
                                         "set max_io_retry_timeout", "set faulty_path_check_interval",
                                         "set idle_path_check_interval", "set stop_iosuspension",
                                         "set alarmenable", "set path_reliability_enable",
                                         "set performance_record", "set obsolete_path_clear_delaytime",
                                         "set shortest_iopath", "start iosuspension",
                                         "start diskdriverupdate", "clear vxconfig", "stop iosuspension",
                                         "start rebalancelun", "restore vlun", "del vlun",
                                         "start migration", "start pathcheck", "clear obsolete_path",
                                         "add supportarraylist", "del supportarraylist",
                                         "show supportarraylist",
                                         "show vxconfig", "show event", "show alarmenable",
                                         "show path_reliability_enable", "show workerstate",
                                         "show shortest_iopath",
                                         "set phypathnormal", "set pathstate", "set tpgstate",
                                         "set hld_time", "set hld_threshold", "set hld_recovery_time",
                                         "set tod_time", "set tod_threshold", "set tod_recovery_time",
                                         "set frequent_tod_time", "set frequent_tod_threshold",
                                         "set frequent_tod_recovery_time", "set ied_time",
                                         "set ied_min_io", "set ied_threshold", "set ied_recovery_time",
                                         "set ifd_time", "set ifd_threshold", "set ifd_recovery_time",
                                         "set sdd_threshold", "set sdd_recovery_time",
                                         "set remote_controller", "set twinsite", "check status",
                                         "show iostat", "show io_count", "show io_latency",
                                         "show io_latency_threshold", "set io_latency_threshold",
                                         "clear path_statistic", "clear io_count"};
    for (const Table &t : tables) {
        // This stops the test at once, since the loop below uses the table's row count to index
        // keywords and would run past its end if the two differed.
        ASSERT_EQ(t.count, t.keywords.size()) << t.verb;
        for (uint32_t i = 0; i < t.count; ++i) {
            const MPCLI_OPTION_T &row = t.rows[i];
            const std::string name = std::string(t.verb) + " " + row.pcKeyword;
            EXPECT_EQ(row.pcKeyword, t.keywords[i]) << t.verb << " row " << i;
            EXPECT_EQ(row.ucAllowed, 1) << name;
            ASSERT_NE(row.pcHelp, nullptr) << name;
            // The rows of the help table name topics, not commands that carry out work, so names
            // such as "help show" do not appear in built.
            if (std::string(t.verb) == "help") continue;
            // A new command needs its "verb keyword" entry in built as well as its place in the
            // keyword list above, or it fails here.
            EXPECT_TRUE(built.count(name)) << name;
        }
    }
    // The list has no count beside it; the null after the third entry marks its end and must stay
    // last when a key is added.
    EXPECT_STREQ(g_mpcliSetNoValueOption[0], "remote_controller");
    EXPECT_STREQ(g_mpcliSetNoValueOption[1], "phypathnormal");
    EXPECT_STREQ(g_mpcliSetNoValueOption[2], "twinsite");
    EXPECT_EQ(g_mpcliSetNoValueOption[3], nullptr);
}

}  // namespace
