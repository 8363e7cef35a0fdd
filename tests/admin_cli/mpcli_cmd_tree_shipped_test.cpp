// The shipped command tree against the command tables: every verb and sub-command is a word of
// the tree with a valid "exec", every "set" key is a parameter whose values follow the key's value
// check and whose help comes from its usage text, and every element of the file is usable.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "mpcli_dispatch.h"
#include "mpcli_test_env.h"
#include "shipped_tree_env.h"
#include "uil_cmd_match.h"
#include "uil_cmd_tree.h"
#include "uil_usercfg_items.h"

namespace {

using mpclitest::CliEnv;

// Compares the tree in g_cmdTreeList with the option tables in both directions. One test looks up
// a dotted path for each table word; another derives the type, range and help of each "set"
// parameter from its configuration item or fixed words. The last walks the whole tree, so elements
// that no table names are checked too. A new "set" parameter needs an entry in kNumberKeys or
// kWordKeys, and a new verb needs a row in kVerbs for its sub-commands to be covered.
struct Table {
    const char *verb;
    uint32_t rows;
    const MPCLI_OPTION_T *table;
};
// The pointer carries no length, so each row count must belong to the table beside it.
const Table kVerbs[] = {
    {"show", MPCLI_SHOW_ROWS, g_mpcliShowOption},
    {"set", MPCLI_SET_ROWS, g_mpcliSetOption},
    {"start", MPCLI_START_ROWS, g_mpcliStartOption},
    {"clear", MPCLI_CLEAR_ROWS, g_mpcliClearOption},
    {"add", MPCLI_ADD_ROWS, g_mpcliAddOption},
    {"del", MPCLI_DEL_ROWS, g_mpcliDelOption},
    {"check", MPCLI_CHECK_ROWS, g_mpcliCheckOption},
    {"stop", MPCLI_STOP_ROWS, g_mpcliStopOption},
    {"restore", MPCLI_RESTORE_ROWS, g_mpcliRestoreOption},
};

// The configuration item whose value check a numeric "set" key follows.
const std::map<std::string, std::string> kNumberKeys = {
    {"failbackdelaytime", "failbackdelaytime"},
    {"iosuspensiontime", "iosuspensiontime"},
    {"ioretry", "ioretry"},
    {"lb_io_threshold", "lb_io_threshold"},
    {"max_io_retry_timeout", "io_timeout"},
    {"hld_time", "hld_time"},
    {"hld_threshold", "hld_threshold"},
    {"hld_recovery_time", "hld_recover_time"},
    {"io_latency_threshold", "io_latency_threshold"},
    {"faulty_path_check_interval", "failpath_check_interval"},
    {"idle_path_check_interval", "idlepath_check_interval"},
    {"tod_time", "tod_time"},
    {"tod_threshold", "tod_threshold"},
    {"tod_recovery_time", "tod_recover_time"},
    {"frequent_tod_time", "ftod_time"},
    {"frequent_tod_threshold", "ftod_threshold"},
    {"frequent_tod_recovery_time", "ftod_recover_time"},
    {"ied_time", "ied_time"},
    {"ied_min_io", "ied_min_io"},
    {"ied_threshold", "ied_threshold"},
    {"ied_recovery_time", "ied_recover_time"},
    {"ifd_time", "ifd_time"},
    {"ifd_threshold", "ifd_threshold"},
    {"ifd_recovery_time", "ifd_recover_time"},
    {"sdd_threshold", "sdd_threshold"},
    {"sdd_recovery_time", "sdd_recover_time"},
    {"obsolete_path_clear_delaytime", "obsolete_path_clear_delaytime"},
};

// The options of the word-valued keys: the item's words, its numbers, or the on/off switch.
std::string ItemWords(const char *item)
{
    // This runs while kWordKeys is initialized, before any test can report a failure. An unknown
    // item therefore gives "?", which matches no real range and shows up in the later comparison.
    const UIL_CFG_ITEM_T *row = UIL_CfgGetItemByName(item, UIL_CFG_OBJ_TYPE_COMMON);
    std::string out;
    if (row == nullptr) return "?";
    if (row->enKind == UIL_PARAM_KIND_STRING) {
        // Unused word slots are null and are skipped. The dot is the separator of an enum range in
        // the tree, as in "on.off".
        for (const char *w : row->apcWords)
            if (w != nullptr) out += (out.empty() ? "" : ".") + std::string(w);
        return out;
    }
    // A range of 0 to 2 gives "0.1.2". uiMax must be below the largest uint32_t value, or v would
    // wrap to 0 and the loop would not end.
    for (uint32_t v = row->uiMin; v <= row->uiMax; ++v) out += (out.empty() ? "" : ".") + std::to_string(v);
    return out;
}
// The ranges are compared as whole strings, so the order of the words counts as well.
const std::map<std::string, std::string> kWordKeys = {
    {"workingmode", ItemWords("workingmode")},
    {"loadbalancemode", ItemWords("loadbalancemode")},
    {"luntrespass", "on.off"},
    {"alarmenable", "on.off"},
    {"path_reliability_enable", "on.off"},
    {"performance_record", "on.off"},
    {"shortest_iopath", "on.off"},
    {"pathstate", "enable.disable"},
    {"tpgstate", "enable.disable"},
};

class ShippedCmdTree : public mpclitest::ShippedTreeEnv {
 protected:
    static const UIL_CMD_TREE_NODE_T *Node(const std::string &path)
    {
        return UIL_SearchCmdTreeNode(path.c_str(), &g_cmdTreeList);
    }
    // The word must be in the tree with "exec" true or false.
    static void ExpectWord(const std::string &path)
    {
        const UIL_CMD_TREE_NODE_T *n = Node(path);
        // Protects the reads of n below. It leaves only this helper, so the calling loop goes on
        // to the next word.
        ASSERT_NE(n, nullptr) << path;
        uint8_t flag = 0;
        // 1024 says that the text could be converted. The flag is ignored, since true and false
        // are both allowed.
        EXPECT_EQ(UIL_StrConvertToBool(n->exec, &flag), 1024) << path << " exec=" << n->exec;
    }
    // A parameter is told from a sub-command by its usage text, which begins "set <key>=". The 5
    // extra characters are "set " and "=": for ioretry, 7 + 5 = 12 characters of "set ioretry="
    // are compared.
    static bool IsSetParameter(const MPCLI_OPTION_T &row)
    {
        return std::strncmp(row.pcHelp, (std::string("set ") + row.pcKeyword + "=").c_str(),
                            std::strlen(row.pcKeyword) + 5) == 0;
    }
};

TEST_F(ShippedCmdTree, EveryWordOfTheCommandTables)
{
    for (const MPCLI_OPTION_T &row : g_mpcliTopOption) ExpectWord(row.pcKeyword);
    ExpectWord("quit");
    // Below both help words the "set" keys stand without "=", because help is asked for the word
    // and not for a value.
    for (const char *help : {"help", "?"}) {
        for (const MPCLI_OPTION_T &row : g_mpcliHelpOption) ExpectWord(std::string(help) + "." + row.pcKeyword);
        for (const Table &t : kVerbs)
            for (uint32_t i = 0; i < t.rows; ++i)
                ExpectWord(std::string(help) + "." + t.verb + "." + t.table[i].pcKeyword);
    }
    for (const Table &t : kVerbs) {
        for (uint32_t i = 0; i < t.rows; ++i) {
            const MPCLI_OPTION_T &row = t.table[i];
            // Here a parameter of "set" must carry its "=" in the tree, while plain sub-commands
            // of the same table do not.
            const bool param = t.table == g_mpcliSetOption && IsSetParameter(row);
            ExpectWord(std::string(t.verb) + "." + row.pcKeyword + (param ? "=" : ""));
        }
    }
}

TEST_F(ShippedCmdTree, SetKeysFollowTheirValueChecksAndUsage)
{
    size_t params = 0;
    for (uint32_t i = 0; i < MPCLI_SET_ROWS; ++i) {
        const MPCLI_OPTION_T &row = g_mpcliSetOption[i];
        if (!IsSetParameter(row)) continue;
        ++params;
        const std::string key = row.pcKeyword;
        const UIL_CMD_TREE_NODE_T *n = Node("set." + key + "=");
        // Unlike in ExpectWord, a missing node ends the whole test here, so later keys go
        // unchecked until it is there.
        ASSERT_NE(n, nullptr) << key;
        // The help begins with the value's placeholder of the usage text.
        const std::string syntax = row.pcHelp + key.size() + 5;
        // The text after "set <key>=" up to the first blank or newline is the placeholder. If
        // neither occurs, find_first_of returns npos and the whole rest is taken.
        const std::string placeholder = syntax.substr(0, syntax.find_first_of(" \n"));
        EXPECT_THAT(n->help, ::testing::StartsWith(placeholder)) << key;
        if (kNumberKeys.count(key) != 0) {
            // The key and its item may have different names, such as hld_recovery_time and
            // hld_recover_time, so the name comes from the map.
            const UIL_CFG_ITEM_T *item = UIL_CfgGetItemByName(kNumberKeys.at(key).c_str(), UIL_CFG_OBJ_TYPE_COMMON);
            ASSERT_NE(item, nullptr) << key;
            EXPECT_STREQ(n->ptype, "int") << key;
            EXPECT_STREQ(n->valonly, "true") << key;
            // The limits are joined by a hyphen: a minimum of 0 and a maximum of 10 would need
            // "0-10".
            EXPECT_EQ(n->range, std::to_string(item->uiMin) + "-" + std::to_string(item->uiMax)) << key;
        } else {
            // Stops a key found in neither map with a clear message, before at() would throw.
            ASSERT_EQ(kWordKeys.count(key), 1u) << key << " has no value check to follow";
            EXPECT_STREQ(n->ptype, "enum") << key;
            EXPECT_EQ(n->range, kWordKeys.at(key)) << key;
        }
    }
    // Each parameter was found in one of the maps, so equal totals show that no map entry is left
    // without its "set" key.
    EXPECT_EQ(params, kNumberKeys.size() + kWordKeys.size());
}

TEST_F(ShippedCmdTree, EveryElementIsUsable)
{
    // Depth first: a valid "exec" everywhere; parameters with a known type and readable range.
    std::vector<const UIL_LIST_HEAD_T *> lists = {&g_cmdTreeList};
    size_t nodes = 0;
    // An explicit stack takes the place of recursion; the child lists of each node are pushed and
    // visited later.
    while (!lists.empty()) {
        const UIL_LIST_HEAD_T *list = lists.back();
        lists.pop_back();
        // The lists are circular and end on return to the head. A node without children needs a
        // list that points to itself, which this loop passes over.
        for (const UIL_LIST_HEAD_T *p = list->next; p != list; p = p->next) {
            // The cast is valid only while the list link is the first member of the node.
            const auto *n = reinterpret_cast<const UIL_CMD_TREE_NODE_T *>(p);
            ++nodes;
            uint8_t flag = 0;
            EXPECT_EQ(UIL_StrConvertToBool(n->exec, &flag), 1024) << n->name;
            // Gives the last dotted part of the name as an allocated string, which the caller
            // frees. A null result counts as no parameter.
            char *word = UIL_GetRightSubStrByDotDivided(n->name);
            const bool param = word != nullptr && INTF_UIL_HaveEqualInLastWord(word);
            free(word);
            const int32_t type = INTF_UIL_GetParamType(n->ptype);
            // Works both ways: a word with "=" needs a known type, and a word without it must have
            // none.
            EXPECT_EQ(param, type != 0) << n->name;
            if (type == UIL_PARAM_TYPE_INT) {
                uint32_t lo = 0, hi = 0;
                EXPECT_TRUE(INTF_UIL_NormalizeValueRange(n->range, &lo, &hi)) << n->name;
                // Strictly less, so a range of a single value fails too.
                EXPECT_LT(lo, hi) << n->name;
                EXPECT_NE(INTF_UIL_CheckParamValNumOnly(n->valonly), 0) << n->name;
            }
            if (type == UIL_PARAM_TYPE_ENUM) {
                EXPECT_NE(n->range[0], '\0') << n->name;
            }
            if (param) {
                EXPECT_NE(n->help[0], '\0') << n->name;
            }
            lists.push_back(&n->children);
        }
    }
    // With an empty or barely filled tree the loop above would check next to nothing and still
    // pass.
    EXPECT_GT(nodes, 300u);
}

}  // namespace
