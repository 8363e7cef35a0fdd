// The I/O count and latency tables and the two views that print them: measured widths, centred
// cells, rules of the view's width, values that widen a column, and the tables of all vluns and of
// chosen vluns against a fake driver.
#include <gmock/gmock.h>

#include <cstring>
#include <algorithm>
#include <deque>
#include <sstream>

#include "../../tarq/common/inc/vxioc_topology.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_io_tables.h"
#include "mpcli_table_width.h"
#include "mpcli_test_env.h"
#include "uil_perf_fake_driver.h"

namespace mpclitest {
namespace {

// text centred in width (the odd blank on the right).
std::string C(const std::string &text, size_t width)
{
    // The width must be at least the text's length, or the unsigned subtraction wraps. "12" in 9
    // leaves 7 blanks: 3 on the left and 4 on the right.
    const size_t left = (width - text.size()) / 2;
    return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

// A list the test owns; nodes live in a deque so their links stay put.
class NodeList {
 public:
    // An empty list is a head linked to itself, so Add needs no special case for the first node
    // and a walk ends on coming back to the head.
    NodeList() { head_.next = head_.prev = &head_; }
    UIL_IO_RELIABILITY_INFO_T &Add(uint32_t vlun, const char *disk, uint32_t path)
    {
        UIL_IO_RELIABILITY_INFO_T &n = nodes_.emplace_back();
        // Zeroing makes counters that a test leaves unset print as 0 and leaves a terminator after
        // the disk name, which is copied one byte short of its field at most.
        memset(&n, 0, sizeof(n));
        n.uiVlunId = vlun;
        n.uiPathId = path;
        memcpy(n.szDiskName, disk, std::min(strlen(disk), sizeof(n.szDiskName) - 1));
        // The old tail is reached through head_.prev, so that link is moved to the new node last.
        n.stList.prev = head_.prev;
        n.stList.next = &head_;
        head_.prev->next = &n.stList;
        head_.prev = &n.stList;
        return n;
    }
    UIL_LIST_HEAD_T *Head() { return &head_; }
    // Needs at least one Add before it.
    UIL_IO_RELIABILITY_INFO_T *First() { return &nodes_.front(); }

 private:
    UIL_LIST_HEAD_T head_;
    std::deque<UIL_IO_RELIABILITY_INFO_T> nodes_;
};

// Only text closed by a newline counts as a line: "a\nb" gives just "a". An unfinished last line
// would therefore show up as a missing one.
std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

class IoTablesTest : public CliEnv {};

// The rule and the lines have separate widths because the rule can be shorter than the header
// below it, such as 101 against 105.
struct View {
    const char *name;
    void (*head)(UIL_LIST_HEAD_T *);
    void (*row)(UIL_IO_RELIABILITY_INFO_T *);
    size_t rule, line;
    std::string header, cells;
};

TEST_F(IoTablesTest, OneShortNodeInEachView)
{
    NodeList list;
    UIL_IO_RELIABILITY_INFO_T &n = list.Add(3, "sdb", 12);
    // Every counter gets its own value, so two swapped columns cannot pass unnoticed.
    n.ullErrorIoCount = 1;
    n.ullErrorCmdCount = 2;
    n.ullQueueIoCount = 3;
    n.ullQueueCmdCount = 4;
    n.ullLatestLatency = 5;
    n.ullMaxLatency = 6;
    n.ullAverageLatency = 7;
    const std::string ids = C("Vlun ID", 9) + C("Disk Name", 11);
    const std::string idCells = "    3    " + C("sdb", 11);
    const std::string counts = C("Error I/O Count", 17) + C("Queue I/O Count", 17) +
                               C("Error Command Count", 21) + C("Queue Command Count", 21);
    // Queue I/O before error commands on the screen, whatever the record's order.
    const std::string countCells = C("1", 17) + C("3", 17) + C("2", 21) + C("4", 21);
    const std::string lat = C("Latest I/O Latency", 20) + C("Max I/O Latency", 17) + C("Average I/O Latency", 21);
    const std::string latCells = C("5", 20) + C("6", 17) + C("7", 21);
    // The line width is the sum of the header cells: for the count by path, 9 + 11 + 9 + 17 + 17 +
    // 21 + 21 = 105.
    const View views[] = {
        {"count by path", MPCLI_PrintIoCountByVlunHead, MPCLI_PrintIoCountByVlun, 101, 105,
         ids + C("Path ID", 9) + counts, idCells + "   12    " + countCells},
        {"count by vlun", MPCLI_PrintIoCountHead, MPCLI_PrintIoCount, 94, 96, ids + counts, idCells + countCells},
        {"latency by path", MPCLI_PrintIoLatencyByVlunHead, MPCLI_PrintIoLatencyByVlun, 85, 87,
         ids + C("Path ID", 9) + lat, idCells + "   12    " + latCells},
        {"latency by vlun", MPCLI_PrintIoLatencyHead, MPCLI_PrintIoLatency, 78, 78, ids + lat, idCells + latCells},
    };
    for (const View &v : views) {
        // The head goes first because it measures the list and sets the column widths that the row
        // then uses.
        const std::vector<std::string> out = TextLines(Output([&] {
            v.head(list.Head());
            v.row(list.First());
        }));
        ASSERT_EQ(out.size(), 3u) << v.name;
        EXPECT_EQ(out[0], std::string(v.rule, '-')) << v.name;
        EXPECT_EQ(out[1], v.header) << v.name;
        EXPECT_EQ(out[1].size(), v.line) << v.name;
        EXPECT_EQ(out[2], v.cells) << v.name;
        // The stored table width is that of the rule, not of the header line.
        EXPECT_EQ(MPCLI_GetTableWidth(), v.rule) << v.name;
    }
}

TEST_F(IoTablesTest, LongCellsWidenTheirColumnInEveryRow)
{
    NodeList list;
    // The largest 64-bit value has 20 digits, five more than the title "Error I/O Count".
    list.Add(7, "a", 1).ullErrorIoCount = 18446744073709551615ull;
    const std::string name40(40, 'n');
    list.Add(12, name40.c_str(), 2);
    const std::vector<std::string> out = TextLines(Output([&] {
        MPCLI_PrintIoCountByVlunHead(list.Head());
        // The cast from link to record relies on stList being the record's first member.
        for (UIL_LIST_HEAD_T *p = list.Head()->next; p != list.Head(); p = p->next)
            MPCLI_PrintIoCountByVlun(reinterpret_cast<UIL_IO_RELIABILITY_INFO_T *>(p));
    }));
    ASSERT_EQ(out.size(), 4u);
    // Disk Name 9 -> 40 and Error I/O Count 15 -> 20 widen the table by 36.
    EXPECT_EQ(out[0].size(), 101u + 36);
    EXPECT_EQ(out[1].size(), 105u + 36);
    // The short first node is laid out in the widened columns too: "a" is centred in 42, the 40 of
    // the other node's name plus a blank on each side.
    EXPECT_EQ(out[2], C("7", 9) + C("a", 42) + C("1", 9) + C("18446744073709551615", 22) + C("0", 17) +
                          C("0", 21) + C("0", 21));
    EXPECT_EQ(out[3].size(), 105u + 36);
    EXPECT_EQ(out[3].substr(9, 42), " " + name40 + " ");
}

TEST_F(IoTablesTest, EmptyListPrintsNothingAndKeepsTheWidths)
{
    NodeList shown;
    // Widens the Disk Name column to 30 first, so that a reset to the title widths would be
    // noticed below.
    shown.Add(1, std::string(30, 'x').c_str(), 1);
    (void)Output([&] { MPCLI_PrintIoLatencyHead(shown.Head()); });
    const uint32_t width = MPCLI_GetTableWidth();
    NodeList empty;
    EXPECT_EQ(Output([&] { MPCLI_PrintIoCountByVlunHead(empty.Head()); }), "");
    EXPECT_EQ(MPCLI_GetTableWidth(), width);
}

TEST_F(IoTablesTest, DiskNameWithoutTerminatorIsReadWithinItsField)
{
    NodeList list;
    UIL_IO_RELIABILITY_INFO_T &n = list.Add(1, "", 1);
    // Fills the whole field, leaving no zero byte to stop at.
    memset(n.szDiskName, 'd', sizeof(n.szDiskName));
    n.uiInfoType = 0xEEEEEEEE;  // the bytes after the name are not part of it
    const std::vector<std::string> out = TextLines(Output([&] {
        MPCLI_PrintIoLatencyHead(list.Head());
        MPCLI_PrintIoLatency(list.First());
    }));
    ASSERT_EQ(out.size(), 3u);
    // The name cell follows the 9 columns of the vlun id and is 256 + 2 wide.
    EXPECT_EQ(out[2].substr(9, 258), " " + std::string(256, 'd') + " ");
}

// The views through the handlers, against vluns of the statistics fake with their vlun ids listed.
class IoViewsTest : public uiltest::PerfFakeEnv {
 protected:
    void SetUp() override
    {
        PerfFakeEnv::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
        // The wrapper keeps a copy of the base's function. Calling the member instead would make
        // it call itself without end. The driver below is wrapped in the same way, so the base
        // SetUp has to run first.
        const auto size = recordSize_;
        recordSize_ = [size](uint32_t code, const uint8_t *user) {
            const auto *w = reinterpret_cast<const uint32_t *>(user);
            // Four header words plus one word for each id asked for, at 4 bytes each: room for 2
            // ids makes 24 bytes.
            return code == VXIOC_CMD_GET_VLUN_IDS ? (w[1] + 4) * 4 : size(code, user);
        };
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &r) {
            if (code != VXIOC_CMD_GET_VLUN_IDS) return inner(code, r);
            if (failVlunIds_) return 1030;
            auto *w = reinterpret_cast<uint32_t *>(r.data());
            w[3] = 0;
            // Word 3 counts the ids and serves as the index while they are stored from word 4 on.
            // They go in from the highest down, here 3 then 1, so ascending rows in a view show
            // that it sorts them itself.
            for (auto it = vluns_.rbegin(); it != vluns_.rend(); ++it) w[4 + w[3]++] = it->first;
            return 1024;
        };
        // Vlun 3 over disk 30 (paths 20000 and 2), TwinSite vlun 1 over disks 10 and 11.
        vluns_[3] = {37, {30}};
        vluns_[1] = {38, {10, 11}};
        // Path 20000 is listed before path 2 for the same reason: the order by path id must come
        // from the view.
        paths_ = {{30, 20000}, {30, 2}, {10, 5}, {11, 4}};
        paths_[0].errorIo = 9;
        paths_[1].queued = 1;
    }
    void TearDown() override
    {
        MPCLI_SetIdHooks(nullptr, nullptr);
        PerfFakeEnv::TearDown();
    }
    std::string Show(const std::string &line, uint8_t expect)
    {
        std::vector<std::string> words = {"show"};
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
        mpclitest::Words w(words);
        return Output([&] { EXPECT_EQ(MPCLI_NewCmd(w.argc(), w.argv()), expect) << line; });
    }
    // Read at each query, and fails the vlun id query alone.
    bool failVlunIds_ = false;
};

// The first cells of each row: vlun id, disk name and, per path, the path id.
std::vector<std::string> RowKeys(const std::string &out, size_t cells)
{
    std::vector<std::string> keys;
    for (const std::string &l : TextLines(out)) {
        // Drops blank lines, rules, headers and messages starting with "T", such as the one for a
        // vlun that does not exist.
        if (l.empty() || l[0] == '-' || l.find("Vlun ID") != std::string::npos || l[0] == 'T') continue;
        std::istringstream in(l);
        std::string key, w;
        for (size_t i = 0; i < cells && in >> w; ++i) key += (i ? " " : "") + w;
        keys.push_back(key);
    }
    return keys;
}

TEST_F(IoViewsTest, AllVlunsByVlunIdWithARowPerMemberDisk)
{
    const std::string out = Show("io_count", 1);
    // The third cell here is the error count, as this table has no path column: the 9 errors of
    // path 20000 appear in the row of disk30.
    EXPECT_EQ(RowKeys(out, 3), (std::vector<std::string>{"1 disk10 0", "1 disk11 0", "3 disk30 9"}));
    EXPECT_EQ(TextLines(out).back(), std::string(MPCLI_GetTableWidth(), '-'));
    EXPECT_EQ(RowKeys(Show("io_latency", 1), 2), (std::vector<std::string>{"1 disk10", "1 disk11", "3 disk30"}));
    // No vluns and a failed id query both print nothing; only the result, 1 or 0, tells them
    // apart.
    vluns_.clear();
    EXPECT_EQ(Show("io_count", 1), "");
    failVlunIds_ = true;
    EXPECT_EQ(Show("io_count", 0), "");
}

TEST_F(IoViewsTest, ChosenVlunsOneTableEachByPathId)
{
    // A path id past 16383 still sorts and prints.
    EXPECT_EQ(RowKeys(Show("io_count vlun_id=3", 1), 3),
              (std::vector<std::string>{"3 disk30 2", "3 disk30 20000"}));
    // The empty item is skipped, the repeated id gets its table again, and the unknown id 9 adds a
    // message without failing the command.
    const std::string twice = Show("io_latency vlun_id=1,,1,9", 1);
    EXPECT_EQ(RowKeys(twice, 3), (std::vector<std::string>{"1 disk11 4", "1 disk10 5", "1 disk11 4", "1 disk10 5"}));
    size_t rules = 0;
    for (const std::string &l : TextLines(twice)) rules += !l.empty() && l[0] == '-';
    // Each of the two tables has an opening and a closing rule; vlun 9 has no table and adds none.
    EXPECT_EQ(rules, 4u);
    EXPECT_EQ(TextLines(twice).back(), "The VLUN whose ID is 9 does not exist.");
}

TEST_F(IoViewsTest, WrongArgumentsGiveTheUsageError)
{
    const std::string count = "Error: Invalid input!\nUsage:\n    -- show io_count [vlun_id={<ID>|<ID1,ID2,...>}]\n";
    const std::string latency = "Error: Invalid input!\nUsage:\n    -- show io_latency [vlun_id={<ID>|<ID1,ID2,...>}]\n";
    // A lone comma names no id and is an error, although an empty item between ids is accepted.
    // Nine ids and the id 16384 get a line of their own before the usage text.
    const struct {
        std::string line, out;
    } cases[] = {
        {"io_count vlun_id=", count},
        {"io_count vlun_id", count},
        {"io_count array_id=1", count},
        {"io_count vlun_id=3 vlun_id=3", count},
        {"io_count vlun_id=,", count},
        {"io_latency vlun_id=1=2", latency},
        {"io_count vlun_id=1,2,3,4,5,6,7,8,9", "Error: You can't input more than 8 ids\n" + count},
        {"io_latency vlun_id=16384", "Error: 16384 is out of range\n" + latency},
    };
    const size_t sent = sent_.size();
    for (const auto &c : cases) EXPECT_EQ(Show(c.line, 0), c.out) << c.line;
    // None of the wrong lines may reach the driver, not even those that start with a valid id.
    EXPECT_EQ(sent_.size(), sent);
}

}  // namespace
}  // namespace mpclitest
