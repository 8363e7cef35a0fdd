// Path degradation threshold commands: each of the eighteen rows at its bounds, its short and long
// usage errors, the common item it stores, its operation-log line, and a failing store.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "mpcli_config_env.h"
#include "mpcli_usage_text.h"

namespace mpclitest {
namespace {

// Runs the degradation "set" commands from a table that pairs each keyword with its stored item,
// bounds, usage text and log entry. The table drives the tests of accepted bounds, refused words
// and overlong values, so a new row is covered by all three. Most commands go through Run, which
// gives back standard output, standard error and the result; overlong values go straight to the
// handler. After a command the tests look beyond its message, at the stored item, the
// configuration file and the operation log. The last two tests make storing fail and check what is
// reported and what stays unchanged.
constexpr const char *kOk = "Succeeded in executing the command.\n";
// Must stay above kRows: both are built at run time in order of definition, and the rows copy this
// text while they are being built.
const std::string kHead = "Error: Invalid input!\nUsage:\n";

// The typed keyword and the stored item's name are kept apart because they can differ:
// tod_recovery_time is stored as tod_recover_time, and frequent_tod_time as ftod_time.
struct DegradeRow {
    const char *keyword;
    const char *key;
    const char *placeholder;
    const char *event;
    const char *english;  // the event's description with "%s" for the value
    // Kept as text because they are pasted into command lines and compared with stored values;
    // Plus does the arithmetic when a neighbouring number is needed.
    const char *low, *high;  // the item's bounds
    std::string longUsage;
};

std::string Long(const char *help) { return kHead + help; }

const DegradeRow kRows[] = {
    {"tod_time", "tod_time", "time", "53415128", "Set io timeout degrade time %s s", "60", "2592000",
     Long(MPCLI_USAGE_E44)},
    {"tod_threshold", "tod_threshold", "number", "53415129", "Set io timeout degrade threshold %s times",
     "0", "65535", Long(MPCLI_USAGE_E45)},
    {"tod_recovery_time", "tod_recover_time", "time", "5341512a",
     "Set io timeout degrade recovery time %s s", "1800", "2592000", Long(MPCLI_USAGE_E46)},
    {"frequent_tod_time", "ftod_time", "time", "53415176", "Set io frequent timeout degrade time %s s",
     "86400", "2592000", Long(MPCLI_USAGE_E47)},
    {"frequent_tod_threshold", "ftod_threshold", "number", "53415177",
     "Set io frequent timeout degrade threshold %s times", "0", "65535", Long(MPCLI_USAGE_E48)},
    {"frequent_tod_recovery_time", "ftod_recover_time", "time", "53415178",
     "Set io frequent timeout degrade recovery time %s s", "1800", "2592000", Long(MPCLI_USAGE_E49)},
    {"ied_time", "ied_time", "time", "5341512b", "Set io intermittent error degrade time %s s", "60",
     "2592000", Long(MPCLI_USAGE_E50)},
    {"ied_min_io", "ied_min_io", "number", "5341512c", "Set io intermittent error degrade min io count %s",
     "5000", "65535", Long(MPCLI_USAGE_E51)},
    {"ied_threshold", "ied_threshold", "ratio", "5341512d", "Set io intermittent error degrade threshold %s",
     "0", "100", Long(MPCLI_USAGE_E52)},
    {"ied_recovery_time", "ied_recover_time", "time", "5341512e",
     "Set io intermittent error degrade recovery time %s s", "1800", "2592000", Long(MPCLI_USAGE_E53)},
    {"ifd_time", "ifd_time", "time", "5341512f", "Set io intermittent fault degrade time %s s", "60",
     "2592000", Long(MPCLI_USAGE_E54)},
    {"ifd_threshold", "ifd_threshold", "number", "53415130",
     "Set io intermittent fault degrade threshold %s times", "0", "65535", Long(MPCLI_USAGE_E55)},
    {"ifd_recovery_time", "ifd_recover_time", "time", "53415131",
     "Set io intermittent fault degrade recovery time %s s", "60", "2592000", Long(MPCLI_USAGE_E56)},
    {"hld_time", "hld_time", "time", "53415134", "Set high latency degraded time %s s", "60", "18000",
     Long(MPCLI_USAGE_E57)},
    {"hld_threshold", "hld_threshold", "time", "53415135", "Set high latency degraded threshold %s ms", "0",
     "65535", Long(MPCLI_USAGE_E58)},
    {"hld_recovery_time", "hld_recover_time", "time", "53415136",
     "Set high latency degraded recovery time %s s", "60", "2592000", Long(MPCLI_USAGE_E59)},
    {"sdd_threshold", "sdd_threshold", "time", "53415160",
     "Set I/O sensitive delayed degrade threshold time %s ms", "0", "60000",
     kHead + "set sdd_threshold=<time>               --  set sensitive delayed degraded threshold.\n"
             "                                       --  time is in the range 0~60000, unit is ms.\n"
             "                                       --  Default is 0.\n"},
    {"sdd_recovery_time", "sdd_recover_time", "time", "53415161",
     "Set I/O sensitive delayed degrade recovery time %s s", "1", "2592000",
     kHead + "set sdd_recovery_time=<time>           --  set sensitive delayed degraded recovery time.\n"
             "                                       --  time is in the range 1~2592000, unit is s.\n"
             "                                       --  Default is 120.\n"},
};

// Gives the number just outside a bound as text: "2592000" and 1 make "2592001", "60" and -1 make
// "59".
std::string Plus(const char *n, int d) { return std::to_string(std::stoll(n) + d); }

// The description must contain "%s"; without it find returns npos and replace throws
// std::out_of_range. For example, "Set io timeout degrade time %s s" with 60 becomes "Set io
// timeout degrade time 60 s".
std::string Described(const char *english, const std::string &value)
{
    std::string s = english;
    return s.replace(s.find("%s"), 2, value);
}

class SetDegradeTest : public ConfigCmdEnv {};

TEST_F(SetDegradeTest, BoundsAreStoredAndLogged)
{
    for (const DegradeRow &r : kRows) {
        for (const std::string &value : {std::string(r.low), std::string(r.high)}) {
            const std::string line = std::string("set ") + r.keyword + "=" + value;
            SCOPED_TRACE(line);
            // The log is removed before every run, because the check below expects exactly one
            // line in it.
            std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
            const Ran ran = Run(line);
            EXPECT_EQ(ran.out, kOk);
            EXPECT_EQ(ran.result, 1);
            // For the first row at its low bound the whole line is "53415128 1 set tod_time=60 |
            // Set io timeout degrade time 60 s": event, result, command as typed, description.
            EXPECT_THAT(OperLines(), ::testing::ElementsAre(std::string(r.event) + " 1 " + line + " | " +
                                                            Described(r.english, value)));
            EXPECT_EQ(Stored(100, "", r.key), value);
            // Looks for the value in the file's own text as well. Including the start of the
            // closing tag keeps a longer number from matching, such as 600 when 60 is wanted.
            EXPECT_NE(ReadCfg().find(std::string("<") + r.key + ">" + value + "</"), std::string::npos);
        }
    }
}

// Two kinds of refusal are told apart. A word of the wrong shape (no value, an empty value, a
// second "=", a further word) gets the one-line short usage; a single value that is out of range
// or not a number gets the long text with the range.
TEST_F(SetDegradeTest, RefusedWordsPrintTheirUsage)
{
    std::vector<Unchanging> cases;
    for (const DegradeRow &r : kRows) {
        const std::string word = std::string("set ") + r.keyword;
        const std::string shortUsage = kHead + "            --set " + r.keyword + "=<" + r.placeholder + ">\n";
        cases.push_back({word + "=" + Plus(r.high, 1), r.longUsage});
        // Skipped for a low bound of 0, where one less is -1, a value that is tried for every row
        // further down.
        if (std::string(r.low) != "0") cases.push_back({word + "=" + Plus(r.low, -1), r.longUsage});
        cases.push_back({word, shortUsage});
        cases.push_back({word + "=", shortUsage});
        cases.push_back({word + "=" + r.low + "=5", shortUsage});
        cases.push_back({word + "==" + r.low, shortUsage});
        cases.push_back({word + "=" + r.low + " now", shortUsage});
        cases.push_back({word + "=-1", r.longUsage});
        cases.push_back({word + "=1a", r.longUsage});
    }
    // The cases are collected for all rows first and then checked together, both for their usage
    // text and for leaving everything as it was.
    ExpectNothingChanged(cases);
}

// Values too long for the shell's words, handed to the handler itself: 64 digits are refused by the
// item, 65 characters by the word.
TEST_F(SetDegradeTest, LongValuesReachingTheHandler)
{
    for (const DegradeRow &r : kRows) {
        // The handler is found through the tool's own option table by keyword, so the test calls
        // the same function that is registered for the command.
        const MPCLI_OPTION_T *row = nullptr;
        for (uint32_t i = 0; i < MPCLI_SET_ROWS; ++i)
            if (std::string(g_mpcliSetOption[i].pcKeyword) == r.keyword) row = &g_mpcliSetOption[i];
        // Has to be fatal: the loop below calls through this pointer.
        ASSERT_NE(row, nullptr) << r.keyword;
        for (const size_t len : {64u, 65u}) {
            SCOPED_TRACE(std::string(r.keyword) + " " + std::to_string(len));
            // The handler receives the "keyword=value" word alone, without the leading "set".
            Words w({std::string(r.keyword) + "=" + std::string(len, '1')});
            // Starts at 1 so that the expected 0 can only come from the handler.
            uint8_t result = 1;
            const std::string out = Output([&] { result = row->pfnHandler(w.argc(), w.argv()); });
            EXPECT_EQ(out, len == 64 ? r.longUsage
                                     : kHead + "            --set " + r.keyword + "=<" + r.placeholder + ">\n");
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Stored(100, "", r.key), "<none>");
        }
    }
    // A refused value leaves no log line at all, unlike a value that was accepted but could not be
    // stored, which is logged with result 0.
    EXPECT_TRUE(OperLines().empty());
}

// A store that refuses the item: the line is still written, with the value and result 0.
TEST_F(SetDegradeTest, FailedStoreLogsTheValueAndPrintsTheInternalError)
{
    // Makes the store refuse this one item, so the value 5 passes the range check and the command
    // fails only afterwards.
    refuseKey_ = "tod_threshold";
    Ran r = Run("set tod_threshold=5");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.err, "");  // the driver refused; no file is to blame
    EXPECT_EQ(r.result, 0);
    EXPECT_THAT(OperLines(), ::testing::ElementsAre(
                                 "53415129 0 set tod_threshold=5 | Set io timeout degrade threshold 5 times"));
    // Without the configuration file nothing can be stored.
    std::filesystem::remove(CfgPath());
    // Cleared so that the missing file is the only cause of the second failure.
    refuseKey_.clear();
    r = Run("set hld_time=300");
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.err, "/etc/dozi_rod_uded.xml: missing\n");
    EXPECT_EQ(r.result, 0);
    // Only the last line is compared, since the log still holds the line of the first failure.
    EXPECT_EQ(OperLines().back(), "53415134 0 set hld_time=300 | Set high latency degraded time 300 s");
    EXPECT_EQ(Stored(100, "", "hld_time"), "<none>");
}

// A command that fails because of the configuration file or its lock file keeps its message and
// adds one line on standard error naming the file and why; libxml2 itself prints nothing. The next
// command that succeeds prints no stale cause.
TEST_F(SetDegradeTest, TheFileThatFailedACommandIsNamedOnStandardError)
{
    // Taken before the loop because every round ends by putting this content back, including the
    // round that overwrites it with broken XML.
    const std::string good = ReadCfg();
    const std::string outside = Under("/outside");
    const struct {
        const char *name;
        std::string content;
        bool locked;
        std::function<void(const std::string &)> lockFile;  // what stands in the lock file's place
        std::string err;
    } cases[] = {
        {"not parsable", "<vxcfg>\n  <common>\n    <hld_time>300</hld_time>\n  </comon>\n</vxcfg>\n", false,
         nullptr, "/etc/dozi_rod_uded.xml: not parsable (line 4)\n"},
        {"locked by another program", good, true, nullptr, ""},
        {"a FIFO as the lock file", good, false, [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "/etc/usercfgxml_plus.lock: not a regular file\n"},
        {"a directory as the lock file", good, false, [](const std::string &p) { std::filesystem::create_directory(p); },
         "/etc/usercfgxml_plus.lock: not a regular file\n"},
        {"a second name as the lock file", good, false,
         [&](const std::string &p) {
             // The target has to exist before it can be linked. Afterwards the lock path and the
             // outside file are two names for one file, so anything written through the lock path
             // would show up in "precious".
             cfgtest::WriteFile(outside, "precious\n");
             std::filesystem::create_hard_link(outside, p);
         },
         "/etc/usercfgxml_plus.lock: has more than one link\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cfgtest::WriteFile(CfgPath(), c.content);
        std::unique_ptr<cfgtest::LockHolder> holder;
        std::string want = c.err;
        if (c.locked) {
            // Lives outside this block so that the lock is still held while the command runs.
            holder = std::make_unique<cfgtest::LockHolder>(LockPath());
            want = "/etc/dozi_rod_uded.xml: locked by another program (pid " +
                   std::to_string(holder->pid()) + ")\n";
        }
        // An empty function means the case leaves the lock file alone. Otherwise the existing file
        // is removed first, since mkfifo and create_hard_link fail on a name already taken.
        if (c.lockFile) {
            std::filesystem::remove(LockPath());
            // An ASSERT inside the lambda leaves only the lambda; this wrapper ends the test as
            // well, so the command never runs against a half-made setup.
            ASSERT_NO_FATAL_FAILURE(c.lockFile(LockPath()));
        }
        Ran r = Run("set hld_time=300");
        EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.result, 0);
        // The failed command must leave the file byte for byte as it was, even when it could not
        // be parsed.
        EXPECT_EQ(cfgtest::ReadFile(CfgPath()), c.content);
        // Lets go of the lock before the command that is expected to succeed; holding it any
        // longer would make that one fail too.
        holder.reset();
        if (c.lockFile) {
            // remove_all also copes with the directory case. For the hard link it drops only the
            // second name, so the outside file remains and its content can be checked.
            std::filesystem::remove_all(LockPath());
            if (std::filesystem::exists(outside)) {
                EXPECT_EQ(cfgtest::ReadFile(outside), "precious\n");
            }
        }
        cfgtest::WriteFile(CfgPath(), good);
        r = Run("set hld_time=300");
        EXPECT_EQ(r.result, 1) << r.out;
        // The same command now succeeds, and an empty standard error shows that the earlier cause
        // was not carried over.
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace mpclitest
