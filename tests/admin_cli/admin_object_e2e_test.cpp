// The object commands of vxadmin_plus against the real driver in khost with the default SAN
// attached: deleting and restoring the vluns' block devices, rebalance, obsolete paths, the
// TwinSite and migration details with start migration, and the support-array list, each with its
// output byte for byte and its last operation-log line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "admin_object_env.h"
#include "khost/chrdev.h"
#include "khost/clock.h"

namespace admintest {
namespace {

using testproc::AsRoot;
using testproc::Result;
using testproc::RunCommand;

const std::string kOk = "Succeeded in executing the command.\n";
const std::string kDash(55, '-');

class AdminObjectE2e : public AdminObjectHost {
 protected:
    // The link test supported by an array (its capability bit).
    static constexpr uint32_t kCapLinkTest = 0x08;

    // Path 0's check state in the path table once the check came to an end, the clock stepped
    // 10 s at a time; the state still shown after 10 minutes otherwise.
    std::string CheckStateOfPath0() const
    {
        std::string state;
        for (int i = 0; i < 60; ++i) {
            kh::clock_step_ns(10ull * 1000000000ull);
            const std::string table = Admin({"show", "path"}).out;
            const size_t at = table.find("\n    0     ");
            if (at == std::string::npos) continue;
            const std::vector<std::string> words = Words(table.substr(at + 1, table.find('\n', at + 1) - at - 1));
            state = words.size() > 6 ? words[6] : "";
            if (state != "--" && state != "Init" && state != "Checking" && state != "Waiting") break;
        }
        return state;
    }
};

constexpr uint32_t kEventRebalance = 0x53415123;
constexpr uint32_t kEventRestore = 0x53415172;
constexpr uint32_t kEventDelete = 0x53415173;
constexpr uint32_t kEventMigration = 0x53415144;
constexpr uint32_t kEventObsolete = 0x5341513a;
constexpr uint32_t kEventAddVendor = 0x53415121;
constexpr uint32_t kEventDelVendor = 0x53415122;

// A deleted vlun keeps its place under the name "deleted" without its device files; restore
// brings them back; list forms go on after a failure.
TEST_F(AdminObjectE2e, DeleteAndRestoreTheBlockDevices)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string name = vluns_[0];
    ASSERT_TRUE(Exists("/dev/" + name));
    ASSERT_TRUE(Exists("/sys/block/" + name));
    Result r = Admin({"del", "vlun", "id=0"});
    EXPECT_EQ(r.out, "Succeeded in executing the command for VLUN 0.\n");
    EXPECT_EQ(r.status, 0);
    ExpectLastOper(kEventDelete, "del vlun id=0", 1);
    EXPECT_FALSE(Exists("/dev/" + name));
    EXPECT_FALSE(Exists("/sys/block/" + name));
    r = Admin({"show", "vlun", "disk=deleted"});
    EXPECT_EQ(r.out, kDash + "\nThe DISK in deleted status cannot display by this command.\n" + kDash + "\n");
    EXPECT_NE(Admin({"show", "vlun", "id=0"}).out.find("Disk                  : deleted\n"), std::string::npos);

    r = Admin({"restore", "vlun", "id=0"});
    EXPECT_EQ(r.out, "Succeeded in executing the command for VLUN 0.\n");
    EXPECT_EQ(r.status, 0);
    ExpectLastOper(kEventRestore, "restore vlun id=0", 1);
    EXPECT_TRUE(WaitUntil([&] { return Exists("/dev/" + name); }));

    r = Admin({"del", "vlun", "id=0,9,1"});
    EXPECT_EQ(r.out, "Succeeded in executing the command for VLUN 0.\nThe VLUN whose ID is 9 does not exist.\n"
                     "Succeeded in executing the command for VLUN 1.\n");
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventDelete, "del vlun id=0,9,1", 0);

    // By WWN in upper case, matched in lower case; restore of everything.
    r = Admin({"del", "vlun", "wwn=6AFA7F922C37DFDA2000000000000003"});
    EXPECT_EQ(r.out, kOk);
    r = Admin({"restore", "vlun"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    ExpectLastOper(kEventRestore, "restore vlun", 1);
    for (const std::string &v : vluns_) EXPECT_TRUE(WaitUntil([&] { return Exists("/dev/" + v); })) << v;

    // An open device is in use, alone and among all.
    kh::BlockDevice *held = Open(name);
    ASSERT_NE(held, nullptr);
    r = Admin({"del", "vlun", "id=0"});
    EXPECT_EQ(r.out, "The VLUN whose ID is 0 is in use and cannot be deleted.\n");
    EXPECT_EQ(r.status, 1);
    r = Admin({"del", "vlun"});
    EXPECT_EQ(r.out, "Some VLUNs are in use and cannot be deleted.\n");
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventDelete, "del vlun", 0);
    Close(held);
    r = Admin({"restore", "vlun"});
    EXPECT_EQ(r.status, 0);

    // Argument refusals print usage and log nothing.
    const std::string oper = OperLog();
    const std::string delUsage =
        "           --del vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>|disk=<diskname>]\n";
    const std::string restoreUsage = "           --restore vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>]\n";
    struct Case {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"restore", "vlun", "disk=sdb"}, "Error: Invalid input!\nUsage:\n" + restoreUsage},
        {{"del", "vlun", "wwn=6afa7f922c37dfda200000000000000"}, "Error: Invalid WWN length\nUsage:\n" + delUsage},
        {{"del", "vlun", "wwn=6afa7f922c37dfda2000000000000-01"},
         "Error: WWN contains invalid character\nUsage:\n" + delUsage},
        {{"del", "vlun", "id="}, "Usage:\n" + delUsage},
        {{"del", "vlun", "id=0", "x"}, "Error: Invalid input!\nUsage:\n" + delUsage},
        {{"del", "vlun", "name=x"}, "Error: Invalid input!\nUsage:\n" + delUsage},
    };
    for (const Case &c : cases) {
        r = Admin(c.words);
        EXPECT_EQ(r.out, c.out) << c.words[2];
        EXPECT_EQ(r.status, 1) << c.words[2];
    }
    EXPECT_EQ(OperLog(), oper);
}

TEST_F(AdminObjectE2e, RebalanceInEachScope)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"start", "rebalancelun"}, {"start", "rebalancelun", "array_id=0"},
          {"start", "rebalancelun", "vlun_id=1"}}) {
        const Result r = Admin(words);
        EXPECT_EQ(r.out, kOk) << words.size();
        EXPECT_EQ(r.status, 0);
        std::string text = "start";
        for (size_t i = 1; i < words.size(); ++i) text += " " + words[i];
        ExpectLastOper(kEventRebalance, text, 1);
    }
    Result r = Admin({"start", "rebalancelun", "vlun_id=9"});
    EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n");
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventRebalance, "start rebalancelun vlun_id=9", 0);
    const std::string oper = OperLog();
    r = Admin({"start", "rebalancelun", "array_id=abc"});
    EXPECT_EQ(r.out, "Error: Invalid input!\nUsage:\n    -- start rebalancelun [array_id=<ID>|vlun_id=<ID>]\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(OperLog(), oper);
}

// The check is started on the paths that exist; the path table shows its outcome once the
// check ran on the stepped clock. The array supports the link test the check runs.
TEST_F(AdminObjectE2e, PathCheck)
{
    nlohmann::json san = sansim::san_default_desc();
    san["arrays"][0]["capability"] = kCapLinkTest;
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    const std::string question =
        "\nThe path check will last about 3 minutes and will consume some bandwidth resources. \nAre you sure "
        "you want to continue? [y,n]: \n";
    const std::string row0 = "    0     21000024ff000001    array0        A       2000b0a1c2d30a00    Normal  ";
    EXPECT_TRUE(PathTableHas(row0 + "      --      "));
    EXPECT_EQ(Admin({"start", "pathcheck", "path_id=1,2,3,4,5,6,7,8,9"}).status, 1);
    const std::string oper = OperLog();
    Result r = Admin({"start", "pathcheck", "path_id=0"}, "n\n");
    EXPECT_EQ(r.out, question);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(OperLog(), oper);

    r = Admin({"start", "pathcheck", "path_id=0,1,99"}, "y\n");
    EXPECT_EQ(r.out, question + "Failed to start the phypath 99 health status check.\n"
                                "Check path command send on some specific pathes unsuccessfully, use \"show "
                                "path\"command to investigate the check result.\n");
    EXPECT_EQ(r.status, 0);
    // The library writes one line for each path, with the command text.
    const std::string log = OperLog();
    const std::string line = "] [" + std::to_string(0x5341510c) + "] [set pathcheck path_id=0,1,99] [";
    size_t lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << log;
    // Path 0's row: "--" before, "Succeed" once the check's rounds ran on its idle link.
    EXPECT_EQ(CheckStateOfPath0(), "Succeed");
}

// An array without the link test: the check of a path to it is started and ends at once, ignored.
TEST_F(AdminObjectE2e, PathCheckIgnoredWithoutTheArraysLinkTest)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const Result r = Admin({"start", "pathcheck", "path_id=0"}, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
    EXPECT_EQ(CheckStateOfPath0(), "Ignore");
}

// A healthy path is not obsolete. An NVMe link that is lost fails the logical paths over it but
// leaves its physical path counted active, so only once disabled it is taken for obsolete: in use
// while its devices carry logical paths, and gone once the SAN removed them and they were given back.
// Without its devices it still reads "Fault" in the path table and "not fault" to the command
// while it is enabled, and the array's block leaves it out, as it does every path without LUNs.
TEST_F(AdminObjectE2e, ClearObsoletePath)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    Result r = Admin({"clear", "obsolete_path", "path_id=0"});
    EXPECT_EQ(r.out, "Physic path is not fault, can't execute this command.\n");
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventObsolete, "clear obsolete_path path_id=0", 0);
    r = Admin({"clear", "obsolete_path", "path_id=99"});
    EXPECT_EQ(r.out, "The path whose ID is 99 does not exist.\n");
    ExpectLastOper(kEventObsolete, "clear obsolete_path path_id=99", 0);

    // Argument refusals.
    const std::string oper = OperLog();
    for (const char *word : {"path_id=1,2", "path_id=", "id=1"}) {
        r = Admin({"clear", "obsolete_path", word});
        EXPECT_NE(r.out.find("Error: Invalid input!\nUsage:\n           -- clear obsolete_path path_id=<ID>\n"),
                  std::string::npos)
            << word << ": " << r.out;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(OperLog(), oper);

    std::vector<std::string> lost;
    for (const auto &d : sansim::san_devices())
        if (d.link == "hp0-A0") lost.push_back(std::to_string(kh::MAJOR(d.dev)) + ":" + std::to_string(kh::MINOR(d.dev)));
    ASSERT_EQ(lost.size(), 4u);
    std::string err;
    ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
    ASSERT_TRUE(WaitUntil([&] { return PathTableHas("2000b0a1c2d30a00    Fault"); }));
    r = Admin({"clear", "obsolete_path", "path_id=0"});
    EXPECT_EQ(r.out, "Physic path is not fault, can't execute this command.\n");
    EXPECT_EQ(r.status, 1);

    EXPECT_EQ(Words(Client({"phystate", "0", "0"}))[0], "1024");
    r = Admin({"clear", "obsolete_path", "path_id=0"});
    EXPECT_EQ(r.out, "Logic Path is exist, Please delete it before you do this command.\n");
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventObsolete, "clear obsolete_path path_id=0", 0);
    EXPECT_EQ(Words(Client({"phystate", "0", "1"}))[0], "1024");

    // dev_loss_tmo (60 s) on the stepped clock removes the link's devices; their paths go with
    // the detach.
    ASSERT_TRUE(WaitUntil([&] {
        kh::clock_step_ns(10ull * 1000000000ull);
        for (const auto &d : sansim::san_devices())
            if (d.link == "hp0-A0") return false;
        return true;
    }));
    std::vector<std::string> args = {"detachall"};
    args.insert(args.end(), lost.begin(), lost.end());
    Client(args);
    for (const std::string &dev : lost) std::erase(attached_, dev);
    std::string array;
    ASSERT_TRUE(WaitUntil([&] {
        array = Admin({"show", "array", "id=0"}).out;
        return array.find("Path0:") == std::string::npos;
    })) << array;
    EXPECT_NE(array.find("Path1:"), std::string::npos) << array;
    EXPECT_TRUE(PathTableHas("2000b0a1c2d30a00    Fault"));
    r = Admin({"clear", "obsolete_path", "path_id=0"});
    EXPECT_EQ(r.out, "Physic path is not fault, can't execute this command.\n");
    EXPECT_EQ(r.status, 1);

    EXPECT_EQ(Words(Client({"phystate", "0", "0"}))[0], "1024");
    ASSERT_TRUE(WaitUntil([&] { return Client({"phypaths"}).find(" 0:0:0") != std::string::npos; }));
    r = Admin({"clear", "obsolete_path", "path_id=0"});
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.status, 0);
    ExpectLastOper(kEventObsolete, "clear obsolete_path path_id=0", 1);
    const std::string table = Admin({"show", "path"}).out;
    EXPECT_EQ(table.find("\n    0     "), std::string::npos) << table;
    EXPECT_NE(table.find("\n    1     "), std::string::npos) << table;
}

TEST_F(AdminObjectE2e, SupportArrayList)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string conf = Read("/etc/vx_plus.conf");
    Result r = Admin({"show", "supportarraylist"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 19), "\nVendor   Product \n") << r.out;

    // A recording stand-in of systemctl sees its words; no shell ran it.
    const std::string record = root_ + "/systemctl.args";
    ASSERT_EQ(mkdir((root_ + "/usr").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir((root_ + "/usr/bin").c_str(), 0755) == 0 || errno == EEXIST, true);
    {
        std::ofstream(root_ + "/usr/bin/systemctl") << "#!/bin/sh\necho \"$*|${VARNEX_ROOT:-none}\" > " << record << "\nexit 0\n";
    }
    ASSERT_EQ(chmod((root_ + "/usr/bin/systemctl").c_str(), 0755), 0);
    r = Admin({"add", "supportarraylist", "vendor=VNDX", "product=PROD1", "driver=default"}, "y\n");
    EXPECT_EQ(r.out,
              "\nPlease confirm that this model of disk array can be managed by varnex-nvme. Otherwise, LUNs of the "
              "disk array cannot be accessed.\nAre you sure you want to continue? [y,n]: \n" + kOk);
    if (r.status != 0) {
        (void)system(("grep -rh -i -a 'vendor\\|config' " + root_ + "/opt " + root_ + "/var 2>/dev/null | tail -20").c_str());
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read("/systemctl.args"), "restart vxudev|none\n");
    EXPECT_NE(Read("/etc/vx_plus.conf").find("VNDX"), std::string::npos);
    ExpectLastOper(kEventAddVendor, "add supportarraylist vendor=VNDX product=PROD1 driver=default", 1);
    EXPECT_NE(LastOper().find("vendorid=VNDX,proudctid=PROD1"), std::string::npos) << LastOper();
    r = Admin({"show", "supportarraylist"});
    EXPECT_NE(r.out.find("VNDX     PROD1            \n"), std::string::npos) << r.out;

    r = Admin({"add", "supportarraylist", "vendor=VNDX", "product=PROD1"}, "y\n");
    EXPECT_NE(r.out.find("Array already exist: vendor=\"VNDX\" product=\"PROD1\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    ExpectLastOper(kEventAddVendor, "add supportarraylist vendor=VNDX product=PROD1", 0);

    // "n", and the end of input, change and log nothing.
    std::string oper = OperLog();
    const std::string withRule = Read("/etc/vx_plus.conf");
    for (const char *answer : {"n\n", ""}) {
        r = Admin({"del", "supportarraylist", "vendor=VNDX", "product=PROD1"}, answer);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(Read("/etc/vx_plus.conf"), withRule);
    EXPECT_EQ(OperLog(), oper);

    // A failing stand-in: the warning after the success line, still success.
    {
        std::ofstream(root_ + "/usr/bin/systemctl") << "#!/bin/sh\necho failing >&2\nexit 3\n";
    }
    r = Admin({"del", "supportarraylist", "vendor=VNDX", "product=PROD1"}, "y\n");
    EXPECT_EQ(r.out.substr(r.out.find("[y,n]: ") + 7), "\n" + kOk + "warn: restart vxudev failed. \n");
    EXPECT_EQ(r.status, 0);
    ExpectLastOper(kEventDelVendor, "del supportarraylist vendor=VNDX product=PROD1", 1);
    EXPECT_EQ(Read("/etc/vx_plus.conf"), conf);

    r = Admin({"del", "supportarraylist", "vendor=VNDX", "product=PROD1"}, "y\n");
    EXPECT_NE(r.out.find("Array vendor=\"VNDX\" product=\"PROD1\" not exist.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);

    // A rule added to the file by hand, which the running driver has not read: the file was the
    // only place it stood. The del removes it from the file and its backup, says the driver held
    // none, succeeds and restarts vxudev.
    {
        std::ofstream(root_ + "/usr/bin/systemctl") << "#!/bin/sh\necho \"$*|${VARNEX_ROOT:-none}\" > " << record << "\nexit 0\n";
        std::ofstream(root_ + "/etc/vx_plus.conf", std::ios::app)
            << "ruler_name = \"Ruler_QUX_QQ\", vendor_id = \"QUX\", product_id = \"QQ\", driver = \"kq-default\";\n";
    }
    std::filesystem::remove(record);
    r = Admin({"del", "supportarraylist", "vendor=QUX", "product=QQ"}, "y\n");
    EXPECT_EQ(r.out.substr(r.out.find("[y,n]: ") + 7),
              "\nThe running driver held no rule of vendor=\"QUX\" product=\"QQ\"; it was removed from "
              "/etc/vx_plus.conf only.\n" + kOk);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Read("/systemctl.args"), "restart vxudev|none\n");
    EXPECT_EQ(Read("/etc/vx_plus.conf"), conf);
    EXPECT_EQ(Read("/opt/Varnex_NVMe/backup/vx_plus.conf.bak"), conf);
    ExpectLastOper(kEventDelVendor, "del supportarraylist vendor=QUX product=QQ", 1);

    // Refusals: a del parse error is logged with result 0, the others are not.
    r = Admin({"del", "supportarraylist", "product=P", "vendor=V"});
    EXPECT_EQ(r.out, "Error: Invalid input, please input in proper order.\n");
    ExpectLastOper(kEventDelVendor, "del supportarraylist product=P vendor=V", 0);
    oper = OperLog();
    struct Case {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"add", "supportarraylist", "vendor=V", "product=P", "driver=other"},
         "Error: Invalid driver input \"other\". It should be: \"default\".\n"},
        {{"del", "supportarraylist", "vendor=V", "product=P", "driver=default"},
         "Error: Invalid input!\nUsage:\n    -- del supportarraylist vendor=<vendor_id> product=<product_id>\n"},
        {{"add", "supportarraylist"},
         "Error: Invalid input!\nUsage:\n    -- add supportarraylist vendor=<vendor_id> product=<product_id> "
         "[driver=<driver_type>]\n"},
        {{"add", "supportarraylist", "vendor=V", "product=P", "driver=default", "x=1"},
         "Error: Invalid input, error parameter number.\n"},
        {{"add", "supportarraylist", "vendor=VENDOR123", "product=P"},
         "Error: The length of \"vendor\" is bigger than 8.\n"},
        {{"show", "supportarraylist", "x"}, "Error: Invalid input!\n Usage:\n            -- show supportarraylist\n"},
    };
    for (const Case &c : cases) {
        r = Admin(c.words);
        EXPECT_EQ(r.out, c.out) << c.words[2];
        EXPECT_EQ(r.status, 1) << c.words[2];
    }
    EXPECT_EQ(OperLog(), oper);
    EXPECT_EQ(Read("/etc/vx_plus.conf"), conf);

    // A main file cut short is never rewritten: the failure line, then on standard error the file
    // and the line that does not read; the rules the driver has stay as they were.
    const std::string cut = conf + "ruler_name = \"Ruler_CUT\", vendor_id = \"CU";
    std::ofstream(root_ + "/etc/vx_plus.conf", std::ios::trunc) << cut;
    r = Admin({"add", "supportarraylist", "vendor=VNDY", "product=PROD2"}, "y\n");
    EXPECT_EQ(r.out.substr(r.out.find("[y,n]: ") + 7),
              "\nFailed to add the array's information: vendor=\"VNDY\" product=\"PROD2\"\n"
              "/etc/vx_plus.conf: not parsable (line " +
                  std::to_string(std::count(conf.begin(), conf.end(), '\n') + 1) + ": no closing quote)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Read("/etc/vx_plus.conf"), cut);
    EXPECT_EQ(Admin({"show", "supportarraylist"}).out.find("VNDY"), std::string::npos);
}

}  // namespace
}  // namespace admintest
