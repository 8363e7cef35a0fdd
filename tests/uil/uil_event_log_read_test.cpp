// Event log reader: records in file order with their fields, the lines that are passed over, cut
// fields, and the results and list states of each outcome.
#include <gmock/gmock.h>

#include <filesystem>

#include "uil_cfg_cause.h"
#include "uil_event_log_read.h"
#include "uil_log_test_env.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char *kEventLog = "/opt/Varnex_NVMe/log/event_log";

struct Shown {
    std::string time;
    uint32_t level;
    std::string arraySn;
    uint32_t type;
    int64_t serial;
    std::string description;
    bool operator==(const Shown &) const = default;
};

void PrintTo(const Shown &s, std::ostream *os)
{
    *os << "{" << s.time << "|" << s.level << "|" << s.arraySn << "|" << s.type << "|" << s.serial << "|"
        << s.description << "}";
}

class EventLogReadTest : public uiltest::LogEnv {
 protected:
    void TearDown() override
    {
        INTF_UIL_ShowEventEnd(&head_);
        LogEnv::TearDown();
    }
    std::vector<Shown> Records() const
    {
        std::vector<Shown> out;
        for (const UIL_LIST_HEAD_T *n = head_.next; n != &head_; n = n->next) {
            const auto *e = reinterpret_cast<const UIL_EVENT_INFO_T *>(n);
            out.push_back({e->acTime, e->uiLevel, e->acArraySn, e->uiType, e->llEventSn, e->acDescription});
        }
        return out;
    }

    UIL_LIST_HEAD_T head_ = {&head_, &head_};
};

TEST_F(EventLogReadTest, RecordsInFileOrder)
{
    Write(kEventLog,
          "[2026-12-12 20:15:01:000007][1][SN0001][5][40]Add a path to disk {0}.\n"
          "\n"
          "free text without brackets\n"
          // Four fields: no serial, the description follows the type.
          "[2026-12-12 20:15:02:000014][2][SN0002][3]All paths failed.\n"
          // A '[' ends the description; the pieces after it are not used.
          "[t3][3][SN3][7][42]path {x} [note] more\n"
          // An empty field among the first five stops the count.
          "[t4][1][][5][43]skipped: two fields\n"
          "[t5][1][SN5][6][][99]no serial\n"
          // Numbers as atoi reads them.
          "[t6][ 2x][SN6][abc][-7]signs\n"
          "[t7][1][SN7][1][4294967295]wraps to -1\n"
          // Cut to 20 and 40 characters.
          "[" + std::string(45, 't') + "][1][" + std::string(25, 's') + "][2][44]cut\n"
          "[t9][1][SN9][4][45]last line still being written");
    ASSERT_EQ(INTF_UIL_ShowEvent(&head_), 1024);
    EXPECT_THAT(Records(),
                ElementsAre(Shown{"2026-12-12 20:15:01:000007", 1, "SN0001", 5, 40, "Add a path to disk {0}.\n"},
                            Shown{"2026-12-12 20:15:02:000014", 2, "SN0002", 3, -1, "All paths failed.\n"},
                            Shown{"t3", 3, "SN3", 7, 42, "path {x} "},
                            Shown{"t5", 1, "SN5", 6, -1, ""},
                            Shown{"t6", 2, "SN6", 0, -7, "signs\n"},
                            Shown{"t7", 1, "SN7", 1, -1, "wraps to -1\n"},
                            Shown{std::string(40, 't'), 1, std::string(20, 's'), 2, 44, "cut\n"},
                            Shown{"t9", 1, "SN9", 4, 45, "last line still being written"}));
}

TEST_F(EventLogReadTest, LongLinesComeInPieces)
{
    const std::string description(600, 'd');
    Write(kEventLog, "[t][1][SN][5][40]" + description + "\n[t2][1][SN][5][41]x\n");
    ASSERT_EQ(INTF_UIL_ShowEvent(&head_), 1024);
    const std::vector<Shown> records = Records();
    ASSERT_EQ(records.size(), 2u);  // the rest of the long line has no fields
    EXPECT_EQ(records[0].description, std::string(511 - 17, 'd'));
    EXPECT_EQ(records[1].serial, 41);
}

TEST_F(EventLogReadTest, ResultsAndListStates)
{
    // No event log yet: an empty one is made and the list is empty.
    ASSERT_EQ(INTF_UIL_ShowEvent(&head_), 1024);
    EXPECT_TRUE(UIL_ListEmpty(&head_));
    EXPECT_TRUE(std::filesystem::exists(Under(kEventLog)));

    EXPECT_EQ(INTF_UIL_ShowEvent(nullptr), 1026);
    EXPECT_THAT(Bodies(), ElementsAre("The input log list head is NULL."));
    ClearTraceLog();

    // The event log cannot be opened: the head is not touched, and the log and why are recorded
    // for the command to name.
    std::filesystem::remove(Under(kEventLog));
    std::filesystem::create_directories(Under(kEventLog));
    UIL_LIST_HEAD_T untouched = {nullptr, nullptr};
    UIL_CfgCauseClear();
    EXPECT_EQ(INTF_UIL_ShowEvent(&untouched), 25);
    EXPECT_EQ(untouched.next, nullptr);
    EXPECT_THAT(Bodies(), ElementsAre("Open event log file fail..", "/opt/Varnex_NVMe/log/event_log: not a regular file"));
    char cause[UIL_CFG_CAUSE_LEN];
    EXPECT_TRUE(UIL_CfgCauseGet(cause, sizeof(cause)));
    EXPECT_STREQ(cause, "/opt/Varnex_NVMe/log/event_log: not a regular file");
    UIL_CfgCauseClear();
    ClearTraceLog();

    INTF_UIL_ShowEventEnd(nullptr);
    EXPECT_THAT(Bodies(), ElementsAre("Input pointer of show event list is NULL."));

    // A record with too few fields is refused by the filler.
    UIL_EVENT_INFO_T record = {};
    char a[] = "t", b[] = "1", c[] = "SN";
    char *fields[] = {a, b, c};
    EXPECT_EQ(UIL_StorageContentInLogInfo(fields, 3, &record), 1030);
    EXPECT_THAT(TraceLog(), ::testing::Not(IsEmpty()));
}

}  // namespace
