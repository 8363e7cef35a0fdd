// "set twinsite": the dispatch and its usage texts, the split sizes and load-balance modes, the
// working modes with their primary array on the host and on TwinSite vluns, what each stores and
// the operation-log lines per vlun.
#include <gmock/gmock.h>

#include <filesystem>

#include "mpcli_config_env.h"
#include "mpcli_usage_text.h"

namespace mpclitest {
namespace {

using ::testing::ElementsAreArray;

// Command lines run against a fake driver with one vlun made of two disks, so that host settings,
// settings of a TwinSite vlun and refusals of common vluns can be told apart. SetUp wraps the
// driver of the base environment, answers the aggregate query itself and the disk query in part,
// and passes on the rest. The table of accepted settings starts each row with an empty
// configuration and no log, while LineDescriptions lets the log grow over its runs and compares
// whole lines.
constexpr const char *kOk = "Succeeded in executing the command.\n";
// Expected when the words do not lead to a known setting or there are too many of them; a known
// setting with a bad value gets its own form from the texts below.
const std::string kTwUsage = std::string("Error: Invalid input!\n Usage:\n    -- ") + MPCLI_USAGE_E64 +
                             MPCLI_USAGE_E65 + "\n    -- " + MPCLI_USAGE_E69 + "\n    -- " + MPCLI_USAGE_E66;
// For priority and balance, an error in the primary_array_id word, or another word in its place,
// prints one more line end after this text, hence the rows that append one. A wrong mode or a bad
// vlun word does not.
const std::string kModeUsage =
    "Error: Invalid input!\nUsage:\n"
    "    -- set twinsite workingmode={priority|balance} primary_array_id=<ID> "
    "[vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
    "    -- set twinsite workingmode=auto [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
const std::string kSplitUsage =
    "Error: Invalid input!\nUsage:\n"
    "    -- set twinsite split_size=<size> [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
    "    -- size is in the range 512Byte-1GB,unit can be B,K,M,G.\n"
    "    -- size must be power of 2.\n";
const std::string kLbUsage =
    "Error: Invalid input!\nUsage:\n"
    "    -- set twinsite loadbalancemode={split-size|round-robin} [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";

// Vlun 2 is a TwinSite pair of disks 102 (array 1) and 103 (array 2); vluns 0 and 1 are common.
class SetTwinSiteTest : public ConfigCmdEnv {
 protected:
    void SetUp() override
    {
        ConfigCmdEnv::SetUp();
        // The base SetUp has to come before this copy, as the wrapper hands other requests to it.
        // It is a copy because driver_ is replaced next; calling driver_ from inside the wrapper
        // would call itself without end.
        const uiltest::DriverFn inner = driver_;
        driver_ = [this, inner](uint32_t code, std::vector<uint8_t> &r) {
            if (code == VXIOC_CMD_GET_AGGRE_INFO) {
                // The request buffer is also the reply: the vlun id is read from the record and
                // the answer is written into the same bytes.
                auto &rec = *reinterpret_cast<VXIOC_DATA_AGGRE_INFO_ST *>(r.data());
                // Ids absent from vluns_ get 1031 instead of 1024; the rows for vluns 4 and 9
                // expect the text that the vlun does not exist.
                if (vluns_.count(rec.uiVlunId) == 0) return 1031;
                rec.ucVlunType = vluns_.at(rec.uiVlunId).type;
                rec.ucDiskCount = rec.uiVlunId == 2 ? 2 : 1;
                rec.auiDiskId[0] = 100 + rec.uiVlunId;
                // Written for each known vlun, but only vlun 2 reports two disks; for the others
                // the count of 1 leaves this entry outside the list.
                rec.auiDiskId[1] = 103;
                return 1024;
            }
            if (code == VXIOC_CMD_GET_DISK_INFO) {
                auto &rec = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
                const bool second = rec.uiDiskId == 103;
                // Disk 103 is answered here and does not reach the inner driver, because it
                // belongs to vlun 2 and breaks the rule of 100 plus the vlun id.
                const int32_t ret = second ? 1024 : inner(code, r);
                if (second) rec.uiArrayId = 2;
                if (ret == 1024) {
                    // The array id must be set by now, by the inner driver or the line above, and
                    // must be present in arrays_, as at() throws otherwise.
                    const std::string &sn = arrays_.at(rec.uiArrayId);
                    std::memcpy(rec.szArraySn, sn.data(), sn.size());
                }
                return ret;
            }
            return inner(code, r);
        };
    }
    // Settings given without vlun_id are checked through this reader, those for vlun 2 through
    // Pair, which asks for disk 102 with kWwn2.
    std::string Common(const std::string &key) const { return Stored(100, "", key); }
    std::string Pair(const std::string &key) const { return Stored(102, kWwn2, key); }
};

TEST_F(SetTwinSiteTest, RefusedWordsPrintTheirUsage)
{
    // Some rows sit next to accepted values: 3K is 3072 bytes, inside the size range but no power
    // of 2, while 256B and 2G lie one doubling outside it. The vlun range 1-1 is refused although
    // 0-2 is accepted in the next test. The place of a word counts too: for auto, primary_array_id
    // is refused after vlun_id but accepted before it.
    ExpectNothingChanged({
        {"set twinsite", kTwUsage},
        {"set twinsite workingmode", kTwUsage},
        {"set twinsite mode=auto", kTwUsage},
        {"set twinsite split_size=1M vlun_id=2 a b", kTwUsage},
        {"set twinsite=auto", "Error: Input Option is not supported.\n" + kUsage},
        {"set twinsite workingmode=priority", "Error: Need more option\n" + kUsage},
        {"set twinsite workingmode=fast primary_array_id=1", kModeUsage},
        {"set twinsite workingmode=priority vlun_id=3", kModeUsage + "\n"},
        {"set twinsite workingmode=balance primary_array_id=16384",
         "Error: 16384 is out of range\n" + kModeUsage + "\n"},
        {"set twinsite workingmode=balance primary_array_id=12a", kModeUsage + "\n"},
        {"set twinsite workingmode=balance primary_array_id=123456789012", kModeUsage + "\n"},
        {"set twinsite workingmode=priority primary_array_id=1 array_id=1", kModeUsage},
        {"set twinsite workingmode=priority primary_array_id=1 vlun_id=1-1", kModeUsage},
        {"set twinsite workingmode=auto vlun_id=2 primary_array_id=5", kModeUsage},
        {"set twinsite workingmode=auto array_id=0", kModeUsage},
        {"set twinsite workingmode=auto vlun_id", kModeUsage},
        {"set twinsite split_size=256B", kSplitUsage},
        {"set twinsite split_size=3K", kSplitUsage},
        {"set twinsite split_size=2G", kSplitUsage},
        {"set twinsite split_size=0", kSplitUsage},
        {"set twinsite split_size=M", kSplitUsage},
        {"set twinsite split_size=20000000000", kSplitUsage},
        // Ten digits past 32 bits: refused, never wrapped onto 512 bytes.
        {"set twinsite split_size=4294967808", kSplitUsage},
        {"set twinsite split_size=1M array_id=1", kSplitUsage},
        {"set twinsite split_size=1M vlun_id=a", "Error: Invalid input --- a\n" + kSplitUsage},
        {"set twinsite loadbalancemode=min-task", kLbUsage},
        {"set twinsite loadbalancemode=round-robin array_id=0", kLbUsage},
    });
}

TEST_F(SetTwinSiteTest, AcceptedSettingsAreStoredAndLogged)
{
    const struct {
        const char *line;
        std::string out;
        // One failing vlun gives 0, but with a list the result is 1 even if every vlun fails, as
        // in the row for array 7 with vlun_id=1,2. The outcome of a single vlun in a list shows in
        // the text and in its log head.
        uint8_t result;
        std::vector<std::string> oper;  // heads: "<event> <result> <command field>"
        // Expected keys for the host and for vlun 2. Split sizes are stored as a count of 512-byte
        // units: 128M is 134217728 bytes, and 134217728 / 512 = 262144; a plain 512 means bytes
        // and gives 1. A primary array is stored by serial number, so id 1 becomes kSn1.
        std::vector<std::pair<std::string, std::string>> common, pair;
    } cases[] = {
        {"set twinsite split_size=128M", kOk, 1, {"5341514d 1 set twinsite split_size=128M"},
         {{"tw_split_size", "262144"}}, {}},
        {"set twinsite split_size=1G", kOk, 1, {"5341514d 1 set twinsite split_size=1G"},
         {{"tw_split_size", "2097152"}}, {}},
        {"set twinsite split_size=512", kOk, 1, {"5341514d 1 set twinsite split_size=512"},
         {{"tw_split_size", "1"}}, {}},
        {"set twinsite split_size=512b vlun_id=2", kOk, 1, {"5341514d 1 set twinsite split_size=512b vlun_id=2"},
         {}, {{"tw_split_size", "1"}}},
        {"set twinsite loadbalancemode=split-size", kOk, 1, {"53415167 1 set twinsite loadbalancemode=split-size"},
         {{"tw_lb_mode", "split-size"}}, {}},
        {"set twinsite loadbalancemode=round-robin vlun_id=0-2",
         "VLUN 0 is not twinsite.\nVLUN 1 is not twinsite.\nSucceeded in executing the command for vlun 2.\n", 1,
         {"53415167 0 set twinsite loadbalancemode=round-robin vlun_id=0-2",
          "53415167 0 set twinsite loadbalancemode=round-robin vlun_id=0-2",
          "53415167 1 set twinsite loadbalancemode=round-robin vlun_id=0-2"},
         {}, {{"tw_lb_mode", "round-robin"}}},
        {"set twinsite loadbalancemode=split-size vlun_id=4", "The VLUN whose ID is 4 does not exist.\n", 0,
         {"53415167 0 set twinsite loadbalancemode=split-size vlun_id=4"}, {}, {}},
        {"set twinsite split_size=1K vlun_id=1", "VLUN 1 is not twinsite.\n", 0,
         {"5341514d 0 set twinsite split_size=1K vlun_id=1"}, {}, {}},
        {"set twinsite workingmode=priority primary_array_id=1 vlun_id=2", kOk, 1,
         {"5341513f 1 set twinsite workingmode=priority primary_array_id=1 vlun_id=2"}, {},
         {{"tw_primary", kSn1}, {"tw_mode", "priority"}}},
        {"set twinsite workingmode=balance primary_array_id=0", kOk, 1,
         {"5341513f 1 set twinsite workingmode=balance primary_array_id=0"},
         {{"tw_primary", kSn0}, {"tw_mode", "balance"}}, {}},
        // An array without LUNs cannot be the primary one.
        {"set twinsite workingmode=balance primary_array_id=2", "The disk array whose ID is 2 does not exist.\n", 0,
         {"5341513f 0 set twinsite workingmode=balance primary_array_id=2"}, {}, {}},
        {"set twinsite workingmode=balance primary_array_id=0 vlun_id=2",
         "The VLUN whose ID is 2 does not have path attached to array0.\n", 0,
         {"5341513f 0 set twinsite workingmode=balance primary_array_id=0 vlun_id=2"}, {}, {}},
        {"set twinsite workingmode=priority primary_array_id=7", "The disk array whose ID is 7 does not exist.\n",
         0, {"5341513f 0 set twinsite workingmode=priority primary_array_id=7"}, {}, {}},
        {"set twinsite workingmode=priority primary_array_id=7 vlun_id=1,2",
         "The disk array whose ID is 7 does not exist.\nThe disk array whose ID is 7 does not exist.\n", 1,
         {"5341513f 0 set twinsite workingmode=priority primary_array_id=7 vlun_id=1,2",
          "5341513f 0 set twinsite workingmode=priority primary_array_id=7 vlun_id=1,2"},
         {}, {}},
        {"set twinsite workingmode=priority primary_array_id=1 vlun_id=0", "VLUN 0 is not twinsite.\n", 0,
         {"5341513f 0 set twinsite workingmode=priority primary_array_id=1 vlun_id=0"}, {}, {}},
        {"set twinsite workingmode=priority primary_array_id=1 vlun_id=9", "The VLUN whose ID is 9 does not exist.\n",
         0, {"5341513f 0 set twinsite workingmode=priority primary_array_id=1 vlun_id=9"}, {}, {}},
        // The primary array word means nothing to auto and is left out of the log.
        {"set twinsite workingmode=auto primary_array_id=5 vlun_id=2", kOk, 1,
         {"53415166 1 set twinsite workingmode=auto vlun_id=2"}, {},
         {{"tw_primary", "Not configured"}, {"tw_mode", "auto"}}},
        {"set twinsite workingmode=auto", kOk, 1, {"53415166 1 set twinsite workingmode=auto"},
         {{"tw_primary", "Not configured"}, {"tw_mode", "auto"}}, {}},
        {"set twinsite workingmode=auto vlun_id=0,2", "VLUN 0 is not twinsite.\nSucceeded in executing the command "
                                                      "for vlun 2.\n",
         1, {"53415166 0 set twinsite workingmode=auto vlun_id=0,2", "53415166 1 set twinsite workingmode=auto vlun_id=0,2"},
         {}, {{"tw_mode", "auto"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(Under("/opt/Varnex_NVMe/log/oper_log"));
        // Empty sections keep a value stored by one row from satisfying the next, and make the
        // search for tw_ entries below speak for this row alone.
        WriteCfg("<common/><array/><lun/>");
        const Ran r = Run(c.line);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, c.result);
        // Order and count matter: a list writes one head per vlun in list order, so vlun_id=0-2
        // gives the results 0, 0 and 1.
        EXPECT_THAT(OperHeads(), ElementsAreArray(c.oper));
        for (const auto &[k, v] : c.common) EXPECT_EQ(Common(k), v) << k;
        for (const auto &[k, v] : c.pair) EXPECT_EQ(Pair(k), v) << k;
        // The raw file is searched rather than single keys, so a twinsite key left by a failed
        // line is caught whether it was stored for the host or for a vlun.
        if (c.result == 0) {
            EXPECT_EQ(ReadCfg().find("<tw_"), std::string::npos);
        }
    }
}

// The descriptions of the lines: the working mode with the primary array's id, the split size
// in 512-byte units.
TEST_F(SetTwinSiteTest, LineDescriptions)
{
    ASSERT_EQ(Run("set twinsite workingmode=priority primary_array_id=1 vlun_id=2").result, 1);
    ASSERT_EQ(Run("set twinsite split_size=1M").result, 1);
    ASSERT_EQ(Run("set twinsite workingmode=auto").result, 1);
    // The log is not removed between the runs, so three lines are expected in run order. 1M
    // appears as 2048 because 1048576 / 512 = 2048. Without vlun_id the description ends in a
    // blank, the place where the first line goes on with its vlun id.
    EXPECT_THAT(OperLines(),
                ElementsAreArray({"5341513f 1 set twinsite workingmode=priority primary_array_id=1 vlun_id=2 | Set "
                                  "twinsite workingmode(mode=priority,primary_array_id=1) for vlun id 2",
                                  "5341514d 1 set twinsite split_size=1M | Set twinsite split size (size=2048 *512) ",
                                  "53415166 1 set twinsite workingmode=auto | Set twinsite workingmode(mode=auto) "}));
}

}  // namespace
}  // namespace mpclitest
