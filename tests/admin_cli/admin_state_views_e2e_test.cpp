// The configuration, event, version and driver-state views of vxadmin_plus against the real driver
// in khost with the default SAN attached: show vxconfig at each level against expected files, the
// values in force of items set nowhere in every view, a TwinSite vlun's pair, show version without
// the driver, the switch views before and after the set commands, the driver's workers and its
// clock, and a lost link in show event.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "admin_e2e_env.h"
#include "admin_tmux_server.h"
#include "admin_views_e2e_util.h"
#include "child_process.h"
#include "e2e_road.h"
#include "khost/clock.h"
#include "sansim/san.h"

namespace admintest {
namespace {

using testproc::AsRoot;
using testproc::Result;
using testproc::RunCommand;
using ::testing::HasSubstr;

class AdminStateViewsE2e : public e2etest::E2eRoad {
 protected:
    void TearDown() override
    {
        kh::clock_set_factor(50.0);
        std::string err;
        if (linkDown_) {
            EXPECT_EQ(sansim::san_link_set("hp0-A0", true, &err), 0) << err;
        }
        // With its log files switched on the driver no longer writes to the kernel log, where the
        // road's own detach waits: detach here and wait on the driver's file.
        if (driverFiles_ && built_) {
            built_ = false;
            std::vector<std::string> args = {"detachall"};
            args.insert(args.end(), attached_.begin(), attached_.end());
            attached_.clear();
            Client(args);
            EXPECT_TRUE(WaitUntil([&] { return Count(DriverLog(), "Remove virtual disk") >= 4; }, 30000));
        }
        E2eRoad::TearDown();
    }
    std::string DriverLog() const
    {
        const std::string index = Read("/opt/Varnex_NVMe/log/cur_index");
        return index.empty() ? "" : Read("/opt/Varnex_NVMe/log/qrv_log" + index.substr(0, 1) + ".txt");
    }
    Result Admin(std::vector<std::string> words, const std::string &input = "") const
    {
        words.insert(words.begin(), VXADMIN_BIN);
        return RunCommand(AsRoot(words), root_, input);
    }
    void WriteUserConfig(const std::string &body) const
    {
        std::ofstream(root_ + "/etc/dozi_rod_uded.xml", std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<vxcfg>" << body << "</vxcfg>\n";
    }
    std::string Read(const std::string &literal) const
    {
        std::ifstream in(root_ + literal);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool linkDown_ = false;
    bool driverFiles_ = false;
};

// The serial number of the default array.
constexpr const char *kArraySn = "2102354VXS10N7000001";

TEST_F(AdminStateViewsE2e, VxconfigAtEachLevel)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    // Nothing configured: every item at its built-in default, the TwinSite block from the
    // driver's defaults.
    WriteUserConfig("<common/><array/><lun/>");
    Result r = Admin({"show", "vxconfig"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Golden("show_vxconfig_empty.txt"));
    r = Admin({"show", "vxconfig", "array_id=0"});
    EXPECT_EQ(r.out, Golden("show_vxconfig_array_empty.txt"));

    std::string vlunWwn;
    {
        // The vlun table's row of vlun 0 carries its WWN (32 hexadecimal digits).
        std::smatch m;
        const std::string table = Admin({"show", "vlun"}).out;
        ASSERT_TRUE(std::regex_search(table, m, std::regex("\n +0 +varnex\\w+ +\\S+ +([0-9a-f]{32}) "))) << table;
        vlunWwn = m[1].str();
    }
    WriteUserConfig(
        "<common><workingmode>0</workingmode><loadbalancemode>round-robin</loadbalancemode>"
        "<lb_io_threshold>100</lb_io_threshold><luntrespass>0</luntrespass><ioretry>10</ioretry>"
        "<ioretrydelay>3</ioretrydelay><failbackdelaytime>60</failbackdelaytime>"
        "<iosuspensiontime>60</iosuspensiontime><io_timeout>30</io_timeout>"
        "<performance_record>1</performance_record><obsolete_path_clear_delaytime>28800</obsolete_path_clear_delaytime>"
        "<tod_time>30</tod_time><tod_threshold>3</tod_threshold><hld_threshold>1000</hld_threshold>"
        "<sdd_recover_time>600</sdd_recover_time><tw_mode>balance</tw_mode><tw_split_size>2048</tw_split_size>"
        "<tw_lb_mode>split-size</tw_lb_mode></common>"
        "<array><array" + std::string(kArraySn) + "><workingmode>1</workingmode><lb_io_threshold>200</lb_io_threshold>"
        "<luntrespass>1</luntrespass></array" + kArraySn + "></array>"
        "<lun><lun" + vlunWwn + "><lb_io_threshold>300</lb_io_threshold><io_timeout>45</io_timeout></lun" +
        vlunWwn + "></lun>");
    struct Case {
        std::vector<std::string> words;
        std::string golden;
    } cases[] = {
        {{"show", "vxconfig"}, "show_vxconfig_common.txt"},
        {{"show", "vxconfig", "array_id=0"}, "show_vxconfig_array0.txt"},
        {{"show", "vxconfig", "vlun_id=0"}, "show_vxconfig_vlun0.txt"},
        // Vlun 1 has no LUN values: array 0's over the common ones.
        {{"show", "vxconfig", "vlun_id=1"}, "show_vxconfig_array0.txt"},
    };
    for (const Case &c : cases) {
        r = Admin(c.words);
        EXPECT_EQ(r.status, 0) << c.golden;
        EXPECT_EQ(r.out, Golden(c.golden)) << c.golden;
    }
    r = Admin({"show", "vxconfig", "array_id=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The disk array whose ID is 3 does not exist.\n");
    r = Admin({"show", "vxconfig", "vlun_id=99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The VLUN whose ID is 99 does not exist.\n");
    // The views write nothing into the operation log.
    EXPECT_EQ(Read("/opt/Varnex_NVMe/log/oper_log"), "");
}

// The value of the line "<label> : <value>" of a view, however the label is indented and padded.
std::string LineValue(const std::string &view, const std::string &label)
{
    std::istringstream in(view);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, label.size(), label) != 0) continue;
        const size_t colon = line.find_first_not_of(' ', at + label.size());
        if (colon != std::string::npos && line.compare(colon, 2, ": ") == 0) return line.substr(colon + 2);
    }
    return "<no line " + label + ">";
}

// Nothing configured: every view of the configuration shows for each item the value in force,
// the one the driver runs with, at every level and in the verbose inventory views.
TEST_F(AdminStateViewsE2e, ItemsSetNowhereShowTheValuesInForce)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    WriteUserConfig("<common/><array/><lun/>");
    // The retries the driver itself reports.
    const std::vector<std::string> driver = Words(RunProgram(CONFIG_CLIENT, {"retries"}));
    ASSERT_EQ(driver.size(), 3u);
    ASSERT_EQ(driver[0], "1024");
    const std::string retries = driver[1];
    const std::string retryDelay = std::to_string(std::stoul(driver[2]) / 1000);
    EXPECT_EQ(retries, "10");

    struct Line {
        std::string label, value;
    };
    const Line scoped[] = {
        {"Working Mode", "load balancing within controller"},
        {"LoadBalance Mode", "min-queue-depth"},
        {"Loadbanlance io threshold", "100"},
        {"LUN Trespass", "off"},
        {"Io Suspension Time", "60"},
        {"Max io retry timeout", "1800"},
    };
    const std::vector<std::string> views[] = {
        {"show", "vxconfig"},
        {"show", "vxconfig", "array_id=0"},
        {"show", "vxconfig", "vlun_id=0"},
        {"show", "array", "id=0", "verbose"},
        {"show", "vlun", "id=0", "verbose"},
    };
    for (const std::vector<std::string> &words : views) {
        std::string command;
        for (const std::string &w : words) command += w + " ";
        const Result r = Admin(words);
        EXPECT_EQ(r.status, 0) << command;
        for (const Line &l : scoped) EXPECT_EQ(LineValue(r.out, l.label), l.value) << command;
    }
    const Line host[] = {
        {"Io Retry Times", retries},
        {"Io Retry Delay", retryDelay},
        {"Faulty path check interval", "10"},
        {"Idle path check interval", "60"},
        {"Failback Delay Time", "60"},
        {"Performance Record", "off"},
        {"Pending delete period of obsolete paths", "28800"},
        {"Timeout degraded statistical time", "600"},
        {"Frequent timeout degraded path recovery time", "86400"},
        {"Min. I/Os for intermittent IO error degraded statistical", "5000"},
        {"Intermittent fault degraded path recovery time", "3600"},
        {"High latency degraded threshold", "1000"},
        {"Sensitive delayed degraded recovery time", "120"},
        {"TwinSite Split Size", "128MB"},
        {"TwinSite Load Balance Mode", "round-robin"},
    };
    const std::string common = Admin({"show", "vxconfig"}).out;
    for (const Line &l : host) EXPECT_EQ(LineValue(common, l.label), l.value);
    // The driver's own switches, and the latency threshold that prints no events.
    EXPECT_EQ(Admin({"show", "shortest_iopath"}).out, "shortest_iopath: on\nlevel: port\n");
    EXPECT_EQ(Admin({"show", "alarmenable"}).out, "alarmenable: on\n");
    EXPECT_EQ(Admin({"show", "path_reliability_enable"}).out, "path reliabilityenable: on\n");
    EXPECT_EQ(Admin({"show", "io_latency_threshold"}).out, "io_latency_threshold : 0\n");
}

// The vlun of a TwinSite pair shows the pair's primary array, whatever the configuration names.
TEST_F(AdminStateViewsE2e, TwinSiteVlunShowsThePairsPrimary)
{
    const nlohmann::json san = PairedSan("twin");
    ASSERT_NO_FATAL_FAILURE(BuildRoad(&san));
    WriteUserConfig("<common><tw_mode>priority</tw_mode><tw_primary>2102354VXS10N7000077</tw_primary>"
                    "<tw_split_size>4096</tw_split_size><tw_lb_mode>round-robin</tw_lb_mode></common><array/><lun/>");
    std::string view;
    ASSERT_TRUE(WaitUntil([&] {
        view = Admin({"show", "vxconfig", "vlun_id=0"}).out;
        return view.find("TwinSite Primary Array SN") != std::string::npos;
    })) << view;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(view, m, std::regex("TwinSite Primary Array SN : (2102354VXS10N700000[12])\n")))
        << view;
    EXPECT_THAT(view, HasSubstr("TwinSite WorkingMode : read write within primary array\n"
                                "TwinSite Split Size : 2MB\nTwinSite Load Balance Mode : round-robin\n\n"));
    // The common view keeps the configured primary; a common vlun shows no TwinSite line.
    EXPECT_THAT(Admin({"show", "vxconfig"}).out, HasSubstr("    TwinSite Primary Array SN : 2102354VXS10N7000077\n"));
    EXPECT_EQ(Admin({"show", "vxconfig", "vlun_id=1"}).out.find("TwinSite"), std::string::npos);
}

TEST_F(AdminStateViewsE2e, VersionWithAndWithoutTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    const std::string two = "Software Version   : 31.02.048\nDriver   Version   : 31.02.048\n";
    EXPECT_EQ(Admin({"show", "version"}).out, two);
    EXPECT_EQ(Admin({"show", "version", "verbose"}).out, two + "Product  Version   : 31.2.1\n");
    DetachAll();
    ASSERT_EQ(Unload("varnex_b"), 0);
    const Result r = Admin({"show", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(AdminStateViewsE2e, SwitchViewsFollowTheSetCommands)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    // The set commands store their items first.
    WriteUserConfig("<common/><array/><lun/>");
    struct Step {
        std::vector<std::string> set;
        std::vector<std::string> show;
        std::string out;
    } steps[] = {
        // Set nowhere: on, by physical port.
        {{}, {"show", "shortest_iopath"}, "shortest_iopath: on\nlevel: port\n"},
        {{"set", "shortest_iopath=on", "level=tpg"}, {"show", "shortest_iopath"}, "shortest_iopath: on\nlevel: tpg\n"},
        {{"set", "shortest_iopath=off"}, {"show", "shortest_iopath"}, "shortest_iopath: off\nlevel: --\n"},
        {{"set", "shortest_iopath=on", "level=port"}, {"show", "shortest_iopath"}, "shortest_iopath: on\nlevel: port\n"},
        {{"set", "alarmenable=off"}, {"show", "alarmenable"}, "alarmenable: off\n"},
        {{"set", "alarmenable=on"}, {"show", "alarmenable"}, "alarmenable: on\n"},
        {{"set", "path_reliability_enable=off"}, {"show", "path_reliability_enable"}, "path reliabilityenable: off\n"},
        {{"set", "path_reliability_enable=on"}, {"show", "path_reliability_enable"}, "path reliabilityenable: on\n"},
    };
    for (const Step &s : steps) {
        if (!s.set.empty()) {
            // The alarm and reliability switches ask first.
            const Result set = Admin(s.set, "y\n");
            ASSERT_EQ(set.status, 0) << s.set[1] << ": " << set.out;
        }
        const Result r = Admin(s.show);
        EXPECT_EQ(r.status, 0) << s.show[1];
        EXPECT_EQ(r.out, s.out) << s.show[1];
    }
    const Result r = Admin({"show", "alarmenable", "now"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: Invalid input!\nUsage:\n    -- show alarmenable\n");
}

TEST_F(AdminStateViewsE2e, WorkersOfTheDriverAndItsClock)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    // Each worker thread of the driver's work queues announced itself when it started.
    std::set<std::string> running;
    {
        // The kernel log's older lines are in kmsg.1 once kmsg is full.
        std::regex started("Worker \\{([^}]*)\\} is running\\.");
        for (const char *file : {"/var/log/kmsg.1", "/var/log/kmsg"}) {
            std::ifstream in(root_ + file);
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (std::regex_search(line, m, started)) running.insert(m[1].str());
            }
        }
    }
    ASSERT_FALSE(running.empty());
    // A wall clock in the future: the present time of every row is that day.
    ASSERT_EQ(kh::clock_set_wall(1935835200, 0), 0);
    const Result r = Admin({"show", "workerstate"});
    EXPECT_EQ(r.status, 0);
    std::set<std::string> shown;
    std::istringstream in(r.out);
    const std::regex row("worker name: (\\S+) *\tlast refresh time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t"
                         "present time: 2031-05-0\\d \\d\\d:\\d\\d:\\d\\d");
    size_t rows = 0;
    for (std::string line; std::getline(in, line); ++rows) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, row)) << line;
        shown.insert(m[1].str());
    }
    EXPECT_EQ(rows, running.size()) << r.out;
    EXPECT_EQ(shown, running) << r.out;
}

// The event rows of a "show event" table, oldest first (each row names the array).
std::vector<std::string> EventRows(const std::string &table)
{
    std::vector<std::string> rows;
    std::stringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.find(kArraySn) != std::string::npos) rows.push_back(line);
    }
    return rows;
}

// The four paths of a lost link fail, and show event lists each failure once after the events
// of before. Other events that nothing orders against them, such as the host information the array
// takes again over another link once a send on the lost one failed, may come between them.
TEST_F(AdminStateViewsE2e, LostLinkShowsInTheEvents)
{
    ASSERT_NO_FATAL_FAILURE(BuildRoad());
    // No event log yet: the reader makes an empty one.
    Result r = Admin({"show", "event"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "There is no event information.\n");
    kh::clock_set_factor(0);
    // The driver keeps its key events in memory until its log files are switched on.
    ASSERT_EQ(Client({"common", "47"}), "1024");
    driverFiles_ = true;
    const auto stepUntil = [](const std::function<bool()> &cond) {
        for (int i = 0; i < 3600; ++i) {
            if (cond()) return true;
            if (i < 600) kh::clock_step_ns(500ull * 1000 * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(i < 600 ? 2 : 10));
        }
        return cond();
    };
    std::vector<std::string> rows;
    const auto copied = [&] {
        if (Client({"keyevent"}) != "1024") return false;
        rows = EventRows(Admin({"show", "event"}).out);
        return true;
    };
    ASSERT_TRUE(stepUntil([&] {
        return copied() && std::count_if(rows.begin(), rows.end(), [](const std::string &row) {
                   return row.find(" Add path to disk ") != std::string::npos;
               }) >= 32;
    }));
    const size_t before = rows.size();
    std::string err;
    ASSERT_EQ(sansim::san_link_set("hp0-A0", false, &err), 0) << err;
    linkDown_ = true;
    std::multiset<std::string> failed;  // LUN names of the failure rows after the link went down
    ASSERT_TRUE(stepUntil([&] {
        failed.clear();
        if (!copied()) return false;
        for (size_t i = before; i < rows.size(); ++i) {
            std::smatch m;
            if (std::regex_search(rows[i], m, std::regex(" Path becomes failed .*, LUN name \\{(\\w+)\\}"))) {
                failed.insert(m[1].str());
            }
        }
        return failed.size() >= 4;
    }));
    const std::string all = Admin({"show", "event"}).out;
    EXPECT_EQ(failed, (std::multiset<std::string>{"array0_lun1", "array0_lun2", "array0_lun3", "array0_lun4"})) << all;
    // Each failure is of the lost link: the first host port to the target port A0.
    for (size_t i = before; i < rows.size(); ++i) {
        if (rows[i].find(" Path becomes failed ") == std::string::npos) continue;
        EXPECT_THAT(rows[i], HasSubstr("Initiator WWN {21000024ff000001}, Target WWN {2000b0a1c2d30a00}"));
    }
    // No failure before the link went down.
    for (size_t i = 0; i < before && i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].find(" Path becomes failed "), std::string::npos) << rows[i];
    }
    r = Admin({"show", "event", "count=4"});
    EXPECT_EQ(r.status, 0);
    // Rule, titles, four rows each with its blank line, rule.
    EXPECT_EQ(Count(r.out, "\n"), 2u + 8 + 1) << r.out;
    EXPECT_EQ(EventRows(r.out).size(), 4u) << r.out;
    // The rule: 218 characters, 223 once a physical path was degraded somewhere in the log.
    const std::string rule = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(rule == std::string(218, '-') || rule == std::string(223, '-')) << rule;
}

// Two "show event" at one prompt: the second, on a log without the wide type, keeps the widths.
class AdminEventTmux : public AdminHost {
 protected:
    void SetUp() override
    {
        if (RunCommand({"tmux", "-V"}, "/").status != 0) GTEST_SKIP() << "tmux is not installed";
        AdminHost::SetUp();
        tmux_ = std::make_unique<TmuxServer>(root_, "vxadmin-event");
    }
    void TearDown() override
    {
        tmux_.reset();
        AdminHost::TearDown();
    }
    void WriteLog(const std::string &text) const
    {
        std::ofstream(root_ + "/opt/Varnex_NVMe/log/event_log", std::ios::trunc) << text;
    }
    bool Line(const std::string &line, int n) const
    {
        tmux_->Run({"send-keys", "-t", "cli", "-l", line});
        tmux_->Run({"send-keys", "-t", "cli", "Enter"});
        const std::string prompt = "varnex-nvme CLI #" + std::to_string(n) + " >";
        return WaitUntil([&] { return tmux_->Screen("cli").find(prompt) != std::string::npos; });
    }
    std::unique_ptr<TmuxServer> tmux_;
};

TEST_F(AdminEventTmux, ASecondTableKeepsTheWidths)
{
    const std::string time = "[2026-12-12 20:15:01:000007]";
    WriteLog(time + "[3][2102354VXS10N7000001][5][1]Physical path {0} becomes degraded.\n" + time +
             "[1][2102354VXS10N7000001][8][2]Add a path to disk {0}.\n");
    std::string cmd;
    for (const std::string &w : AsRoot({VXADMIN_BIN})) cmd += w + " ";
    const std::string script = "VARNEX_ROOT=" + root_ + " " + cmd + "; exec sleep 600";
    ASSERT_EQ(tmux_->Run({"new-session", "-d", "-s", "cli", "-x", "250", "-y", "60", script}).status, 0);
    ASSERT_TRUE(Line("show event", 1)) << tmux_->Screen("cli");
    WriteLog(time + "[1][2102354VXS10N7000001][8][3]Add a path to disk {1}.\n");
    ASSERT_TRUE(Line("show event", 2)) << tmux_->Screen("cli");
    std::vector<size_t> rules;
    std::stringstream in(tmux_->Screen("cli"));
    for (std::string line; std::getline(in, line);)
        if (line.size() > 20 && line.find_first_not_of('-') == std::string::npos) rules.push_back(line.size());
    EXPECT_EQ(rules, (std::vector<size_t>{223, 223, 223, 223})) << tmux_->Screen("cli");
    // The narrow log's row stands in the wide Type column (30 characters and 2).
    EXPECT_THAT(tmux_->Screen("cli"), HasSubstr("    1      2102354VXS10N7000001         Add path to disk         "
                                                "2026-12-12 20:15:01:000007  info  Add a path to disk {1}."));
}

}  // namespace
}  // namespace admintest
