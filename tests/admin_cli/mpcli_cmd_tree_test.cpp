// The command tree read from small files, one per rule of the file format, and the matching of
// dotted paths against a tree.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mpcli_test_env.h"
#include "uil_cmd_match.h"
#include "uil_cmd_tree.h"

namespace {

using mpclitest::CliEnv;
using ::testing::ElementsAre;

// Fixture that turns a small XML text into the global command tree and flattens the tree to
// strings, so that a whole tree compares with one list. Build writes the file, then has the
// library parse it into g_cmdTreeList; Dump and the matching tests read from there. That list is
// shared by the whole process, so it is released before each Build and again in TearDown.
class CmdTree : public CliEnv {
 protected:
    void TearDown() override
    {
        // The list outlives the fixture, so nodes left here would still be there when the next
        // test starts. It goes before the base class takes down the environment.
        INTF_UIL_CmdTreeFini();
        CliEnv::TearDown();
    }
    void Build(const std::string &xml)
    {
        // FileRules calls Build once per case, so the former tree is released first and each case
        // is compared with its own file alone.
        INTF_UIL_CmdTreeFini();
        WriteCmdTree(xml);
        INTF_UIL_CmdTreeInit();
    }
    // Every node depth first: its full name and the attributes it holds.
    static std::vector<std::string> Dump(const UIL_LIST_HEAD_T *list = &g_cmdTreeList)
    {
        std::vector<std::string> out;
        // The list is circular and its head holds no node: an empty list points back to the head
        // and the loop body does not run.
        for (const UIL_LIST_HEAD_T *p = list->next; p != list; p = p->next) {
            // The cast from link to node holds only while the link is the first member of
            // UIL_CMD_TREE_NODE_T.
            const auto *n = reinterpret_cast<const UIL_CMD_TREE_NODE_T *>(p);
            std::string line = n->name;
            const std::pair<const char *, const char *> attrs[] = {
                {"ptype", n->ptype}, {"exec", n->exec},   {"haveval", n->haveval},
                {"valonly", n->valonly}, {"intervalmode", n->intervalmode},
                {"help", n->help},   {"range", n->range}};
            // Unset attributes are left out and the rest follow the order of attrs, not of the
            // file: help='H' read before exec='true' still gives "show exec=true help=H".
            for (const auto &[key, value] : attrs)
                if (value[0] != '\0') line += std::string(" ") + key + "=" + value;
            out.push_back(line);
            // A child's name already holds its full dotted path, such as "show.vlun", so no prefix
            // is added. Children come straight after their parent, in list order.
            for (const std::string &child : Dump(&n->children)) out.push_back(child);
        }
        return out;
    }
};

TEST_F(CmdTree, FileRules)
{
    // These are the longest values accepted for help (255) and ptype (32). The limit case repeats
    // the node with one more character in each and expects the first values to stay, while range
    // and haveval of the same element are still taken.
    const std::string h255(255, 'h');
    const std::string t32(32, 't');
    struct Case {
        const char *rule;
        std::string xml;
        std::vector<std::string> tree;
    } cases[] = {
        {"the root tag is exact", "<root><c name='show'/></root>", {}},
        {"tags are never read",
         "<ROOT><any name='show' exec='true'><other name='vlun'/></any></ROOT>",
         {"show exec=true", "show.vlun"}},
        {"rollback is skipped at the first level only",
         "<ROOT><c name='rollback'><c name='x'/></c><c name='show'><c name='rollback'/></c></ROOT>",
         {"show", "show.rollback"}},
        {"third_party_migration ends its level below the first",
         "<ROOT><c name='show'><c name='a'/><c name='third_party_migration'/><c name='b'/></c>"
         "<c name='third_party_migration'/><c name='set'/></ROOT>",
         {"show", "show.a", "third_party_migration", "set"}},
        {"equal full names are one node",
         "<ROOT><c name='show' help='H'><c name='a'/></c>"
         "<c name='show' exec='true'><c name='b'/><c name='a' exec='false'/></c></ROOT>",
         {"show exec=true help=H", "show.a exec=false", "show.b"}},
        {"values over their limits are ignored",
         "<ROOT><c name='a' help='" + h255 + "' ptype='" + t32 + "'/>"
         "<c name='a' help='" + h255 + "h' ptype='" + t32 + "t' range='1-2' haveval='x' other='y'/></ROOT>",
         {"a ptype=" + t32 + " haveval=x help=" + h255 + " range=1-2"}},
        {"an element without a name is skipped with its subtree",
         "<ROOT><c name='show'><c><c name='deep'/></c><c name='b'/></c><c><c name='x'/></c>"
         "<c name='set'/></ROOT>",
         {"show", "show.b", "set"}},
        {"text and comments are skipped",
         "<ROOT> text <!-- note --><c name='a'> more <c name='b'/></c></ROOT>", {"a", "a.b"}},
        {"a file that is not XML gives no tree", "<ROOT><c name='a'>", {}},
    };
    for (const Case &c : cases) {
        fflush(stderr);
        ::testing::internal::CaptureStderr();
        // Standard output and standard error are joined and must both be empty: even the file that
        // is not XML gives no printed text, only an empty tree.
        const std::string out = mpclitest::Output([&] { Build(c.xml); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr() + out, "") << c.rule;
        // In the case of equal names the second "show" adds exec to the existing node, its "b" is
        // appended, and its "a" only fills in the first "a". So "show.a" stays ahead of "show.b"
        // although the file names "b" first the second time.
        EXPECT_EQ(Dump(), c.tree) << c.rule;
    }
}

TEST_F(CmdTree, NoFileNoTree)
{
    // Init is called directly, not through Build, because Build would write the file whose absence
    // is tested.
    INTF_UIL_CmdTreeInit();
    EXPECT_TRUE(UIL_ListEmpty(&g_cmdTreeList));
    const std::string missing = "The file {/etc/vx_cmd_cfg_plus.xml} is not existed.";
    const std::vector<std::string> lines = Bodies();
    // A single Init logs the missing file twice, so the lines are counted and not just looked for.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), 2);
    EXPECT_THAT(Bodies(), ::testing::Contains("Create Varnex cmd tree failed."));
}

TEST_F(CmdTree, AttributeReadersAndAllocation)
{
    // The type words match exactly: "Int" with a capital, the empty text and null all give 0.
    for (const auto &[text, type] : std::vector<std::pair<const char *, int32_t>>{
             {"int", 2}, {"string", 1}, {"enum", 3}, {"Int", 0}, {"", 0}, {nullptr, 0}})
        EXPECT_EQ(INTF_UIL_GetParamType(text), type) << (text ? text : "NULL");
    EXPECT_TRUE(INTF_UIL_GetIntervalMode("true"));
    EXPECT_FALSE(INTF_UIL_GetIntervalMode("yes"));
    EXPECT_FALSE(INTF_UIL_GetIntervalMode(nullptr));
    // There are three answers here: 1 for "true", 2 for "false" and 0 for any other text, so a
    // caller cannot use the result as a plain yes or no.
    EXPECT_EQ(INTF_UIL_CheckParamValNumOnly("true"), 1);
    EXPECT_EQ(INTF_UIL_CheckParamValNumOnly("false"), 2);
    EXPECT_EQ(INTF_UIL_CheckParamValNumOnly("x"), 0);
    // 7 is neither of the values a conversion stores, so finding it afterwards proves that a
    // refused text leaves the flag unwritten.
    uint8_t flag = 7;
    EXPECT_EQ(UIL_StrConvertToBool("maybe", &flag), 1030);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(UIL_StrConvertToBool("true", &flag), 1024);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(UIL_StrConvertToBool("false", &flag), 1024);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(MPUIL_ZMalloc(0), nullptr);
    // 67108865 is 2^26 + 1 bytes. It is refused with null, as is a size of zero, so callers must
    // expect null for reasons other than exhausted memory.
    EXPECT_EQ(MPUIL_ZMalloc(67108865), nullptr);
    void *one = MPUIL_ZMalloc(1);
    EXPECT_NE(one, nullptr);
    free(one);
}

TEST_F(CmdTree, DottedPaths)
{
    // The columns are the dots plus one, and the position is the zero-based index of the last dot:
    // in "show.vlun.id=" the dots are at 4 and 9, which gives 3 and 9. Without a dot the position
    // is set to 0, not left at its former value.
    int32_t dot = -1;
    EXPECT_EQ(UIL_GetColumnNumOfStrByDotDividedAndRightDotPos("show.vlun.id=", &dot), 3);
    EXPECT_EQ(dot, 9);
    EXPECT_EQ(UIL_GetColumnNumOfStrByDotDividedAndRightDotPos("show", &dot), 1);
    EXPECT_EQ(dot, 0);
    EXPECT_EQ(UIL_GetColumnNumOfStrByDotDividedAndRightDotPos(nullptr, &dot), 0);
    // The returned strings belong to the caller, so each is copied and then freed. Null becomes
    // "NULL" and may be passed to free as it is.
    auto text = [](char *s) {
        std::string out = s ? s : "NULL";
        free(s);
        return out;
    };
    // The right part is what follows the last dot. A word without a dot comes back whole, but an
    // empty part, as in "a.", gives null and not an empty string.
    EXPECT_EQ(text(UIL_GetRightSubStrByDotDivided("a.b.c")), "c");
    EXPECT_EQ(text(UIL_GetRightSubStrByDotDivided("abc")), "abc");
    EXPECT_EQ(text(UIL_GetRightSubStrByDotDivided("")), "NULL");
    EXPECT_EQ(text(UIL_GetRightSubStrByDotDivided("a.")), "NULL");
    // The counterpart keeps what stands before the last dot. Here a word without a dot gives null,
    // since nothing would remain, and so does ".b".
    EXPECT_EQ(text(UIL_DeleteRightSubStrByDotDivided("a.b.c")), "a.b");
    EXPECT_EQ(text(UIL_DeleteRightSubStrByDotDivided("abc")), "NULL");
    EXPECT_EQ(text(UIL_DeleteRightSubStrByDotDivided(".b")), "NULL");
    // Columns count from 1, so 0 and 4 are the nearest values outside the three columns of
    // "a.bb.c".
    for (int32_t col = 0; col <= 4; ++col) {
        const char *want[] = {"NULL", "a", "bb", "c", "NULL"};
        EXPECT_EQ(text(UIL_GetSubStrWithWhichColumnByDot("a.bb.c", col)), want[col]) << col;
    }
}

// Fixture with a fixed tree for matching typed paths. Match runs one lookup and copies the answer
// into plain values, so that a test can compare it after the library's candidate list is gone.
class CmdMatch : public CmdTree {
 protected:
    void SetUp() override
    {
        CmdTree::SetUp();
        // The names are chosen to collide: "a" is also the start of "ab", and "vlun" and "version"
        // share their first letter. "bad" carries an exec text that is neither true nor false.
        Build("<ROOT>"
              "<c name='a' exec='true'><c name='x' exec='false'/></c>"
              "<c name='ab' exec='true'/>"
              "<c name='show' exec='false'><c name='vlun' exec='true'/>"
              "<c name='version' exec='true'><c name='verbose' exec='true'/></c>"
              "<c name='bad' exec='maybe'/></c>"
              "<c name='set' exec='false'><c name='level=' exec='true' ptype='int'/></c>"
              "</ROOT>");
    }
    struct Answer {
        int32_t code;
        std::vector<std::string> candidates;
        int executable;
        std::string node;
    };
    static Answer Match(const char *path, uint8_t spaceDone)
    {
        UIL_TAB_MATCH_RESULT_T r;
        // These start values show whether the call wrote to the record: the row with space flag 2
        // expects the 7 to survive. The candidate list must be initialised too, since the loop
        // below walks it even after a refused call.
        r.executable = 7;
        r.node = nullptr;
        UIL_ListInit(&r.candidates);
        Answer a;
        a.code = INTF_UIL_GetTabKeyMatchResult(path, spaceDone, &r);
        for (UIL_LIST_HEAD_T *p = r.candidates.next; p != &r.candidates; p = p->next)
            a.candidates.emplace_back(reinterpret_cast<UIL_MATCHED_NODE_T *>(p)->text);
        a.executable = r.executable;
        // The matched node's name is its last word only, "version" and not "show.version", unlike
        // the full names Dump reads. The blank stays when ptype is empty, hence "a " in the table;
        // "-" means no node.
        a.node = r.node == nullptr ? "-" : std::string(r.node->name) + " " + r.node->ptype;
        // The candidates are freed only after their texts have been copied.
        INTF_UIL_ClearMatchNodeList(&r.candidates);
        return a;
    }
};

TEST_F(CmdMatch, PathsAndSpaceFlags)
{
    struct Case {
        const char *path;
        uint8_t spaceDone;
        Answer want;
    } cases[] = {
        {"", 0, {5, {"a", "ab", "show", "set"}, 0, "-"}},
        {"", 1, {5, {"a", "ab", "show", "set"}, 0, "-"}},
        {"a", 0, {3, {"a", "ab"}, 0, "-"}},
        {"a", 1, {2, {"x"}, 1, "a "}},
        {"ab", 0, {2, {}, 1, "ab "}},
        {"sh", 0, {4, {"show"}, 0, "-"}},
        {"sh", 1, {4, {"show"}, 0, "-"}},
        {"show.v", 0, {3, {"vlun", "version"}, 0, "-"}},
        {"show.vl", 0, {4, {"vlun"}, 1, "-"}},
        {"show.version", 1, {2, {"verbose"}, 1, "version "}},
        {"show.version", 0, {2, {"verbose"}, 1, "version "}},
        {"set.level=", 0, {2, {}, 1, "level= int"}},
        {"sh.vlun", 0, {1, {}, 0, "-"}},
        {"show.bad", 0, {1, {}, 0, "-"}},  // an "exec" that is neither true nor false
        {"show.ba", 0, {1, {}, 0, "-"}},
        {"zzz", 1, {1, {}, 0, "-"}},
        {"show.vlun", 2, {1, {}, 7, "-"}},  // the record untouched
    };
    // The codes seen here are 5 for an empty path, 4 for one word begun, 3 for several, 2 for a
    // node found and 1 for nothing. "a" without a space could still become "ab" and gives 3; with
    // the space it is finished and gives 2 with its child "x". Only the last word may be
    // shortened: "sh" offers "show", but "sh.vlun" finds nothing.
    for (const Case &c : cases) {
        const Answer a = Match(c.path, c.spaceDone);
        EXPECT_EQ(a.code, c.want.code) << c.path << " " << int(c.spaceDone);
        EXPECT_EQ(a.candidates, c.want.candidates) << c.path << " " << int(c.spaceDone);
        EXPECT_EQ(a.executable, c.want.executable) << c.path << " " << int(c.spaceDone);
        EXPECT_EQ(a.node, c.want.node) << c.path << " " << int(c.spaceDone);
    }
    UIL_TAB_MATCH_RESULT_T r{};
    // A null path or record gives 0, a code that no row of the table above returns.
    EXPECT_EQ(INTF_UIL_GetTabKeyMatchResult(nullptr, 0, &r), 0);
    EXPECT_EQ(INTF_UIL_GetTabKeyMatchResult("a", 0, nullptr), 0);
}

TEST_F(CmdMatch, LongWordsAreNeverOffered)
{
    const std::string w31(31, 'w');
    const std::string w32(32, 'v');
    const std::string w33(33, 'u');
    // "b" is short enough itself but stands behind the word of 32 characters, so its absence from
    // the first-level list shows that the listing ends there and does not just skip the long word.
    Build("<ROOT><c name='a' exec='true'><c name='" + w32 + "' exec='true'/><c name='" + w33 +
          "' exec='true'/></c><c name='" + w31 + "'/><c name='" + w32 + "'/><c name='b'/></ROOT>");
    // The first-level listing stops at the first word over 31 characters.
    EXPECT_THAT(Match("", 0).candidates, ElementsAre("a", w31));
    // Below the first level the limit is one character higher: 32 is offered and 33 is not.
    EXPECT_THAT(Match("a", 1).candidates, ElementsAre(w32));
}

TEST_F(CmdMatch, EmptyTree)
{
    Build("<ROOT/>");
    // An empty path still answers 5 when there is nothing to list, so the code alone does not
    // promise candidates.
    EXPECT_EQ(Match("", 0).code, 5);
    EXPECT_TRUE(Match("", 0).candidates.empty());
    EXPECT_EQ(Match("show", 0).code, 1);
}

}  // namespace
