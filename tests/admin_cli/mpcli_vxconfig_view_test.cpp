// "show vxconfig": the common view whole, the level each scope takes its values from, the TwinSite
// lines only a TwinSite vlun shows (with the pair's primary array), the split size texts and the
// word and lookup errors.
#include <gmock/gmock.h>

#include "mpcli_config_env.h"
#include "mpcli_show_vxconfig.h"

namespace mpclitest {
namespace {

// The commands run against a store written by each test and a driver function that SetUp wraps,
// and the output is compared with text built here. A setting comes from the vlun's section, else
// from its array's, else from the common one, else from the built-in default. The common view is
// indented and grouped, while an array or vlun gets a flat list of six lines, followed by four
// more for a TwinSite vlun. The driver function reads the fixture's fields on each call, so a test
// can change them between two runs.
const std::string kVxUsage =
    "Error: Invalid input!\nUsage:\n    -- show vxconfig [array_id=<ID>|vlun_id=<ID>]\n";
const std::string kTitle = std::string(55, '=') + "\nvarnex-nvme Configuration\n" + std::string(55, '=') + "\n";

// The common view of a store that sets nothing: the built-in defaults in force, with the
// driver's TwinSite defaults.
std::string EmptyCommonView(const std::string &primary, const std::string &twMode)
{
    // The text is matched character for character, spacing and spelling included, so a change to a
    // printed label has to be made here as well.
    std::string out = kTitle +
        "Basic Configuration\n"
        "    Working Mode : load balancing within controller\n"
        "    LoadBalance Mode : min-queue-depth\n"
        "    Loadbanlance io threshold : 100\n"
        "    LUN Trespass : off\n\n"
        "Advanced Configuration\n"
        "    Io Retry Times : 10\n    Io Retry Delay : 0\n    Faulty path check interval : 10\n"
        "    Idle path check interval : 60\n    Failback Delay Time : 60\n    Io Suspension Time : 60\n"
        "    Max io retry timeout : 1800\n    Performance Record : off\n"
        "    Pending delete period of obsolete paths : 28800\n\n"
        "Path reliability configuration\n";
    // The rows are joined in this order, which makes the table's order the printed order. The
    // first one becomes "    Timeout degraded statistical time : 600".
    const std::pair<const char *, const char *> lines[] = {
        {"Timeout degraded statistical time", "600"},
        {"Timeout degraded threshold", "1"},
        {"Timeout degraded path recovery time", "1800"},
        {"Frequent timeout degraded statistical time", "86400"},
        {"Frequent timeout degraded threshold", "3"},
        {"Frequent timeout degraded path recovery time", "86400"},
        {"Intermittent IO error degraded statistical time", "300"},
        {"Min. I/Os for intermittent IO error degraded statistical", "5000"},
        {"Intermittent IO error degraded threshold", "20"},
        {"Intermittent IO error degraded path recovery time", "1800"},
        {"Intermittent fault degraded statistical time", "1800"},
        {"Intermittent fault degraded threshold", "3"},
        {"Intermittent fault degraded path recovery time", "3600"},
        {"High latency degraded statistical time", "300"},
        {"High latency degraded threshold", "1000"},
        {"High latency degraded path recovery time", "3600"},
        {"Sensitive delayed degraded threshold", "0"},
        {"Sensitive delayed degraded recovery time", "120"},
    };
    for (const auto &[label, value] : lines) out += std::string("    ") + label + " : " + value + "\n";
    return out + "\nTwinSite configuration\n    TwinSite Primary Array SN : " + primary +
           "\n    TwinSite WorkingMode : " + twMode +
           "\n    TwinSite Split Size : 128MB\n    TwinSite Load Balance Mode : round-robin\n\n";
}

// Extends the base fixture's driver with the two answers the vlun views depend on: the serial of
// the vlun's array and the current state of its TwinSite pair. Requests it does not handle go to
// the base function.
class VxconfigViewTest : public ConfigCmdEnv {
 protected:
    void SetUp() override
    {
        // Must come first, because the wrapper below copies driver_ as the base class leaves it.
        ConfigCmdEnv::SetUp();
        // A vlun's record names its array; the pair record of a vlun (flags 0) names the pair's
        // current primary and automatic mode.
        const uiltest::DriverFn inner = driver_;
        // inner is captured by value, a copy of the former function, so assigning to driver_ does
        // not make the wrapper call itself.
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &rec) {
            if (code == VXIOC_CMD_GET_VLUN_INFO) {
                // The base answer is made first and the serial laid over it, so that the answer
                // cannot overwrite the serial.
                const int32_t ret = inner(code, rec);
                auto *vlun = reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(rec.data());
                // 1024 is also what the pair branch below returns for an answered request. With
                // another return the record stays as it is, and at(), which throws on an unknown
                // id, is not reached. A serial has 20 characters and no terminator is written
                // after it.
                if (ret == 1024) memcpy(vlun->szArraySn, arrays_.at(vluns_.at(vlun->uiVlunId).arrayId).data(), 20);
                return ret;
            }
            auto *tw = reinterpret_cast<VXIOC_DATA_TW_INFO_ST *>(rec.data());
            // Records with other flags, such as those behind the driver-wide defaults of the
            // common view, still go to the base function. So does the pair request once twFail_ is
            // set, which lets a test make it fail.
            if (code == VXIOC_CMD_GET_TW_INFO && tw->uiFlags == 0 && !twFail_) {
                memcpy(tw->szMasterSn, pairPrimary_.data(), pairPrimary_.size());
                tw->uiAutoWorkMode = 10;
                return 1024;
            }
            return inner(code, rec);
        };
    }
    // Differs from the serials the tests use for the driver default (ending in 2) and the common
    // section (ending in 1), so the printed serial shows which source was used.
    std::string pairPrimary_ = "2102354VXS10N7000009";
};

TEST_F(VxconfigViewTest, CommonViewOfAnEmptyStore)
{
    Ran r = Run("show vxconfig");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, EmptyCommonView("Not configured", "read write between both arrays (auto)"));
    // Just the driver's answer changes between the two runs, so the second view may differ in the
    // primary serial and the working mode and nowhere else.
    twPrimary_ = "2102354VXS10N7000002";
    twAuto_ = 8;
    EXPECT_EQ(Run("show vxconfig").out, EmptyCommonView(twPrimary_, "read write within primary array"));
}

TEST_F(VxconfigViewTest, EachScopeTakesItsLevel)
{
    // Most values differ from the built-in defaults, for instance 7 retries against 10 and a
    // latency time of 33 against 300, so a default printed in place of a configured value is
    // noticed.
    const std::string common =
        "<common><workingmode>0</workingmode><loadbalancemode>round-robin</loadbalancemode>"
        "<lb_io_threshold>100</lb_io_threshold><luntrespass>0</luntrespass><iosuspensiontime>60</iosuspensiontime>"
        "<io_timeout>30</io_timeout><ioretry>7</ioretry><performance_record>1</performance_record>"
        "<obsolete_path_clear_delaytime>28800</obsolete_path_clear_delaytime><hld_time>33</hld_time>"
        "<tw_mode>2</tw_mode><tw_primary>2102354VXS10N7000001</tw_primary><tw_split_size>2048</tw_split_size>"
        "<tw_lb_mode>split-size</tw_lb_mode></common>";
    // Array 0 sets three values and array 1 just the suspension time, so array 1 shows the common
    // values coming through for the rest.
    const std::string array = std::string("<array><array") + kSn0 + "><workingmode>1</workingmode>"
        "<lb_io_threshold>200</lb_io_threshold><luntrespass>1</luntrespass></array" + kSn0 + "><array" + kSn1 +
        "><iosuspensiontime>61</iosuspensiontime></array" + kSn1 + "></array>";
    // Vlun 1 has no section on purpose: what it prints must come from array 0 or the common scope.
    const std::string lun = std::string("<lun><lun") + kWwn0 + "><lb_io_threshold>300</lb_io_threshold></lun" +
        kWwn0 + "><lun" + kWwn2 + "><io_timeout>31</io_timeout><tw_split_size>3</tw_split_size></lun" + kWwn2 +
        "></lun>";
    WriteCfg(common + array + lun);
    // A format with five gaps. The load balance mode is fixed text because no array or vlun
    // section here sets it.
    const std::string sixLines = "Working Mode : %s\nLoadBalance Mode : round-robin\n"
                                 "Loadbanlance io threshold : %s\nLUN Trespass : %s\n"
                                 "Io Suspension Time : %s\nMax io retry timeout : %s\n";
    auto lines = [&](const char *mode, const char *lb, const char *trespass, const char *sus, const char *tmo) {
        char buf[512];
        snprintf(buf, sizeof(buf), sixLines.c_str(), mode, lb, trespass, sus, tmo);
        return kTitle + buf;
    };
    const char *within = "load balancing within controller";
    const char *between = "load balancing between controllers";
    // Vlun 0 takes 300 from its own section, "within" and "on" from array 0, and 60 and 30 from
    // common. "+1" is read as id 1. Vlun 2 takes 61 from array 1, and 31 and the split size from
    // its own section: 3 sectors of 512 bytes are 1536 bytes.
    struct Case {
        std::string line;
        std::string out;
    } cases[] = {
        // Array 0 over common, never TwinSite lines although the common scope sets a split size.
        {"show vxconfig array_id=0", lines(within, "200", "on", "60", "30") + "\n"},
        {"show vxconfig array_id=1", lines(between, "100", "off", "61", "30") + "\n"},
        // Vlun 0: its LUN value over array 0's over the common ones.
        {"show vxconfig vlun_id=0", lines(within, "300", "on", "60", "30") + "\n"},
        {"show vxconfig vlun_id=+1", lines(within, "200", "on", "60", "30") + "\n"},
        // The TwinSite vlun of array 1: the pair's primary and automatic mode, its own split size.
        {"show vxconfig vlun_id=2",
         lines(between, "100", "off", "61", "31") +
             "TwinSite Primary Array SN : 2102354VXS10N7000009\n"
             "TwinSite WorkingMode : read write within primary array (auto)\n"
             "TwinSite Split Size : 1536Byte\nTwinSite Load Balance Mode : split-size\n\n"},
    };
    for (const Case &c : cases) {
        const Ran r = Run(c.line);
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.result, 1) << c.line;
    }
    // The common view must ignore the array and vlun sections: the threshold stays 100 and
    // trespass off, although array 0 sets 200 and on.
    const std::string view = Run("show vxconfig").out;
    EXPECT_THAT(view, ::testing::HasSubstr("    Working Mode : load balancing between controllers\n"
                                           "    LoadBalance Mode : round-robin\n"
                                           "    Loadbanlance io threshold : 100\n    LUN Trespass : off\n"));
    EXPECT_THAT(view, ::testing::HasSubstr("    Io Retry Times : 7\n"));
    EXPECT_THAT(view, ::testing::HasSubstr("    Performance Record : on\n"
                                           "    Pending delete period of obsolete paths : 28800\n"));
    EXPECT_THAT(view, ::testing::HasSubstr("    High latency degraded statistical time : 33\n"));
    // Here the primary is the one in the file, not the pair's, and 2048 sectors print as 1MB.
    EXPECT_THAT(view, ::testing::HasSubstr("TwinSite configuration\n"
                                           "    TwinSite Primary Array SN : 2102354VXS10N7000001\n"
                                           "    TwinSite WorkingMode : read write between both arrays (auto)\n"
                                           "    TwinSite Split Size : 1MB\n"
                                           "    TwinSite Load Balance Mode : split-size\n\n"));
    // A configured mode other than automatic keeps its own text on the TwinSite vlun.
    WriteCfg("<common><tw_mode>priority</tw_mode><tw_split_size>2048</tw_split_size></common><array/><lun/>");
    // The expected text runs on into the next line, so an "(auto)" after the mode would break the
    // match even though the pair reports automatic mode.
    EXPECT_THAT(Run("show vxconfig vlun_id=2").out,
                ::testing::HasSubstr("TwinSite WorkingMode : read write within primary array\nTwinSite Split"));
    // None of the show commands above may leave an entry in the operation log.
    EXPECT_TRUE(OperLines().empty());
}

TEST_F(VxconfigViewTest, SplitSizeTexts)
{
    // Sectors are 512 bytes. 2048 of them make 1048576 bytes, printed as 1MB, while 3 fit no
    // larger unit evenly and print as bytes. 8388608 sectors are 2^32 bytes, which a 32-bit
    // product would turn into 0, so the size has to be computed in 64 bits.
    struct Case {
        uint32_t sectors;
        const char *text;
    } cases[] = {
        {2048, "1MB"}, {3, "1536Byte"}, {0, "0Byte"}, {2097152, "1GB"},
        // Sizes past the largest one a set command takes (edited by hand) print unwrapped.
        {8388608, "4GB"}, {4294967295u, "2199023255040Byte"},
    };
    for (const Case &c : cases) {
        // The structure goes straight to the printer, past the store and the set command, so sizes
        // a set command would refuse can be tried.
        UIL_FULL_CFG_T cfg = {};
        cfg.uiTwSplitSize = c.sectors;
        const std::string out = Output([&] { MPCLI_PrintVxConfigForTwinSite(&cfg); });
        EXPECT_THAT(out, ::testing::HasSubstr(std::string("    TwinSite Split Size : ") + c.text + "\n")) << c.sectors;
    }
}

TEST_F(VxconfigViewTest, WordAndLookupErrors)
{
    // The last row gives two valid words: a single scope is allowed per command.
    ExpectNothingChanged({
        {"show vxconfig vlun_id=12a", kVxUsage},
        {"show vxconfig path_id=1", kVxUsage},
        {"show vxconfig array_id=", kVxUsage},
        {"show vxconfig array_id=0 vlun_id=0", kVxUsage},
    });
    // A well-formed id that names nothing gets a lookup message without the usage, unlike the word
    // errors above.
    Ran r = Run("show vxconfig array_id=5");
    EXPECT_EQ(r.out, "The disk array whose ID is 5 does not exist.\n");
    EXPECT_EQ(r.result, 0);
    r = Run("show vxconfig vlun_id=7");
    EXPECT_EQ(r.out, "The VLUN whose ID is 7 does not exist.\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(Output([] { EXPECT_EQ(MPCLI_ShowVxConfig(0, nullptr), 0); }), MPCLI_MSG_NEED_MORE + mpclitest::kUsage);
    // The TwinSite vlun whose pair cannot be read.
    twFail_ = true;
    // Vlun 2 does exist; a failed read of its pair is reported with the same message as a missing
    // vlun.
    r = Run("show vxconfig vlun_id=2");
    EXPECT_EQ(r.out, "The VLUN whose ID is 2 does not exist.\n");
    EXPECT_EQ(r.result, 0);
    // A store that cannot be read.
    cfgtest::WriteFile(CfgPath(), "not a configuration");
    // The scopes share one outcome because the store is unreadable for all of them. twFail_ is
    // still set, but none of these lines asks for vlun 2.
    for (const char *line : {"show vxconfig", "show vxconfig array_id=0", "show vxconfig vlun_id=0"}) {
        r = Run(line);
        EXPECT_EQ(r.out, "Failed to execute the command due to internal errors.\n") << line;
        EXPECT_EQ(r.result, 0) << line;
    }
}

}  // namespace
}  // namespace mpclitest
