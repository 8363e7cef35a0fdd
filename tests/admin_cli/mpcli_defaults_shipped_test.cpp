// The defaults the user is told agree with the built-in defaults in force (the item table's): the
// help text of every "set" keyword, the help of the shipped command tree, and the shipped main
// configuration file, whose keys of an older release may name an item only with its default.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mpcli_dispatch.h"
#include "mpcli_test_env.h"
#include "shipped_tree_env.h"
#include "uil_cmd_match.h"
#include "uil_cmd_tree.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"

namespace {

using mpclitest::CliEnv;

// How a help text words an item's default.
enum class Form {
    Text,    // as stored: 60
    Quoted,  // "min-queue-depth"
    Switch,  // "on" for 1, "off" for 0
    Auto,    // no TwinSite mode: "auto"
    Remote,  // no remote list: every controller remote
    Size,    // 512-byte sectors as a size: 128MB
};

struct Told {
    const char *item;
    Form form;
};

std::string Expected(const Told &t)
{
    const char *def = UIL_CfgGetItemDefault(t.item);
    if (def == nullptr) return std::string("<no item ") + t.item + ">";
    const std::string d = def;
    switch (t.form) {
        case Form::Text: return d;
        case Form::Quoted: return "\"" + d + "\"";
        case Form::Switch: return d == "1" ? "\"on\"" : d == "0" ? "\"off\"" : "<" + d + ">";
        case Form::Auto: return d.empty() ? "\"auto\"" : "<" + d + ">";
        case Form::Remote: return d.empty() ? "remote" : "<" + d + ">";
        case Form::Size: {
            char buf[64] = {};
            return UIL_ConvertByteToManual(std::stoull(d) * 512, buf, sizeof(buf)) ? buf : "<" + d + ">";
        }
    }
    return "?";
}

std::vector<std::string> Expected(const std::vector<Told> &told)
{
    std::vector<std::string> out;
    for (const Told &t : told) out.push_back(Expected(t));
    return out;
}

// The defaults a text tells, in order: "Default is X" and "default <item> is X".
std::vector<std::string> ToldIn(const std::string &text)
{
    static const std::regex kDefault(R"([Dd]efault (?:[a-z_]+ )?is ("[^"]*"|[^ .,\n]+))");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kDefault); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

// Every "set" keyword whose help tells a default, with the items it tells of.
struct SetRow {
    const char *keyword;
    std::vector<Told> told;
};
const SetRow kSetRows[] = {
    {"workingmode", {{"workingmode", Form::Quoted}}},
    {"loadbalancemode", {{"loadbalancemode", Form::Quoted}}},
    {"luntrespass", {{"luntrespass", Form::Switch}}},
    {"failbackdelaytime", {{"failbackdelaytime", Form::Text}}},
    {"iosuspensiontime", {{"iosuspensiontime", Form::Text}}},
    {"ioretry", {{"ioretry", Form::Text}, {"ioretrydelay", Form::Text}}},
    {"lb_io_threshold", {{"lb_io_threshold", Form::Text}}},
    {"max_io_retry_timeout", {{"io_timeout", Form::Text}}},
    {"hld_time", {{"hld_time", Form::Text}}},
    {"hld_threshold", {{"hld_threshold", Form::Text}}},
    {"hld_recovery_time", {{"hld_recover_time", Form::Text}}},
    {"io_latency_threshold", {{"io_latency_threshold", Form::Text}}},
    {"faulty_path_check_interval", {{"failpath_check_interval", Form::Text}}},
    {"idle_path_check_interval", {{"idlepath_check_interval", Form::Text}}},
    {"tod_time", {{"tod_time", Form::Text}}},
    {"tod_threshold", {{"tod_threshold", Form::Text}}},
    {"tod_recovery_time", {{"tod_recover_time", Form::Text}}},
    {"frequent_tod_time", {{"ftod_time", Form::Text}}},
    {"frequent_tod_threshold", {{"ftod_threshold", Form::Text}}},
    {"frequent_tod_recovery_time", {{"ftod_recover_time", Form::Text}}},
    {"ied_time", {{"ied_time", Form::Text}}},
    {"ied_min_io", {{"ied_min_io", Form::Text}}},
    {"ied_threshold", {{"ied_threshold", Form::Text}}},
    {"ied_recovery_time", {{"ied_recover_time", Form::Text}}},
    {"ifd_time", {{"ifd_time", Form::Text}}},
    {"ifd_threshold", {{"ifd_threshold", Form::Text}}},
    {"ifd_recovery_time", {{"ifd_recover_time", Form::Text}}},
    {"sdd_threshold", {{"sdd_threshold", Form::Text}}},
    {"sdd_recovery_time", {{"sdd_recover_time", Form::Text}}},
    {"remote_controller", {{"qgw_remote", Form::Remote}}},
    {"twinsite", {{"tw_mode", Form::Auto}, {"tw_split_size", Form::Size}, {"tw_lb_mode", Form::Quoted}}},
    {"alarmenable", {{"alarmenable", Form::Switch}}},
    {"path_reliability_enable", {{"reliabilityenable", Form::Switch}}},
    {"performance_record", {{"performance_record", Form::Switch}, {"performance_record_duration", Form::Text}}},
    {"obsolete_path_clear_delaytime", {{"obsolete_path_clear_delaytime", Form::Text}}},
    {"shortest_iopath", {{"shortest_iopath", Form::Switch}, {"shortest_iopath_level", Form::Quoted}}},
};

// The nodes of the shipped command tree whose help tells a default: every "set" parameter of the
// table above, the TwinSite parameters and the nested ones that carry their own.
struct TreeRow {
    std::string path;
    std::vector<Told> told;
};
std::vector<TreeRow> TreeRows()
{
    std::vector<TreeRow> rows;
    for (const SetRow &r : kSetRows) {
        const std::string k = r.keyword;
        if (k == "remote_controller" || k == "twinsite") continue;  // words without help
        // The switch's help names the level's words; the level tells its own default.
        const std::vector<Told> told = k == "shortest_iopath" ? std::vector<Told>{r.told[0]} : r.told;
        rows.push_back({"set." + k + "=", told});
    }
    rows.push_back({"set.shortest_iopath=.level=", {{"shortest_iopath_level", Form::Quoted}}});
    rows.push_back({"set.performance_record=.duration=", {{"performance_record_duration", Form::Text}}});
    rows.push_back({"set.twinsite.workingmode=", {{"tw_mode", Form::Auto}}});
    rows.push_back({"set.twinsite.split_size=", {{"tw_split_size", Form::Size}}});
    rows.push_back({"set.twinsite.loadbalancemode=", {{"tw_lb_mode", Form::Quoted}}});
    return rows;
}

class ShippedDefaults : public mpclitest::ShippedTreeEnv {};

TEST_F(ShippedDefaults, HelpTextsTellTheDefaultsInForce)
{
    std::set<std::string> listed;
    for (const SetRow &r : kSetRows) listed.insert(r.keyword);
    for (uint32_t i = 0; i < MPCLI_SET_ROWS; ++i) {
        const MPCLI_OPTION_T &row = g_mpcliSetOption[i];
        const std::vector<std::string> told = ToldIn(row.pcHelp);
        if (listed.count(row.pcKeyword) == 0) {
            EXPECT_THAT(told, ::testing::IsEmpty()) << row.pcKeyword << " tells a default the test does not know";
        }
        for (const SetRow &r : kSetRows) {
            if (r.keyword == std::string(row.pcKeyword)) {
                EXPECT_EQ(told, Expected(r.told)) << row.pcKeyword;
            }
        }
    }
}

TEST_F(ShippedDefaults, CommandTreeTellsTheDefaultsInForce)
{
    for (const TreeRow &r : TreeRows()) {
        const UIL_CMD_TREE_NODE_T *n = UIL_SearchCmdTreeNode(r.path.c_str(), &g_cmdTreeList);
        ASSERT_NE(n, nullptr) << r.path;
        EXPECT_EQ(ToldIn(n->help), Expected(r.told)) << r.path;
    }
}

// The keys of an older release that name a user configuration item, and the item's text of the
// key's value.
struct ReleaseKey {
    const char *key;
    const char *item;
    std::string (*text)(const std::string &value);
};
std::string Same(const std::string &v) { return v; }
std::string OnOff(const std::string &v) { return v == "on" ? "1" : "0"; }
const ReleaseKey kReleaseKeys[] = {
    {"lb_controller", "workingmode", Same},       {"default_loadbalance", "loadbalancemode", Same},
    {"lun_trespass", "luntrespass", OnOff},       {"lb_min_io", "lb_io_threshold", Same},
    {"path_failback_time", "failbackdelaytime", Same}, {"max_cmd_retries", "ioretry", Same},
    {"cmd_retry_delay", "ioretrydelay", Same},    {"holdon_timeout", "iosuspensiontime", Same},
    {"cmd_array_timeout", "io_timeout", Same},
};

// The [common] lines "key = "value";" of a main configuration file.
std::map<std::string, std::string> CommonKeys(const std::string &path)
{
    static const std::regex kLine(R"re(^\s*([a-z_]+)\s*=\s*"?([^";,]*)"?\s*;)re");
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    bool common = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('[', 0) == 0) common = line.rfind("[common]", 0) == 0;
        std::smatch m;
        if (common && std::regex_search(line, m, kLine)) keys.emplace(m[1].str(), m[2].str());
    }
    return keys;
}

TEST_F(ShippedDefaults, MainConfigurationFileNamesNoItemWithAnotherValue)
{
    const std::map<std::string, std::string> keys = CommonKeys(VX_CONF_TEMPLATE);
    ASSERT_EQ(keys.count("version"), 1u);  // the file was read
    for (const ReleaseKey &k : kReleaseKeys) {
        if (keys.count(k.key) == 0) continue;
        EXPECT_EQ(k.text(keys.at(k.key)), UIL_CfgGetItemDefault(k.item)) << k.key << " = " << keys.at(k.key);
    }
}

}  // namespace
