// The inventory views of vxadmin_plus against the real driver in khost with the default SAN
// attached, byte for byte against expected files written from the views' formats: show array,
// show vlun and show path in their forms, their word errors and exit statuses, a lost link, a
// TwinSite pair over two arrays, and in an interactive run on a terminal the widths a later table
// keeps.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "admin_tmux_server.h"
#include "admin_views_e2e_util.h"
#include "child_process.h"
#include "e2e_road.h"
#include "mpcli_views_expect.h"

namespace admintest {
namespace {

using testproc::AsRoot;
using testproc::Result;
using testproc::RunCommand;
using ::testing::HasSubstr;

using mpclitest::kShowVlunUsage;
const std::string kShowPathInvalid =
    "Error: Invalid input!\nUsage:\n   -- show path [id=<ID1,ID2,...>|array_id=<ID>]\n";
const std::string kShowArrayInvalid = "Error: Invalid input!\nUsage:\n    -- show array [id=<ID1,ID2,...> [verbose]]\n";

// The table of all arrays once the pair's two members and the common vluns work on all paths.
bool PairSettled(const std::string &table)
{
    return Count(table, " Normal ") == 5 && Count(table, " 4/4 ") == 1 && Count(table, " 8/8 ") == 4;
}

class AdminViewsE2e : public e2etest::E2eRoad {
 protected:
    Result Admin(std::vector<std::string> words) const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsRoot(words), root_);
    }
    // The configuration in force that the verbose views show: common items only.
    void WriteUserConfig() const { WriteViewsUserConfig(root_); }
    // Every path of every vlun working again after the attach.
    void WaitAllPathsWork()
    {
        ASSERT_TRUE(WaitUntil([this] { return Admin({"show", "vlun"}).out == Golden("show_vlun.txt"); }))
            << Admin({"show", "vlun"}).out;
    }
};

TEST_F(AdminViewsE2e, ViewsOfTheDefaultSan)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    WriteUserConfig();
    ASSERT_NO_FATAL_FAILURE(WaitAllPathsWork());
    struct Case {
        std::vector<std::string> words;
        std::string golden;
    } cases[] = {
        {{"show", "array"}, "show_array.txt"},
        {{"show", "array", "id=0", "verbose"}, "show_array_id0_verbose.txt"},
        {{"show", "vlun"}, "show_vlun.txt"},
        {{"show", "vlun", "id=0,1,0", "verbose"}, "show_vlun_id010_verbose.txt"},
        {{"show", "vlun", "disk=varnexb"}, "show_vlun_disk_varnexb.txt"},
        {{"show", "path"}, "show_path.txt"},
        {{"show", "path", "id=3,99"}, "show_path_id3_99.txt"},
    };
    for (const Case &c : cases) {
        const Result r = Admin(c.words);
        EXPECT_EQ(r.status, 0) << c.golden;
        EXPECT_EQ(r.out, Golden(c.golden)) << c.golden;
    }
    // The same table for the one array, and the path table of that array.
    EXPECT_EQ(Admin({"show", "vlun", "array_id=0"}).out, Golden("show_vlun.txt"));
    EXPECT_EQ(Admin({"show", "path", "array_id=0"}).out, Golden("show_path.txt"));
}

TEST_F(AdminViewsE2e, WordErrorsAndMissingObjects)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string dash(55, '-');
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
    } cases[] = {
        {{"show", "array", "id="}, 1, kShowArrayInvalid},
        {{"show", "array", "id=0", "Verbose"}, 1, kShowArrayInvalid},
        {{"show", "array", "id=0", "verbose", "x"}, 1, kShowArrayInvalid},
        {{"show", "array", "verbose"}, 1,
         "Error: Invalid input --- verbose!\nUsage:\n    -- show array [id=<ID1,ID2,...> [verbose]]\n"},
        {{"show", "array", "id=5"}, 0, "The disk array whose ID is 5 does not exist.\n"},
        {{"show", "vlun", "array_id=1", "verbose"}, 1, kShowVlunUsage},
        {{"show", "vlun", "type=all", "array_id=0"}, 1, kShowVlunUsage},
        {{"show", "vlun", "type=bad"}, 1, kShowVlunUsage},
        {{"show", "vlun", "array_id=7"}, 0, "The VLUN does not exist in disk array 7.\n"},
        {{"show", "vlun", "type=twinsite"}, 0, "Can't find any vluns.\n"},
        {{"show", "vlun", "id=9"}, 0, dash + "\nThe VLUN whose ID is 9 does not exist.\n" + dash + "\n"},
        {{"show", "vlun", "id=0", "type=migration"}, 0,
         "warning: The type of VLUN 0 is not migration. Use parameter \"type=all\" to fix this.\n" + dash + "\n"},
        {{"show", "vlun", "disk=varnexa", "type=pe"}, 1,
         "warning: The type of VLUN varnexa is not pe. Use parameter \"type=all\" to fix this.\n"},
        {{"show", "vlun", "disk=nodisk"}, 1, dash + "\nThe DISK whose name is nodisk does not exist.\n" + dash + "\n"},
        {{"show", "vlun", "dsk=varnexa"}, 1, kShowVlunUsage},
        {{"show", "path", "array_id=7"}, 1, "There is no path or vlun on the disk array whose ID is 7.\n"},
        {{"show", "path", "array_id=abc"}, 1, kShowPathInvalid},
        {{"show", "path", "id="}, 1, kShowPathInvalid},
        {{"show", "path", "foo=1"}, 1, kShowPathInvalid},
        {{"show", "path", "id=1", "array_id=2"}, 1, kShowPathInvalid},
        {{"show", "path", "id=,"}, 1, "Usage:\n      -- show path [id=<ID1,ID2,...>|array_id=<ID>]\n"},
    };
    for (const Case &c : cases) {
        const Result r = Admin(c.words);
        EXPECT_EQ(r.status, c.status) << c.words[1] << " " << c.words[2];
        EXPECT_EQ(r.out, c.out) << c.words[1] << " " << c.words[2];
    }
}

// One link lost: its path is "Fault" in the path table, and each vlun works on 7 of its 8 paths.
TEST_F(AdminViewsE2e, LostLinkShowsInPathsAndVluns)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    ASSERT_NO_FATAL_FAILURE(WaitAllPathsWork());
    std::string err;
    ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
    std::string vluns;
    ASSERT_TRUE(WaitUntil([&] {
        vluns = Admin({"show", "vlun"}).out;
        return vluns.find("8/8") == std::string::npos;
    })) << vluns;
    EXPECT_EQ(std::count(vluns.begin(), vluns.end(), '\n'), 7) << vluns;
    for (int i = 1; i <= 4; ++i) EXPECT_THAT(vluns, HasSubstr(std::to_string(i) + "                    7/8")) << vluns;
    const std::string paths = Admin({"show", "path"}).out;
    std::string golden = Golden("show_path.txt");
    const std::string row0 = "    0     21000024ff000001    array0        A       2000b0a1c2d30a00    Normal  ";
    ASSERT_NE(golden.find(row0), std::string::npos);
    golden.replace(golden.find(row0), row0.size(),
                   "    0     21000024ff000001    array0        A       2000b0a1c2d30a00    Fault   ");
    EXPECT_EQ(paths, golden);
    ASSERT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
}

// A TwinSite pair over two arrays: its two members in the table of all arrays, one in the table
// of array 1, and no row without "type=".
TEST_F(AdminViewsE2e, TwinSitePairRows)
{
    const nlohmann::json san = PairedSan("twin");
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    std::string all;
    ASSERT_TRUE(WaitUntil([&] {
        all = Admin({"show", "vlun", "type=all"}).out;
        return PairSettled(all);
    })) << all;
    // Lines: rule, titles, the pair's two members (in the vlun's order), the common vluns, rule.
    std::vector<std::string> lines;
    std::stringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 2 + 3 + 1) << all;
    const std::string wwn = "6afa7f922c37dfda2000000000000001";
    EXPECT_EQ(Words(lines[2]), (std::vector<std::string>{"0", "varnexa", "array1_lun1", wwn, "Normal", "1.00GB",
                                                        "A/A", "array1", "1", "4/4"}));
    EXPECT_EQ(Words(lines[3]), (std::vector<std::string>{"0", "varnexa", "array0_lun1", wwn, "Normal", "1.00GB",
                                                        "A/A", "array0", "1", "8/8"}));
    EXPECT_EQ(Words(lines[4])[0], "1");

    const std::string one = Admin({"show", "vlun", "array_id=1", "type=all"}).out;
    EXPECT_EQ(one, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[0] + "\n");
    const std::string common = Admin({"show", "vlun"}).out;
    EXPECT_EQ(std::count(common.begin(), common.end(), '\n'), 2 + 3 + 1) << common;
    EXPECT_EQ(common.find("varnexa"), std::string::npos) << common;
    EXPECT_EQ(Admin({"show", "vlun", "array_id=1"}).out, "The VLUN does not exist in disk array 1.\n");
}

// An array without controller ownership whose port B1 sits on a shared interface module: "--"
// on both sides of the vlun table's controller cell, paths 3 and 7 under "Shared Interface
// Modules" and without a controller in the path table.
TEST_F(AdminViewsE2e, SharedModuleAndNoOwnership)
{
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = 0x40;
    san["arrays"][0]["target_ports"][3]["shared_card"] = true;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    std::string vluns;
    ASSERT_TRUE(WaitUntil([&] {
        vluns = Admin({"show", "vlun"}).out;
        return Count(vluns, " 8/8 ") == 4;
    })) << vluns;
    EXPECT_EQ(Count(vluns, "       --/--         array0 "), 4u) << vluns;
    const std::string array = Admin({"show", "array", "id=0"}).out;
    EXPECT_THAT(array, HasSubstr("Controller B\n       Status  : Enable\n       LunCount: 4\n       PathInfo: \n"
                                 "                Path2: Normal\n                Path6: Normal\n"
                                 "Shared Interface Modules\n       Status  : Enable\n       LunCount: 4\n"
                                 "       PathInfo: \n                Path3: Normal\n                Path7: Normal\n"));
    const std::string paths = Admin({"show", "path"}).out;
    EXPECT_THAT(paths, HasSubstr("    3     21000024ff000001    array0        --      2000b0a1c2d30b01 "));
    EXPECT_THAT(paths, HasSubstr("    7     21000024ff000002    array0        --      2000b0a1c2d30b01 "));
    EXPECT_THAT(Admin({"show", "vlun", "id=1"}).out,
                HasSubstr("Owning Controller     : --\nWorking Controller    : --\n"));
    EXPECT_THAT(Admin({"show", "vlun", "id=1"}).out,
                HasSubstr("Path 6 [1:0:2:2] (nvme6n2)  : Normal\nShared Interface Modules\nPath 3 [0:0:3:2] (nvme3n2)  : Normal\n"
                          "Path 7 [1:0:3:2] (nvme7n2)  : Normal\nDev Lun ID            : 2\n"));
}

// The program at its prompt in a wide tmux pane: lines typed one by one, the pane's whole history.
class AdminViewsTmux : public AdminViewsE2e {
 protected:
    void SetUp() override
    {
        if (RunCommand({"tmux", "-V"}, "/").status != 0) GTEST_SKIP() << "tmux is not installed";
        AdminViewsE2e::SetUp();
        tmux_ = std::make_unique<TmuxServer>(root_, "vxadmin-views");
    }
    void TearDown() override
    {
        tmux_.reset();
        AdminViewsE2e::TearDown();
    }
    void Start()
    {
        std::string cmd;
        for (const std::string &w : AsRoot({VXADMIN_BIN})) cmd += w + " ";
        const std::string script = "VARNEX_ROOT=" + root_ + " " + cmd + "; exec sleep 600";
        ASSERT_EQ(tmux_->Run({"new-session", "-d", "-s", "cli", "-x", "250", "-y", "60", script}).status, 0);
    }
    // Types a line and waits for the next prompt, numbered n.
    bool Line(const std::string &line, int n) const
    {
        tmux_->Run({"send-keys", "-t", "cli", "-l", line});
        tmux_->Run({"send-keys", "-t", "cli", "Enter"});
        const std::string prompt = "varnex-nvme CLI #" + std::to_string(n) + " >";
        return WaitUntil([&] { return Screen().find(prompt) != std::string::npos; });
    }
    std::string Screen() const { return tmux_->Screen("cli"); }
    // The lengths of the rules ('-' lines) on the screen, in order.
    std::vector<size_t> Rules() const
    {
        std::vector<size_t> out;
        std::stringstream in(Screen());
        for (std::string line; std::getline(in, line);)
            if (line.size() > 20 && line.find_first_not_of('-') == std::string::npos) out.push_back(line.size());
        return out;
    }
    std::unique_ptr<TmuxServer> tmux_;
};

// A wide vlun table (array 0's, with a long LUN name) then a narrow one (array 1's): the second
// keeps the widths. Path tables are measured afresh: array 1's, with shorter target port names, is
// narrower after array 0's.
TEST_F(AdminViewsTmux, LaterVlunTablesKeepWidthsPathTablesDoNot)
{
    // Array 0 with three LUNs, the first with a name 17 characters longer than the others; array 1
    // with one LUN behind target ports whose names are 4 characters shorter than array 0's.
    nlohmann::json san = sansim::san_default_desc();
    nlohmann::json far = san["arrays"][0];
    san["arrays"][0]["luns"].erase(3);
    san["arrays"][0]["luns"][0]["name"] = "array0_lun1_with_a_long_name";
    far["name"] = "array1";
    far["serial"] = "2102354VXS10N7000002";
    far["wwn"] = "2100b0a1c2d30002";
    far["target_ports"] = nlohmann::json::array({
        {{"name", "C0"}, {"wwn", "2000b0a1c2d3"}, {"controller", "A"}, {"id", 0}},
        {{"name", "D0"}, {"wwn", "2000b0a1c2d4"}, {"controller", "B"}, {"id", 2}},
    });
    far["luns"] = nlohmann::json::array({{{"id", 1}, {"capacity", "1G"}, {"owner", "A"}}});
    san["arrays"].push_back(far);
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    std::string all;
    ASSERT_TRUE(WaitUntil([&] {
        all = Admin({"show", "vlun"}).out;
        return Count(all, " Normal ") == 4 && Count(all, " 8/8 ") == 3 && Count(all, " 4/4 ") == 1;
    })) << all;
    const size_t narrowVlun = Admin({"show", "vlun", "array_id=1"}).out.find('\n');
    const size_t widePath = Admin({"show", "path", "array_id=0"}).out.find('\n');
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Line("show vlun array_id=0", 1)) << Screen();
    ASSERT_TRUE(Line("show vlun array_id=1", 2)) << Screen();
    ASSERT_TRUE(Line("show path array_id=0", 3)) << Screen();
    ASSERT_TRUE(Line("show path array_id=1", 4)) << Screen();
    const std::vector<size_t> rules = Rules();
    ASSERT_EQ(rules.size(), 8u) << Screen();
    EXPECT_EQ(rules[0], narrowVlun + 17);
    EXPECT_EQ(rules[2], rules[0]);
    EXPECT_EQ(rules[4], widePath);
    EXPECT_EQ(rules[6], widePath - 4);
    for (size_t i = 0; i < 8; i += 2) EXPECT_EQ(rules[i + 1], rules[i]) << i;
    // The narrow table's row stands in the wide columns.
    EXPECT_THAT(Screen(), HasSubstr("    3     varnexd          array1_lun1           6a"));
}

}  // namespace
}  // namespace admintest
