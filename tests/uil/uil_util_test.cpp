// General utilities of the management library: one table per utility from its edge cases, the
// list sorts with repeated and out-of-bound keys, and the identity lookups against a fake driver.
#include <gmock/gmock.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "uil_fake_driver.h"
#include "uil_object_query.h"
#include "uil_path_perf.h"
#include "uil_util.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Pins the edge behaviour of stand-alone helpers, mostly with a table of inputs and expected
// results run through one loop. Outputs are often preset to a value the helper would not produce,
// so a refusal that must leave them alone can be told from one that clears them. Log lines read
// through Bodies tell which refusal took place. The identity lookups at the end also need a
// driver, which ObjectDriver plays by filling the record of each request it knows; sent_ then
// shows what was really asked.
class UtilTest : public FakeDriverEnv {};

TEST_F(UtilTest, ZMallocRefusesZeroAndAboveOneGiB)
{
    // The size is signed and valid from 1 up to and including 0x40000000, one GiB; one byte more
    // is refused.
    struct Case {
        int32_t size;
        bool ok;
    } cases[] = {{0, false}, {-1, false}, {0x40000001, false}, {1, true}, {0x40000000, true}};
    for (const Case &c : cases) {
        void *p = UIL_ZMalloc(c.size);
        EXPECT_EQ(p != nullptr, c.ok) << c.size;
        if (p != nullptr) {
            EXPECT_EQ(static_cast<unsigned char *>(p)[0], 0);
            // The last byte is read as well as the first, which shows that the block is usable and
            // zeroed up to its end.
            EXPECT_EQ(static_cast<unsigned char *>(p)[c.size - 1], 0);
        }
        free(p);
    }
    // One line for each refused size, and none for the two that succeed.
    EXPECT_THAT(Bodies(), ElementsAre("Invalid parameter.", "Invalid parameter.",
                                      "Invalid parameter."));
}

TEST_F(UtilTest, ItoaDigitsSignAndRoom)
{
    // len counts the terminator: "-123" needs 5, and INT32_MIN needs 12 for a sign, ten digits and
    // the end. Radix 10 prints a sign, while radix 16 prints the 32-bit pattern, so -5 becomes
    // FFFFFFFB. Radix 2 and 36 work, 1 and 37 are refused.
    struct Case {
        int32_t value;
        int32_t radix;
        int32_t len;
        const char *text;  // nullptr: refused
    } cases[] = {
        {-123, 10, 5, "-123"},      {-123, 10, 4, nullptr},      {-1, 16, 9, "FFFFFFFF"},
        {0, 10, 2, "0"},            {35, 36, 2, "Z"},             {5, 2, 4, "101"},
        {INT32_MIN, 10, 12, "-2147483648"},                       {7, 10, 0, nullptr},
        {7, 1, 8, nullptr},         {7, 37, 8, nullptr},          {-5, 16, 9, "FFFFFFFB"},
    };
    for (const Case &c : cases) {
        char buf[16] = "x";
        char *out = UIL_itoa(c.value, buf, c.radix, c.len);
        if (c.text == nullptr) {
            EXPECT_EQ(out, nullptr) << c.value << " " << c.radix << " " << c.len;
        } else {
            // The result is the caller's own buffer, so there is nothing to free.
            ASSERT_EQ(out, buf) << c.value;
            EXPECT_STREQ(buf, c.text);
        }
    }
    char buf[8] = "x";
    ASSERT_EQ(UIL_itoa(-123, buf, 10, 4), nullptr);
    EXPECT_STREQ(buf, "");  // cleared when the terminator does not fit
}

TEST_F(UtilTest, SwitchWordsAreExactAndCaseSensitive)
{
    // The function pointer lets both converters share one table. Each knows only its own pair of
    // words, so "enable" is refused by the on/off converter.
    struct Case {
        bool (*fn)(const char *, uint8_t *);
        const char *text;
        bool ok;
        uint8_t flag;
    } cases[] = {
        {UIL_ConvertStrToBool, "on", true, 1},          {UIL_ConvertStrToBool, "off", true, 0},
        {UIL_ConvertStrToBool, "ON", false, 9},         {UIL_ConvertStrToBool, "on ", false, 9},
        {UIL_ConvertStrToBool, "enable", false, 9},     {UIL_ConvertStateStrToBool, "enable", true, 1},
        {UIL_ConvertStateStrToBool, "disable", true, 0}, {UIL_ConvertStateStrToBool, "Enable", false, 9},
        {UIL_ConvertStateStrToBool, "", false, 9},
    };
    for (const Case &c : cases) {
        // 9 is neither on nor off, so a refused word is seen to leave the flag as it was.
        uint8_t flag = 9;
        EXPECT_EQ(c.fn(c.text, &flag), c.ok) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
    }
    uint8_t flag = 9;
    EXPECT_FALSE(UIL_ConvertStrToBool(nullptr, &flag));
    EXPECT_FALSE(UIL_ConvertStateStrToBool("on", nullptr));
    std::vector<std::string> bodies = Bodies();
    ASSERT_FALSE(bodies.empty());
    // The first refusal is the unknown word "ON", the last one the null flag pointer; the two have
    // different texts.
    EXPECT_EQ(bodies.front(), "The input parameter is invalid.");
    EXPECT_EQ(bodies.back(), "The input parameter is null.");
}

TEST_F(UtilTest, BoolAndByteCountTexts)
{
    char buf[32];
    // Room is needed for "off" and its terminator, so 3 is too small and 4 is enough.
    EXPECT_FALSE(UIL_ConvertBoolToStr(0, buf, 3));
    ASSERT_TRUE(UIL_ConvertBoolToStr(0, buf, 4));
    EXPECT_STREQ(buf, "off");
    // Any non-zero value counts as on, not just 1.
    ASSERT_TRUE(UIL_ConvertBoolToStr(7, buf, 4));
    EXPECT_STREQ(buf, "on");

    // A larger unit is used only when nothing is lost: 2048 is 2KB, but 1536 stays in bytes and
    // 1025 * 1024 stays at 1025KB. In the last row 4294967295 * 512 is past 32 bits, yet not a
    // multiple of 1024, so it is printed in bytes.
    struct Case {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0Byte"},          {1023, "1023Byte"},         {1536, "1536Byte"},
        {2048, "2KB"},         {1025u * 1024, "1025KB"},   {1024u * 1024 * 1024, "1GB"},
        {3u * 1024 * 1024 * 1024, "3GB"},                  {4294967295u, "4294967295Byte"},
        // Past 32 bits: GB stays the largest unit.
        {4ull << 30, "4GB"},   {2048ull << 30, "2048GB"},  {(4294967295ull << 9), "2199023255040Byte"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(UIL_ConvertByteToManual(c.bytes, buf, sizeof(buf))) << c.bytes;
        EXPECT_STREQ(buf, c.text);
    }
    // 1024 would need only a few bytes as "1KB", yet 14 is refused: the room asked for does not
    // follow the length of the text.
    EXPECT_FALSE(UIL_ConvertByteToManual(1024, buf, 14));
    EXPECT_FALSE(UIL_ConvertByteToManual(1024, nullptr, 32));
}

TEST_F(UtilTest, TimesDoNotWrapAndUserIdIsTheRealOne)
{
    uint64_t us = 0;
    ASSERT_EQ(UIL_GetDayTime(&us), 1024);
    const int64_t now = UIL_GetCurrentTime();
    // Microseconds since the epoch: far above 2^32, and within a second of the clock.
    EXPECT_GT(us, 1ull << 40);
    // Both sides are signed before the subtraction, because the second may tick over between the
    // two calls and make the difference -1, which would wrap if unsigned.
    EXPECT_LE(static_cast<int64_t>(us / 1000000) - now, 1);
    EXPECT_GE(static_cast<int64_t>(us / 1000000) - now, -1);
    EXPECT_EQ(UIL_GetDayTime(nullptr), 1030);

    // The real user id as the library's uid hook gives it.
    char uid[16];
    UIL_SetUidHook(uiatest::PlainUid);
    UIL_GetUserIdStr(uid, sizeof(uid));
    EXPECT_STREQ(uid, "1000");
    // A null hook takes the replacement away, and the id comes from the process again.
    UIL_SetUidHook(nullptr);
    UIL_GetUserIdStr(uid, sizeof(uid));
    EXPECT_EQ(std::string(uid), std::to_string(getuid()));
}

TEST_F(UtilTest, BubbleSortComparesSigned)
{
    // Keys are compared as int32_t, so 0x80000000 is the smallest value and sorts before 1.
    // Callers with keys from 2^31 up get them first.
    struct Case {
        std::vector<uint32_t> in;
        std::vector<uint32_t> out;
    } cases[] = {
        {{5, 3, 9, 1}, {1, 3, 5, 9}},
        {{1, 2, 3}, {1, 2, 3}},
        {{7}, {7}},
        {{2, 0x80000000u, 1}, {0x80000000u, 1, 2}},
        {{4, 4, 1, 4}, {1, 4, 4, 4}},
    };
    for (Case &c : cases) {
        UIL_BubbleSort(c.in.data(), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(c.in, c.out);
    }
    uint32_t two[] = {2, 1};
    // With a count of 0 the array must stay as it is, even though it is out of order.
    UIL_BubbleSort(two, 0);
    EXPECT_EQ(two[0], 2u);
    UIL_BubbleSort(nullptr, 3);
    EXPECT_THAT(Bodies(), ElementsAre("Invalid parameters."));
}

// A list of nodes built from keys (and flags), sorted, read back as node indexes.
template <typename Node>
std::vector<int> SortedOrder(const std::vector<uint32_t> &keys, void (*sort)(UIL_LIST_HEAD_T *),
                             uint32_t Node::*key, const std::vector<uint32_t> &flags = {})
{
    // Created at full size before linking, because the list holds the nodes' addresses and a
    // growing vector would move them.
    std::vector<Node> nodes(keys.size());
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    for (size_t i = 0; i < keys.size(); ++i) {
        nodes[i].*key = keys[i];
        // Only the path record is given a flag; for other node types the branch is discarded at
        // compile time, so they need no uiSharedCard. Missing flags count as 0.
        if constexpr (std::is_same_v<Node, UIL_PATH_PERF_INFO_T>) {
            nodes[i].uiSharedCard = i < flags.size() ? flags[i] : 0;
        }
        UIL_ListAddTail(&nodes[i].stList, &head);
    }
    sort(&head);
    std::vector<int> order;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        // The distance from the start of the vector is the node's index before sorting, which
        // tells equal keys apart. The cast needs stList to be the first member of Node.
        order.push_back(static_cast<int>(reinterpret_cast<Node *>(n) - nodes.data()));
        // The walk uses only next, so the back links are checked here; a sort that relinked one
        // direction would otherwise pass.
        EXPECT_EQ(n->next->prev, n);
    }
    // Also covers the empty list, where the loop above never runs and the head must still point to
    // itself.
    EXPECT_EQ(head.prev->next, &head);
    return order;
}

TEST_F(UtilTest, ListSortsAreStableAndEndForAnyKey)
{
    // Keys 1, 0, 1, 0: the two nodes of each key keep their first order.
    EXPECT_THAT(SortedOrder<UIL_DISK_TPG_T>({1, 0, 1, 0}, UIL_SortDiskTpgList,
                                                 &UIL_DISK_TPG_T::uiTpgId),
                ElementsAre(1, 3, 0, 2));
    // The same keys and the same expected order as for the disk TPG list, so both sorts keep to
    // one rule.
    EXPECT_THAT(SortedOrder<UIL_TPG_NODE_T>({1, 0, 1, 0}, UIL_SortTpgNodeList,
                                            &UIL_TPG_NODE_T::uiTpgId),
                ElementsAre(1, 3, 0, 2));
    // Keys at or above the bound follow the others in their first order.
    EXPECT_THAT(SortedOrder<UIL_DISK_TPG_T>({40, 3, 32, 0}, UIL_SortDiskTpgList,
                                                 &UIL_DISK_TPG_T::uiTpgId),
                ElementsAre(3, 1, 0, 2));
    // This sort still puts 32 before 33, where the disk TPG sort above leaves 40 ahead of 32. The
    // two therefore do not share a bound.
    EXPECT_THAT(SortedOrder<UIL_PATH_PERF_INFO_T>({33, 32, 40}, UIL_SortPathIoStatisticList,
                                                  &UIL_PATH_PERF_INFO_T::uiTpgId),
                ElementsAre(1, 0, 2));
    // Keys 2, 1 (flagged), 0: 0, 2, then the flagged node; flagged nodes keep their order.
    EXPECT_THAT(SortedOrder<UIL_PATH_PERF_INFO_T>({2, 1, 0}, UIL_SortPathIoStatisticList,
                                                  &UIL_PATH_PERF_INFO_T::uiTpgId, {0, 1, 0}),
                ElementsAre(2, 0, 1));
    // The unflagged keys 1 and 0 are sorted among themselves into nodes 2, 1; the flagged nodes 0
    // and 3 follow.
    EXPECT_THAT(SortedOrder<UIL_PATH_PERF_INFO_T>({5, 1, 0, 7}, UIL_SortPathIoStatisticList,
                                                  &UIL_PATH_PERF_INFO_T::uiTpgId, {1, 0, 0, 1}),
                ElementsAre(2, 1, 0, 3));
    EXPECT_TRUE(SortedOrder<UIL_DISK_TPG_T>({}, UIL_SortDiskTpgList,
                                                 &UIL_DISK_TPG_T::uiTpgId)
                    .empty());
}

TEST_F(UtilTest, TextLookupsPickLanguageAndFallBack)
{
    // The key "b" stands twice so that the lookup must show which row it takes: the first one.
    const UIL_TEXT_STR_ROW_T str[] = {{"a", "en-a", "cn-a"}, {"b", "en-b", "cn-b"},
                                      {"b", "en-b2", "cn-b2"}};
    const UIL_TEXT_CHAR_ROW_T chr[] = {{1, "en-1", "cn-1"}};
    const UIL_TEXT_INT_ROW_T num[] = {{0x53415111u, "Generate PR key", "cn"}};
    EXPECT_STREQ(UIL_LookupTextByStrKey(str, 3, "b", 0), "en-b");
    // Language 0 picks the English text; 1 and 2 both pick the other column.
    EXPECT_STREQ(UIL_LookupTextByStrKey(str, 3, "b", 2), "cn-b");
    EXPECT_STREQ(UIL_LookupTextByStrKey(str, 3, "B", 0), "Unknown Str");
    // The row count bounds the search: with 1, the rows of "b" are out of reach.
    EXPECT_STREQ(UIL_LookupTextByStrKey(str, 1, "b", 0), "Unknown Str");
    EXPECT_STREQ(UIL_LookupTextByCharKey(chr, 1, 1, 1), "cn-1");
    EXPECT_STREQ(UIL_LookupTextByCharKey(chr, 1, 2, 0), "Unknown Str");
    EXPECT_STREQ(UIL_LookupTextByIntKey(num, 1, 0x53415111u, 0), "Generate PR key");
    EXPECT_STREQ(UIL_LookupTextByU32Key(num, 1, 0x53415112u, 0), "Unknown Str");
}

TEST_F(UtilTest, ParseInputIdsTable)
{
    // Empty parts between semicolons are skipped, but a text with no id at all gives 1026, as does
    // any character that is not a digit or separator. An id above 65536 gives 1030, also when it
    // is too long for an integer type. One bad part refuses the whole text, including ids before
    // it.
    struct Case {
        const char *text;
        int result;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"7", 1024, {7}},
        {"1;5;12", 1024, {1, 5, 12}},
        {"1;;2;", 1024, {1, 2}},
        {"65536;1", 1024, {65536, 1}},
        {";", 1026, {}},
        {"", 1026, {}},
        {"65537", 1030, {}},
        {"1;99999999999999999999", 1030, {}},
        {"a", 1026, {}},      // not id 0
        {"1;2x", 1026, {}},   // not a silent cut at the first non-digit
        {" 3", 1026, {}},
        {"-1", 1026, {}},
    };
    for (const Case &c : cases) {
        uint32_t count = 99;
        // A non-null preset, so that the null required after 1030 must have been written by the
        // call.
        uint32_t *ids = reinterpret_cast<uint32_t *>(0x1);
        const int ret = UIL_ParseInputIDs(c.text, &count, &ids);
        EXPECT_EQ(ret, c.result) << c.text;
        if (ret == 1024) {
            EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), c.ids) << c.text;
            // After success the array belongs to the caller, who releases it with free.
            free(ids);
        } else {
            EXPECT_EQ(count, 99u) << c.text;  // the count is written only on success
            if (ret == 1030) {
                EXPECT_EQ(ids, nullptr) << c.text;
            }
        }
    }
    // 63 characters fit the work buffer; 64 would lose the last id, so they are refused.
    std::string fits;
    while (fits.size() < 60) fits += "1;";
    // Thirty times "1;" and then "123" make 63 characters and 31 ids, so a cut at the end would
    // show in the last id.
    fits += "123";
    ASSERT_EQ(fits.size(), 63u);
    uint32_t count = 0;
    uint32_t *ids = nullptr;
    ASSERT_EQ(UIL_ParseInputIDs(fits.c_str(), &count, &ids), 1024);
    EXPECT_EQ(count, 31u);
    EXPECT_EQ(ids[30], 123u);
    free(ids);
    EXPECT_EQ(UIL_ParseInputIDs((fits + "4").c_str(), &count, &ids), 1026);
    EXPECT_EQ(UIL_ParseInputIDs(nullptr, &count, &ids), 1030);

    // Drops the lines of the earlier refusals, so the exact match below sees this call alone.
    ClearTraceLog();
    (void)UIL_ParseInputIDs("65537", &count, &ids);
    EXPECT_THAT(Bodies(), ElementsAre("The number exceeds the unsigned int maximum value.."));
}

TEST_F(UtilTest, EraseZeroSafeTextsAndMasking)
{
    // The non-zero bytes move to the front in their order and zeros fill the rest. The result is
    // compared over all 7 bytes, since a plain string compare would stop at the first zero.
    char field[7] = {'A', 'B', 0, 'C', 0, 0, 'D'};
    UIL_StrEraseZero(field, sizeof(field));
    EXPECT_EQ(std::string(field, 7), std::string("ABCD\0\0\0", 7));

    struct Safe {
        const char *text;
        uint32_t count;
        // At most count characters are looked at, so "a;b" passes with 1 and fails with 3. The
        // check also ends at the terminator, which allows counts longer than the text, as with 99.
        bool safe;
    } safe[] = {{"abc", 3, true}, {"a;b", 3, false}, {"a;b", 1, true}, {"a!", 9, false},
                {"x`y", 9, false}, {"line\n", 9, false}, {"a-b_c.d", 99, true}};
    for (const Safe &s : safe) EXPECT_EQ(UIL_IsSafeString(s.text, s.count), s.safe) << s.text;
    // Each character is tried on its own, so one missing from the refused set cannot hide behind
    // another.
    for (char c : std::string("<>:\"\\|?*;&$`\n!")) {
        const char text[] = {'a', c, 0};
        EXPECT_FALSE(UIL_IsSafeString(text, 2)) << static_cast<int>(c);
    }
    EXPECT_FALSE(UIL_IsSafeString(nullptr, 1));

    struct Mask {
        const char *text;
        uint32_t len;
        int32_t mode;
        const char *out;
    } masks[] = {{"ABCDEFGHIJ", 16, 3, "**CDEFGHIJ"}, {"AB", 16, 3, "*B"}, {"ABCD", 16, 3, "*BCD"},
                 {"ABCDE", 16, 3, "*BCDE"},          {"", 16, 3, "*"},   {"ABCD", 4, 3, ""},
                 {"ABCD", 16, 0, "ABCD"}};
    for (const Mask &m : masks) {
        char buf[16] = "zzzz";
        UIL_CopyStrWithMask(buf, m.len, m.text, m.mode);
        EXPECT_STREQ(buf, m.out) << m.text;
    }
}

TEST_F(UtilTest, VendorDriverDisplayName)
{
    char out[129] = {0};
    // This one name is replaced by a display text; the others below are passed through as they
    // are.
    UIL_TransVendorDriverNamePrint("kq-default", out, sizeof(out));
    EXPECT_STREQ(out, "Vendor-specific(DEFAULT)");

    char other[129] = {0};
    // With no zero byte in the buffer beforehand, the terminator can only come from the call.
    memset(other, 'x', sizeof(other));
    UIL_TransVendorDriverNamePrint("kq-special", other, sizeof(other));
    EXPECT_STREQ(other, "kq-special");  // only the name, terminated, nothing read past it

    char same[129] = "kq-same";
    // Source and destination may be the same buffer, and the name must survive that.
    UIL_TransVendorDriverNamePrint(same, same, sizeof(same));
    EXPECT_STREQ(same, "kq-same");

    char narrow[4] = {0};
    UIL_TransVendorDriverNamePrint("abcdef", narrow, sizeof(narrow));
    // The name is cut to the size given and fills all four bytes, so it is compared by length.
    EXPECT_EQ(std::string(narrow, 4), "abcd");
}

// The driver's records of array 3 and vlun 5; every other id is refused.
int32_t ObjectDriver(uint32_t code, std::vector<uint8_t> &record)
{
    if (code == VXIOC_CMD_GET_ARRAY_INFO) {
        auto &rec = *reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(record.data());
        if (rec.uiArrayId != 3) return 1030;
        // Exactly 20 characters are copied, so a reader needs 21 bytes for the text and its
        // terminator.
        memcpy(rec.szArraySn, "21023598765432101234", 20);
        return 1024;
    }
    // The array's record takes one disk and one TPG (without paths).
    auto *words = reinterpret_cast<uint32_t *>(record.data());
    if (code == VXIOC_CMD_GET_DISK_IDS) {
        // The fifth word takes the number of disks; for the TPG request below it is the third
        // word.
        words[4] = 1;
        return 1024;
    }
    if (code == VXIOC_CMD_GET_TPG_IDS) {
        words[2] = 1;
        return 1024;
    }
    if (code == VXIOC_CMD_GET_TPG_INFO) return 1024;
    if (code == VXIOC_CMD_GET_VLUN_INFO) {
        auto &rec = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(record.data());
        if (rec.uiVlunId != 5) return 1031;
        memcpy(rec.szWwn, "6001234567890abcdef0123456789abc", 32);
        rec.ucVlunType = 37;
        rec.uiDiskCount = 1;
        return 1024;
    }
    // Any other request is refused, so a lookup that asks for more than it should does not get
    // made-up data.
    return 1056;
}

TEST_F(UtilTest, IdentityLookups)
{
    driver_ = ObjectDriver;
    char sn[21];
    EXPECT_EQ(UIL_GetArraySN(3, sn, sizeof(sn)), 1024);
    EXPECT_STREQ(sn, "21023598765432101234");
    EXPECT_EQ(UIL_GetArraySN(3, sn, 20), 1030);
    // The driver's own 1030 for an unknown array is turned into 1057, which keeps it apart from
    // the 1030 for a small buffer.
    EXPECT_EQ(UIL_GetArraySN(4, sn, sizeof(sn)), 1057);

    char wwn[33];
    EXPECT_EQ(UIL_GetVLunWWN(5, wwn, sizeof(wwn)), 1024);
    EXPECT_STREQ(wwn, "6001234567890abcdef0123456789abc");
    // The size is checked only after the vlun was read: this call is one of the three WWN reads
    // counted below.
    EXPECT_EQ(UIL_GetVLunWWN(5, wwn, 32), 1030);
    EXPECT_EQ(UIL_GetVLunWWN(6, wwn, sizeof(wwn)), 1039);

    // Bad text and an unknown id both give 1039, and the type keeps its preset 'z'. The number
    // must fill the whole text, so "5x" is refused rather than read as 5.
    struct Case {
        const char *text;
        int result;
    } cases[] = {{"5", 1024}, {"6", 1039}, {"-5", 1039}, {"abc", 1039}, {"", 1039},
                 {"5x", 1039}, {"99999999999", 1039}};
    for (const Case &c : cases) {
        char type = 'z';
        EXPECT_EQ(UIL_GetVLunTypeFlag(c.text, &type), c.result) << c.text;
        EXPECT_EQ(type, c.result == 1024 ? 37 : 'z') << c.text;
    }
    // Only the well-formed ids reached the driver.
    size_t vlunRequests = 0;
    // The comparison adds 1 for each vlun request, so only that code is counted.
    for (const auto &r : sent_) vlunRequests += r.code == VXIOC_CMD_GET_VLUN_INFO;
    EXPECT_EQ(vlunRequests, 5u);  // three WWN reads, "5" and "6"

    std::vector<std::string> bodies = Bodies();
    EXPECT_THAT(bodies, ::testing::Contains("Get array info of ID(4) failed."));
    EXPECT_THAT(bodies, ::testing::Contains("Vlun WWN buffer(32) too small."));
    EXPECT_THAT(bodies, ::testing::Contains("Get vlun info of ID(6) failed."));
}

}  // namespace
