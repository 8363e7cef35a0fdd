// The vlun views against a fake driver: the capacity text, the vlun table's widths and cells, the
// type filter of a list and of ids, the word checks of "show vlun" and the detail's closing lines.
#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

#include "mpcli_show_vlun.h"
#include "mpcli_test_env.h"
#include "mpcli_views_expect.h"
#include "mpcli_vlun_detail.h"
#include "mpcli_vlun_table.h"
#include "mpcli_vlun_type.h"
#include "uil_disk_query.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::Words;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using mpclitest::kShowVlunUsage;

// A vlun list the table and the filter take; nodes are heap blocks as the library makes them.
class VlunList {
 public:
    // The nodes link back to the address of head_, and Ids() stops when it comes round to it, so a
    // filled list must not be copied or moved.
    VlunList() { UIL_ListInit(&head_); }
    ~VlunList()
    {
        // The nodes go back through the library's own call, which is why Add() takes them from
        // calloc. The filter can leave the list empty, and then there is nothing to hand back.
        if (!UIL_ListEmpty(&head_)) INTF_UIL_EnumerateVLunEnd(&head_);
    }
    // Appends a vlun with plausible cells for its members. The returned reference lets a test
    // change single cells before printing; it is valid as long as the node stays in the list. Kind
    // 37 is a common vlun, 38 a TwinSite pair, 39 a migration pair.
    UIL_VLUN_PRIMARY_INFO_T &Add(uint32_t id, uint8_t kind = 37, uint32_t members = 1)
    {
        // Zeroed memory supplies the fields not set below: controllers 0/0, no array capability,
        // not a PE LUN.
        auto *n = static_cast<UIL_VLUN_PRIMARY_INFO_T *>(calloc(1, sizeof(UIL_VLUN_PRIMARY_INFO_T)));
        n->uiVlunId = id;
        n->ucVlunType = kind;
        n->uiDiskCount = members;
        snprintf(n->szDeviceName, sizeof(n->szDeviceName), "varnex%c", 'a' + id % 26);
        // One digit keeps the WWN at 32 characters for any id, so ids that differ by 10 share a
        // WWN.
        snprintf(n->szWwn, sizeof(n->szWwn), "6afa7f922c37dfda200000000000000%u", id % 10);
        for (uint32_t m = 0; m < members; ++m) {
            snprintf(n->szDiskAlias[m], sizeof(n->szDiskAlias[m]), "lun%u", id);
            n->pcState[m] = UIL_DISK_TEXT_NORMAL;
            n->ullCapacity[m] = 1ull << 30;
            // Member m sits on array m, so printing for array 1 selects second members.
            n->uiArrayId[m] = m;
            snprintf(n->szArrayName[m], sizeof(n->szArrayName[m]), "array%u", m);
            // One more than the vlun id, so that a mix-up of the two columns shows: vlun 1 has
            // device LUN 2.
            n->uiDevLunId[m] = id + 1;
            n->bDevLunIdValid[m] = 1;
            n->uiUsablePathCount[m] = 8;
            n->uiPathCount[m] = 8;
        }
        UIL_ListAddTail(&n->stList, &head_);
        return *n;
    }
    UIL_LIST_HEAD_T *head() { return &head_; }
    std::vector<uint32_t> Ids() const
    {
        std::vector<uint32_t> out;
        // The cast from link to node holds only while stList is the first member of the structure.
        for (const UIL_LIST_HEAD_T *p = head_.next; p != &head_; p = p->next)
            out.push_back(reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(p)->uiVlunId);
        return out;
    }

 private:
    UIL_LIST_HEAD_T head_;
};

// The newline at the end of the text makes no extra empty line, so a table with one row gives four
// lines: rule, titles, row, rule.
std::vector<std::string> TextLines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Splits at blanks, which makes the result independent of column widths. An empty cell vanishes
// and the cells after it move up by one.
std::vector<std::string> Cells(const std::string &row)
{
    std::vector<std::string> out;
    std::stringstream in(row);
    for (std::string c; in >> c;) out.push_back(c);
    return out;
}

// A larger unit is taken when two decimals hold the value exactly. 1.5 MiB prints as 1.50MB, but
// 1025 KiB stays 1025.00KB because 1025/1024 is about 1.001, and 10 GiB + 1 MiB becomes
// 10241.00MB. Bytes below a full kilobyte are dropped, so 1023 prints 0.00KB.
TEST(MpcliCapacity, LargestExactUnitFromKilobytes)
{
    const uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10, PiB = TiB << 10;
    struct Case {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0.00KB"},          {1023, "0.00KB"},          {KiB, "1.00KB"},
        {MiB, "1.00MB"},        {1025 * KiB, "1025.00KB"}, {MiB + MiB / 2, "1.50MB"},
        {GiB, "1.00GB"},        {GiB + GiB / 2, "1.50GB"}, {1000 * MiB, "1000.00MB"},
        {10 * GiB + MiB, "10241.00MB"}, {TiB + TiB / 4, "1.25TB"}, {1024 * PiB, "1024.00PB"},
    };
    for (const Case &c : cases) {
        char buf[64] = {0};
        MPCLI_PrintCapacity(buf, sizeof(buf), c.bytes);
        EXPECT_STREQ(buf, c.text) << c.bytes;
        // The length has to agree with the printed text, or a column sized by it would not fit its
        // cell.
        EXPECT_EQ(MPCLI_GetCapacityTextLen(c.bytes), strlen(c.text)) << c.bytes;
    }
    EXPECT_EQ(MPCLI_GetCapacityUnitNum(), 6u);
}

// Column widths outlive a single test of the process. The tests here therefore compare cells split
// at blanks and line lengths relative to the rule, not fixed columns.
class MpcliVlunTable : public CliEnv {};

// Widths only grow over the run, Capacity excepted: a narrow table after a wide one keeps the
// wide one's columns, and the rule and rows stay aligned with them.
TEST_F(MpcliVlunTable, WideThenNarrowKeepsWidthsButCapacity)
{
    VlunList wide;
    UIL_VLUN_PRIMARY_INFO_T &w = wide.Add(1234567);
    const std::string longName(120, 'n');
    snprintf(w.szDiskAlias[0], sizeof(w.szDiskAlias[0]), "%s", longName.c_str());
    w.ullCapacity[0] = (10ull << 30) + (1ull << 20);  // "10241.00MB": Capacity 10 wide
    const std::vector<std::string> first = TextLines(Output([&] { MPCLI_PrintVlunsTable(wide.head(), MPCLI_ALL_ARRAYS); }));
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], std::string(first[0].size(), '-'));
    EXPECT_EQ(first[3], first[0]);
    // A title line and a row are 6 characters narrower than the rules.
    EXPECT_EQ(first[1].size() + 6, first[0].size());
    EXPECT_EQ(first[2].size() + 6, first[0].size());
    // A lower bound of 260: 7 for the id 1234567, 120 for the long name, 10 for the capacity,
    // least widths for the other columns, and 26 that the rule has beyond them. It is no equality,
    // because earlier tables may have widened a column.
    EXPECT_GE(first[0].size(), 7 + 4 + 120 + 24 + 6 + 10 + 14 + 10 + 10 + 29 + 26u);

    VlunList narrow;
    narrow.Add(1);
    const std::vector<std::string> second = TextLines(Output([&] { MPCLI_PrintVlunsTable(narrow.head(), MPCLI_ALL_ARRAYS); }));
    ASSERT_EQ(second.size(), 4u);
    // Capacity alone shrinks, from the 10 characters of "10241.00MB" to the 8 of its title, since
    // "1.00GB" is shorter than that. The other columns keep the wide table's widths, so the rule
    // loses exactly 2.
    EXPECT_EQ(second[0].size() + 2, first[0].size());
    EXPECT_EQ(second[1].size() + 6, second[0].size());
    EXPECT_EQ(second[2].size() + 6, second[0].size());
    EXPECT_THAT(Cells(second[2]), ElementsAre("1", "varnexb", "lun1", "6afa7f922c37dfda2000000000000001", "Normal",
                                              "1.00GB", "0/0", "array0", "2", "8/8"));
    // The rules are the ten widths plus 26, the titles each centred in width + 2.
    EXPECT_THAT(second[1], HasSubstr(" Vlun ID "));
}

TEST_F(MpcliVlunTable, CellsOfPairsFlagsAndMissingMembers)
{
    VlunList list;
    UIL_VLUN_PRIMARY_INFO_T &common = list.Add(3);
    // Without ownership the controller cell reads "--/--", although the controller numbers are 0.
    common.uiArrayCapability[0] = MPCLI_ARRAY_NO_OWNERSHIP;
    // The flag decides, not the number: uiDevLunId still holds 4, yet the cell reads "--".
    common.bDevLunIdValid[0] = 0;
    common.szDeviceName[0] = '\0';
    common.szDiskAlias[0][0] = '\0';
    UIL_VLUN_PRIMARY_INFO_T &pair = list.Add(4, 38, 2);
    // Set for the second member alone, so the rows 0/0 and 1/1 show that a row reads its own
    // member's controllers.
    pair.uiOwnerController[1] = 1;
    pair.uiWorkController[1] = 1;
    // The second member's disk could not be read: no status, no name, nothing else.
    UIL_VLUN_PRIMARY_INFO_T &broken = list.Add(5, 38, 2);
    memset(broken.szDiskAlias[1], 0, sizeof(broken.szDiskAlias[1]));
    broken.pcState[1] = nullptr;
    broken.ullCapacity[1] = 0;
    broken.szArrayName[1][0] = '\0';
    broken.uiArrayId[1] = 0;
    broken.uiUsablePathCount[1] = broken.uiPathCount[1] = 0;

    std::vector<std::string> all = TextLines(Output([&] { MPCLI_PrintVlunsTable(list.head(), MPCLI_ALL_ARRAYS); }));
    // Two rules, one title line and five rows: one for the common vlun and two for either pair.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_THAT(Cells(all[2]), ElementsAre("3", "--", "--", "6afa7f922c37dfda2000000000000003", "Normal", "1.00GB",
                                           "--/--", "array0", "--", "8/8"));
    EXPECT_THAT(Cells(all[3]), ElementsAre("4", "varnexe", "lun4", "6afa7f922c37dfda2000000000000004", "Normal",
                                           "1.00GB", "0/0", "array0", "5", "8/8"));
    EXPECT_THAT(Cells(all[4]), ElementsAre("4", "varnexe", "lun4", "6afa7f922c37dfda2000000000000004", "Normal",
                                           "1.00GB", "1/1", "array1", "5", "8/8"));
    // Nine cells where other rows have ten: the array name is empty and vanishes in the split,
    // while a missing name and status print "--". The device LUN id 6 is still shown because its
    // valid flag stayed set.
    EXPECT_THAT(Cells(all[6]), ElementsAre("5", "varnexf", "--", "6afa7f922c37dfda2000000000000005", "--", "0.00KB",
                                           "0/0", "6", "0/0"));
    // Covers the titles and the five rows. The row with the empty array name must still be padded
    // to full length.
    for (size_t i = 1; i < 7; ++i) EXPECT_EQ(all[i].size() + 6, all[0].size()) << i;

    // One array: only the pair's member on it.
    std::vector<std::string> one = TextLines(Output([&] { MPCLI_PrintVlunsTable(list.head(), 1); }));
    // Just the second member of vlun 4 is left on array 1; the broken member of vlun 5 was moved
    // to array 0 above.
    ASSERT_EQ(one.size(), 4u);
    EXPECT_THAT(Cells(one[2]), ElementsAre("4", "varnexe", "lun4", "6afa7f922c37dfda2000000000000004", "Normal",
                                           "1.00GB", "1/1", "array1", "5", "8/8"));
}

TEST_F(MpcliVlunTable, FilterKeepsPassingNodesInOrder)
{
    struct Case {
        int32_t filter;
        std::vector<uint32_t> kept;
    } cases[] = {
        {MPCLI_VLUN_TYPE_ALL, {1, 2, 3, 4}},     {MPCLI_VLUN_TYPE_COMMON, {1, 4}},
        {MPCLI_VLUN_TYPE_TWINSITE, {2}},         {MPCLI_VLUN_TYPE_MIGRATION, {3}},
        {MPCLI_VLUN_TYPE_PE, {4}},               {MPCLI_VLUN_TYPE_INVALID, {}},
    };
    for (const Case &c : cases) {
        // Built anew for each filter, because the call removes the nodes that do not pass.
        VlunList list;
        list.Add(1);
        list.Add(2, 38, 2);
        list.Add(3, 39, 2);
        // Kind 37 with the PE flag set, so this vlun passes the common filter as well as the PE
        // filter.
        list.Add(4).bIsPeLun = 1;
        // The result is the number of nodes left in the list, which Ids() confirms together with
        // their order.
        EXPECT_EQ(MPCLI_CheckVLUNListByType(list.head(), c.filter), c.kept.size()) << c.filter;
        EXPECT_EQ(list.Ids(), c.kept) << c.filter;
    }
    EXPECT_EQ(MPCLI_CheckVLUNListByType(nullptr, MPCLI_VLUN_TYPE_ALL), 0u);
}

TEST(MpcliVlunType, TypeWordOfTheFirstTypeKey)
{
    // 37 is the answer without a type key, 42 the one for a value that is not known. The word is
    // case sensitive, has to match up to its end, and the first type key wins: "type=all" before
    // "type=bad" gives 36.
    struct Case {
        std::vector<std::string> words;
        int32_t filter;
    } cases[] = {
        {{"vlun"}, 37},
        {{"vlun", "id=1", "type=all"}, 36},
        {{"vlun", "type=twinsite"}, 38},
        {{"vlun", "type=migration"}, 39},
        {{"vlun", "type=pe"}, 41},
        {{"vlun", "type=All"}, 42},
        {{"vlun", "type="}, 42},
        {{"vlun", "type"}, 42},
        {{"vlun", "type=all=x"}, 42},
        {{"vlun", "type=all", "type=bad"}, 36},
        {{"vlun", "xtype=all"}, 37},
        {{"vlun", "verbose"}, 37},
    };
    for (Case &c : cases) {
        Words w(c.words);
        EXPECT_EQ(MPCLI_GetVlunTypeFromArgv(w.argc(), w.argv()), c.filter) << c.words.back();
    }
}

// "show vlun" against a driver that knows vlun 1 (common) and vlun 3 (a TwinSite pair) only.
class MpcliShowVlun : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        // The record is request and answer in one: the id is read from it and the kind written
        // back. 1024 means success, 1031 an unknown vlun, and requests of other kinds fail with
        // 1030, so disks and arrays are not found either.
        driver_ = [](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
            if (code != VXIOC_CMD_GET_VLUN_INFO) return 1030;
            auto &v = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(rec.data());
            if (v.uiVlunId != 1 && v.uiVlunId != 3) return 1031;
            v.ucVlunType = v.uiVlunId == 1 ? 37 : 38;
            v.uiDiskCount = v.uiVlunId == 1 ? 1 : 2;
            return 1024;
        };
    }
    // Puts "vlun" in front, since the handler takes its own keyword as word 0.
    std::string Show(std::vector<std::string> words, uint8_t expect)
    {
        words.insert(words.begin(), "vlun");
        Words w(std::move(words));
        return Output([&] { EXPECT_EQ(MPCLI_ShowVLun(w.argc(), w.argv()), expect); });
    }
};

TEST_F(MpcliShowVlun, WordErrorsPrintTheUsageText)
{
    // Pins the length of the shared text, so an accidental edit of the expectation itself is
    // noticed here.
    EXPECT_EQ(std::string(kShowVlunUsage).size(), 327u);
    // The refusals cover unknown keys, missing values, wrong order and surplus words. Nine ids
    // exceed the limit of 8 and 16384 is out of range; these two print a line of their own ahead
    // of the usage text.
    struct Case {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"foo=1"}, kShowVlunUsage},
        {{"id"}, kShowVlunUsage},
        {{"type=all", "array_id=1"}, kShowVlunUsage},
        {{"array_id=1", "verbose"}, kShowVlunUsage},
        {{"id=1", "verbose", "type=all", "x"}, kShowVlunUsage},
        {{"id=1", "type=bad"}, kShowVlunUsage},
        {{"type="}, kShowVlunUsage},
        {{"id="}, kShowVlunUsage},
        {{"id=1,2,3,4,5,6,7,8,9"}, "Error: You can't input more than 8 ids\n" + kShowVlunUsage},
        {{"array_id=16384"}, "Error: 16384 is out of range\n" + kShowVlunUsage},
        {{"disk="}, kShowVlunUsage},
    };
    for (const Case &c : cases) EXPECT_EQ(Show(c.words, 0), c.out) << c.words[0];
    // The words are checked before anything is asked: none of these commands sent a request.
    EXPECT_TRUE(sent_.empty());
    // With no words the handler must not touch argv, which is null here. The answer is the general
    // usage text, not the one of "show vlun".
    EXPECT_EQ(Output([] { EXPECT_EQ(MPCLI_ShowVLun(0, nullptr), 0); }), MPCLI_MSG_NEED_MORE + mpclitest::kUsage);
}

TEST_F(MpcliShowVlun, DiskNamesAnsweredWithoutTheDriver)
{
    const std::string rule(55, '-');
    // One character more than the 32 the driver is still asked about. It is answered locally with
    // the text for a disk that does not exist.
    const std::string name33(33, 'd');
    struct Case {
        std::string name;
        std::string out;
    } cases[] = {
        {"deleted", rule + "\nThe DISK in deleted status cannot display by this command.\n" + rule + "\n"},
        {"unknown", rule + "\nThe DISK in unknown status cannot display by this command.\n" + rule + "\n"},
        {name33, rule + "\nThe DISK whose name is " + name33 + " does not exist.\n" + rule + "\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(Show({"disk=" + c.name}, 0), c.out) << c.name;
    EXPECT_TRUE(sent_.empty());
    // Names the driver is asked about: one of 32 characters, and "deleted1".
    for (const std::string &name : {std::string(32, 'd'), std::string("deleted1")}) {
        EXPECT_EQ(Show({"disk=" + name}, 0), rule + "\nThe DISK whose name is " + name + " does not exist.\n" + rule + "\n");
    }
    // Two names, two requests: "deleted1" reaches the driver because the reserved word is compared
    // as a whole and not as a prefix.
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_GET_DISK_INFO_BY_NAME);
}

TEST_F(MpcliShowVlun, ByIdLoopsWithWarningsAndOneClosingRule)
{
    const std::string rule(55, '-');
    // Vlun 3 is a pair: a warning without "type="; the pair's detail comes from the aggregated
    // detail, which answers as for a missing aggregate here.
    const std::string out = Show({"id=3,7"}, 1);
    // The loop goes on after the mismatch of vlun 3 and after the unknown vlun 7, and the command
    // still returns 1. The rule opens with the first text that follows the warning and closes once
    // at the end.
    EXPECT_EQ(out, "warning: The type of VLUN 3 is twinsite. Use parameter \"type=twinsite\" or \"type=all\" to fix this.\n" +
                       rule + "\nThe VLUN whose ID is 7 does not exist.\n" + rule + "\n");
    // With a matching type, vlun 3 gets as far as the pair's detail. The lower-case "vlun" in the
    // message tells this failure from that of the first lookup, which writes "VLUN".
    EXPECT_EQ(Show({"id=3", "type=twinsite"}, 1),
              rule + "\nThe vlun whose ID is 3 does not exist.\n" + rule + "\n");
}

TEST_F(MpcliShowVlun, IdChecksOfTheStatisticsView)
{
    // A common vlun, one the driver does not know, and a TwinSite pair.
    const uint32_t ids[] = {1, 999, 3};
    // One bad id makes the result false but does not end the loop: the warning for vlun 3 follows
    // the one for 999.
    std::string out = Output([&] { EXPECT_FALSE(MPCLI_CheckVlunType(ids, 3, MPCLI_VLUN_TYPE_COMMON, 0)); });
    EXPECT_EQ(out, "\nwarning: Can't find IO performance information by id 999!\n"
                   "warning: The type of VLUN 3 is twinsite. Use parameter \"type=twinsite\" or \"type=all\" to fix this.\n");
    EXPECT_TRUE(MPCLI_CheckVlunType(ids, 1, MPCLI_VLUN_TYPE_COMMON, 0));
    // The same ids pass here although 999 is unknown to the driver, so with 2 as the fourth
    // argument an unknown id is no reason for refusal.
    EXPECT_TRUE(MPCLI_CheckObjectType(ids, 3, MPCLI_VLUN_TYPE_ALL, 2, nullptr));
    // A null id list is refused even with the widest type filter.
    EXPECT_FALSE(MPCLI_CheckObjectType(nullptr, 1, MPCLI_VLUN_TYPE_ALL, 0, nullptr));
    // Arrays: the fake driver knows none.
    out = Output([&] { EXPECT_FALSE(MPCLI_CheckObjectType(ids, 1, MPCLI_VLUN_TYPE_ALL, 1, nullptr)); });
    EXPECT_EQ(out, "The disk array whose ID is 1 does not exist.\n");
}

// The closing lines of a common vlun's detail: device LUN id, manual suspension, PE LUN; and the
// controller texts of an array that reports no ownership ("-" names a controller the driver
// cannot name, as here).
class MpcliVlunDetail : public CliEnv {
 protected:
    void SetUp() override
    {
        CliEnv::SetUp();
        // Captures the fixture, so the answer is built from special_, capability_ and lunValid_ as
        // they are at the time of the request. A case sets them before it calls Detail().
        driver_ = [this](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
            if (code == VXIOC_CMD_GET_DISK_INFO) {
                auto &d = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(rec.data());
                d.uiVlunId = 9;
                d.uiSpecialLun = special_;
                d.uiCapability = capability_;
                d.iDevLunId = 0;
                d.bDevLunIdValid = lunValid_;
                return 1024;
            }
            // The path query succeeds with its record untouched, which the view prints as 0 paths.
            // Other requests fail, hence the controller that has no name.
            return code == VXIOC_CMD_GET_PATH_IDS ? 1024 : 1030;
        };
    }
    // Prints the detail of vlun 9, the id the fake disk reports too. Both times are milliseconds,
    // while the view prints seconds.
    std::string Detail(uint32_t timeoutMs, uint32_t remainMs)
    {
        UIL_VLUN_INFO_T v{};
        v.uiVlunId = 9;
        v.uiHoldOnTime = timeoutMs;
        v.uiHoldOnRemain = remainMs;
        return Output([&] { MPCLI_PrintCommonVlunDetailInfo(4, v, 0); });
    }
    uint32_t special_ = 0;
    uint32_t capability_ = 0;
    uint8_t lunValid_ = 1;
};

TEST_F(MpcliVlunDetail, ClosingLines)
{
    // The remaining time decides about On and Off: 500 ms still prints On, with 0 seconds after
    // whole-second division, while 0 prints Off even with a timeout of 60000. The PE line appears
    // with the special flag alone.
    struct Case {
        uint32_t special, capability, timeout, remain;
        uint8_t lunValid;
        std::string owner, tail;
    } cases[] = {
        {0, 0, 60000, 12000, 1, "-",
         "Dev Lun ID            : 0\nManual IO Suspension  : On(timeout/remain : {60} seconds/{12} seconds)\n"},
        {0, 0, 60000, 500, 1, "-",
         "Dev Lun ID            : 0\nManual IO Suspension  : On(timeout/remain : {60} seconds/{0} seconds)\n"},
        {0, MPCLI_ARRAY_NO_OWNERSHIP, 60000, 0, 0, "--", "Dev Lun ID            : --\nManual IO Suspension  : Off\n"},
        {MPCLI_SPECIAL_LUN_PE, 0, 0, 0, 1, "-",
         "Dev Lun ID            : 0\nManual IO Suspension  : Off\nDevice Type       : PE LUN\n"},
    };
    for (const Case &c : cases) {
        special_ = c.special;
        capability_ = c.capability;
        lunValid_ = c.lunValid;
        const std::string out = Detail(c.timeout, c.remain);
        EXPECT_THAT(out, HasSubstr("                  VLUN#9 Information                   \n"));
        EXPECT_THAT(out, HasSubstr("Owning Controller     : " + c.owner + "\nWorking Controller    : " + c.owner + "\n"));
        EXPECT_THAT(out, HasSubstr("Num of Paths          : 0\n"));
        // Stops before the subtraction below, which would wrap on a shorter text and make substr()
        // throw.
        ASSERT_GE(out.size(), c.tail.size());
        // Compares the very end of the output, so a line printed after the closing lines fails as
        // well.
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.special << " " << c.remain;
    }
}

}  // namespace
