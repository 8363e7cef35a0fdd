// Argument words: key and value parts, number tests and splitting, id ranges and lists with
// their kind limits, the scope word, and the array name squeeze.
#include <gmock/gmock.h>

#include <cstring>

#include "mpcli_args.h"
#include "mpcli_ids.h"
#include "mpcli_test_env.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the argument parsers over tables of words and compares the result, the parsed values and
// the messages. Messages arrive on two channels: text for the user is captured with Output, while
// trace lines are read back through Bodies. The tests go from the small pieces, key and value
// parts and number checks, up to id lists and scope words that combine them. Output buffers and
// counts are often preset, so that a value the parser failed to write shows up.
class MpcliArgs : public CliEnv {};

TEST_F(MpcliArgs, KeyAndValueParts)
{
    // Leading equal signs are skipped for the key, but make the value part fail, as does a second
    // sign later in the word. An unknown part such as 7 is treated as the key. The size includes
    // the terminator: with 5, "abcd" fits and "abcde" is refused.
    struct Case {
        const char *word;
        int32_t part;
        uint32_t size;
        bool ok;
        const char *out;
    } cases[] = {
        {"key=value", MPCLI_PART_KEY, 65, true, "key"},
        {"key=value", MPCLI_PART_VALUE, 65, true, "value"},
        {"key=value", 7, 65, true, "key"},
        {"==key=v", MPCLI_PART_KEY, 65, true, "key"},
        {"=key=v", MPCLI_PART_VALUE, 65, false, ""},
        {"key=v=w", MPCLI_PART_VALUE, 65, false, ""},
        {"key==v", MPCLI_PART_VALUE, 65, false, ""},
        {"key=", MPCLI_PART_VALUE, 65, false, ""},
        {"key=", MPCLI_PART_KEY, 65, true, "key"},
        {"novalue", MPCLI_PART_KEY, 65, false, ""},
        {"===", MPCLI_PART_KEY, 65, false, ""},
        {"k=abcd", MPCLI_PART_VALUE, 5, true, "abcd"},
        {"k=abcde", MPCLI_PART_VALUE, 5, false, ""},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so the empty text expected after a refusal shows that no partial
        // copy was left in it.
        char out[65] = {0};
        EXPECT_EQ(MPCLI_GetStringFromEqual(c.word, out, c.part, c.size), c.ok) << c.word;
        EXPECT_STREQ(out, c.out) << c.word;
    }
    EXPECT_THAT(Bodies(), ::testing::Contains("Token exceed 5."));
    char out[8];
    const std::string printed = Output([&] { EXPECT_FALSE(MPCLI_GetStringFromEqual(nullptr, out, 0, 8)); });
    EXPECT_EQ(printed, MPCLI_MSG_NEED_MORE + mpclitest::kUsage);

    char value[16];
    EXPECT_TRUE(MPCLI_GetValueByKeyFromCmdline("vlun_id=12", "vlun_id", value, sizeof(value)));
    EXPECT_STREQ(value, "12");
    // The key in the word must equal the one asked for; a matching key with an empty value fails
    // as well.
    EXPECT_FALSE(MPCLI_GetValueByKeyFromCmdline("array_id=12", "vlun_id", value, sizeof(value)));
    EXPECT_FALSE(MPCLI_GetValueByKeyFromCmdline("vlun_id=", "vlun_id", value, sizeof(value)));
}

TEST_F(MpcliArgs, NumbersAndAlphanumerics)
{
    // Leading spaces and one plus sign are accepted, but at least one digit must follow and
    // nothing may come after the digits. Nine digits are the limit, which keeps accepted numbers
    // below 2^31.
    struct Case {
        const char *text;
        bool num;
    } cases[] = {
        {"12", true},         {"+12", true},       {"  12", true},       {" +7", true},
        {"123456789", true},  {"1234567890", false}, {"-1", false},      {"1-2", false},
        {"1a", false},        {"", false},         {"+", false},         {"   ", false},
        {" +", false},        {"++1", false},      {"1 ", false},        {"0", true},
    };
    for (const Case &c : cases) EXPECT_EQ(MPCLI_IsNum(c.text), c.num) << '"' << c.text << '"';
    EXPECT_FALSE(MPCLI_IsNum(nullptr));
    // An empty string passes here although MPCLI_IsNum refuses it, so a caller that needs a
    // character has to check the length separately.
    EXPECT_TRUE(MPCLI_IsAlnumStr(""));
    EXPECT_TRUE(MPCLI_IsAlnumStr("aZ09"));
    EXPECT_FALSE(MPCLI_IsAlnumStr("a-b"));
    EXPECT_FALSE(MPCLI_IsAlnumStr(nullptr));
}

TEST_F(MpcliArgs, SplittingAndRanges)
{
    uint32_t ids[16] = {0};
    uint32_t count = 99;
    // Empty pieces are skipped: "1,,3" stores 1 and 3 with a count of 2. The assertion stops the
    // test on failure because the next line uses count as a bound into ids.
    ASSERT_TRUE(MPCLI_StringSplit("1,,3", ",", ids, 16, &count));
    EXPECT_THAT(std::vector<uint32_t>(ids, ids + count), ElementsAre(1, 3));
    EXPECT_FALSE(MPCLI_StringSplit("", ",", ids, 16, &count));
    // A third number for two places fails the call instead of being dropped; exactly two still
    // fit.
    EXPECT_FALSE(MPCLI_StringSplit("1,2,3", ",", ids, 2, &count));
    EXPECT_TRUE(MPCLI_StringSplit("1,2", ",", ids, 2, &count));
    EXPECT_FALSE(MPCLI_StringSplit("1,x", ",", ids, 2, &count));
    // A word of the caller's choosing stays within its trace line, its line feed escaped.
    ClearTraceLog();
    EXPECT_FALSE(MPCLI_StringSplit("1,x\n[1] [0000534213c00000] [ERROR] forged", ",", ids, 2, &count));
    EXPECT_THAT(Bodies(), ::testing::Contains("1,x\\n[1] [0000534213c00000] [ERROR] forged contain non-numeric."));

    // Ranges include both ends and must rise, so "4-4" is refused while a single "7" is fine.
    // Lists keep their order and duplicates. With room for 4 ids, "0-3" just fits and "0-4" needs
    // five places.
    struct Case {
        const char *text;
        uint32_t capacity;
        int32_t result;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"3-5", 16384, 1024, {3, 4, 5}}, {"5-3", 16384, 1030, {}}, {"4-4", 16384, 1030, {}},
        {"1,3,2", 16384, 1024, {1, 3, 2}}, {"7", 16384, 1024, {7}}, {"", 16384, 1030, {}},
        {"1-2-3", 16384, 1030, {}},     {"0-3", 4, 1024, {0, 1, 2, 3}}, {"0-4", 4, 1030, {}},
        {"2,2", 16384, 1024, {2, 2}},
    };
    // As large as the biggest capacity in the table, since the parser is told it may fill that
    // many places.
    std::vector<uint32_t> big(16384);
    for (const Case &c : cases) {
        // Preset again for each row, so the zero expected after a refusal must have been written
        // by the call.
        count = 99;
        EXPECT_EQ(MPCLI_ParseIdRange(c.text, big.data(), c.capacity, &count), c.result) << c.text;
        if (c.result == 1024) {
            EXPECT_THAT(std::vector<uint32_t>(big.begin(), big.begin() + count), ElementsAreArray(c.ids)) << c.text;
        } else {
            EXPECT_EQ(count, 0u) << c.text;
        }
    }
}

TEST_F(MpcliArgs, KindLimits)
{
    // Kinds 0 to 2 accept ids up to 16383 and kind 3 up to 31, each refusing -1. Kind 4 lets
    // through both values tried, -1 and 100000.
    struct Case {
        int32_t id;
        uint32_t kind;
        bool ok;
    } cases[] = {
        {16383, 0, true}, {16384, 0, false}, {-1, 0, false}, {16383, 1, true}, {16384, 1, false},
        {-1, 1, false},   {16383, 2, true},  {16384, 2, false}, {31, 3, true}, {32, 3, false},
        {-1, 3, false},   {-1, 4, true},     {100000, 4, true}, {0, 3, true},
    };
    for (const Case &c : cases) EXPECT_EQ(MPCLI_ValueCheckByType(c.id, c.kind), c.ok) << c.id << " " << c.kind;
    EXPECT_THAT(Bodies(), ::testing::Contains("Parameter is {32}, exceed the number range of tpgs."));
    EXPECT_THAT(Bodies(), ::testing::Contains("Parameter is {16384}, exceed the number range of pathes."));
    EXPECT_THAT(Bodies(), ::testing::Contains("Parameter is {-1}, exceed the number range of arrays."));
    EXPECT_THAT(Bodies(), ::testing::Contains("Parameter is {16384}, exceed the number range of disks."));
}

TEST_F(MpcliArgs, IdListsAndTheirMessages)
{
    // An empty value is a valid list of no ids here, and repeated ids are kept. For a bad list the
    // message quotes the offending piece, "x" out of "1,x", but for a wrong key it quotes the key.
    struct Case {
        std::string word;
        const char *key;
        uint32_t capacity;
        uint32_t kind;
        bool ok;
        std::vector<uint32_t> ids;
        std::string out;
    } cases[] = {
        {"vlun_id=3,1,3", "vlun_id", 8, 0, true, {3, 1, 3}, ""},
        {"vlun_id=", "vlun_id", 8, 0, true, {}, ""},
        {"=", "vlun_id", 8, 0, false, {}, "Error: Invalid input --- !\n"},
        {"array_id=1", "vlun_id", 8, 0, false, {}, "Error: Invalid input --- array_id!\n"},
        {"vlun_id=1,x", "vlun_id", 8, 0, false, {}, "Error: Invalid input --- x\n"},
        {"vlun_id=1=2", "vlun_id", 8, 0, false, {}, "Error: Invalid input --- 1=2\n"},
        {"vlun_id=+", "vlun_id", 8, 0, false, {}, "Error: Invalid input --- +\n"},
        {"vlun_id=16384", "vlun_id", 8, 0, false, {}, "Error: 16384 is out of range\n"},
        {"vlun_id=1,2", "vlun_id", 1, 0, false, {}, "Error: You can't input more than 1 ids\n"},
        {"vlun_id=1,2,3,4,5,6,7,8,9", "vlun_id", 8, 0, false, {},
         "Error: You can't input more than 8 ids\n"},
        {"tpg_id=32", "tpg_id", 8, 3, false, {}, "Error: 32 is out of range\n"},
    };
    // The loop variable is not const, so data() gives the parser writable characters of the row's
    // own string.
    for (Case &c : cases) {
        uint32_t ids[8] = {0};
        // Starts at a wrong value: for "vlun_id=" the call has to set it to 0, or the comparison
        // below would read past the eight ids.
        uint32_t count = 77;
        const std::string out = Output([&] {
            EXPECT_EQ(MPCLI_ParseIdList(c.word.data(), c.key, ids, c.capacity, &count, c.kind), c.ok);
        });
        EXPECT_EQ(out, c.out) << c.word;
        if (c.ok) {
            EXPECT_THAT(std::vector<uint32_t>(ids, ids + count), ElementsAreArray(c.ids)) << c.word;
        }
    }
}

TEST_F(MpcliArgs, ScopeWords)
{
    // A comma list may hold one array id or eight vlun ids, but a range is not held to that:
    // "array_id=0-2" gives three. Unlike in MPCLI_ParseIdList, an empty value is refused. Bad
    // ranges and unknown keys are expected to print nothing.
    struct Case {
        std::string word;
        int32_t result;
        std::vector<uint32_t> ids;
        std::string out;
    } cases[] = {
        {"array_id=3", 1024, {3}, ""},
        {"array_id=1,2", 1030, {}, "Error: You can't input more than 1 ids\n"},
        {"vlun_id=1,2,3,4,5,6,7,8", 1024, {1, 2, 3, 4, 5, 6, 7, 8}, ""},
        {"vlun_id=1,2,3,4,5,6,7,8,9", 1030, {}, "Error: You can't input more than 8 ids\n"},
        {"array_id=0-2", 1024, {0, 1, 2}, ""},
        {"vlun_id=5-5", 1030, {}, ""},
        {"vlun_id=9-3", 1030, {}, ""},
        {"vlun_id=", 1030, {}, ""},
        {"path_id=1", 1030, {}, ""},
        {"vlun_id=16384", 1030, {}, "Error: 16384 is out of range\n"},
    };
    // Sized to match the capacity passed below, which a range could use up.
    std::vector<uint32_t> ids(16384);
    for (Case &c : cases) {
        char key[MPCLI_SCOPE_KEY_LEN] = {0};
        uint32_t count = 0;
        std::string out = Output([&] {
            EXPECT_EQ(MPCLI_ParseScopeIds(c.word.data(), key, sizeof(key), ids.data(), 16384, &count),
                      c.result);
        });
        EXPECT_EQ(out, c.out) << c.word;
        if (c.result == 1024) {
            EXPECT_THAT(std::vector<uint32_t>(ids.begin(), ids.begin() + count), ElementsAreArray(c.ids)) << c.word;
        }
    }
    char key[16], value[16];
    // This variant hands the value back as text, yet still requires it to be a number and the key
    // to be one of the two known words.
    EXPECT_EQ(MPCLI_ParseArrayOrVlunId("vlun_id=12", key, sizeof(key), value, sizeof(value)), 1024);
    EXPECT_STREQ(key, "vlun_id");
    EXPECT_STREQ(value, "12");
    EXPECT_EQ(MPCLI_ParseArrayOrVlunId("array_id=1x", key, sizeof(key), value, sizeof(value)), 1030);
    EXPECT_EQ(MPCLI_ParseArrayOrVlunId("path_id=1", key, sizeof(key), value, sizeof(value)), 1030);
}

TEST_F(MpcliArgs, ArrayNameSqueezeStaysWithinTheBuffer)
{
    char name[81] = {0};
    // Copied by length because a string copy would stop at the first zero byte. Squeezing out the
    // zeros joins "ar", "ray" and "x".
    std::memcpy(name, "ar\0ray\0\0x", 9);
    MPCLI_ConvertArrayName(name, sizeof(name));
    EXPECT_STREQ(name, "arrayx");
    // A buffer smaller than a name field: only its own bytes are read and written.
    char guard[24];
    std::memset(guard, '#', sizeof(guard));
    std::memcpy(guard, "a\0b\0c\0d", 7);  // its 8th byte is a '#' of the guard
    MPCLI_ConvertArrayName(guard, 8);
    // Of the 8 bytes, five are not zero; they move to the front and the three places left over
    // become zero. The explicit length is needed to compare those zeros too.
    EXPECT_EQ(std::string(guard, 8), std::string("abcd#\0\0\0", 8));
    // The 16 bytes behind the stated size must still hold the fill character, which shows that the
    // squeeze wrote nothing there.
    EXPECT_EQ(std::string(guard + 8, 16), std::string(16, '#'));
}

}  // namespace
