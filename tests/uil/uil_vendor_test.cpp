// Support-array rule changes on a temporary root against a fake driver: the existence test, add
// and delete with their file contents and notices, refusals before anything is touched, the
// listing, the operation-log entry, and two processes changing rules at once.
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "uil_cfg_cause.h"
#include "uil_conf_vendor.h"
#include "uil_fake_driver.h"
#include "uil_oper_log.h"
#include "rule_edit_cases.h"

namespace {

using uiltest::FakeDriverEnv;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr const char *kMain = "/etc/vx_plus.conf";
constexpr const char *kBak = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";

std::string Rule(const std::string &v, const std::string &p, const std::string &d)
{
    return "ruler_name = \"Ruler_" + v + "_" + p + "\", vendor_id = \"" + v +
           "\", product_id = \"" + p + "\", driver = \"" + d + "\";\n";
}

const std::string kHead =
    "# the main file\n"
    "[common]\n"
    "version = \"2\";\n"
    "io_retry_times = \\\n"
    "\"5\";\n"
    "[vendors]\n";

class VendorTest : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        std::filesystem::create_directories(Under("/etc"));
        std::filesystem::create_directories(Under("/opt/Varnex_NVMe/backup"));
        driver_ = [this](uint32_t code, std::vector<uint8_t> &record) {
            EXPECT_EQ(code, VXIOC_CMD_COMMON);
            if (sideResult_ != 0 && record.size() >= 8) {
                std::memcpy(record.data() + 4, &sideResult_, sizeof(sideResult_));
            }
            return answer_;
        };
    }
    void Write(const char *literal, const std::string &content) const
    {
        std::ofstream(Under(literal), std::ios::trunc) << content;
    }
    std::string Read(const char *literal) const
    {
        std::ifstream in(Under(literal));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void WriteBoth(const std::string &content) const
    {
        Write(kMain, content);
        Write(kBak, content);
    }
    std::vector<std::string> OperLog() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/oper_log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    const VXIOC_COMMON_VENDOR_ST &Notice(size_t i) const
    {
        return sent_.at(i).As<VXIOC_DATA_COMMON_ST>().unData.stVendor;
    }

    int32_t answer_ = 1024;
    int32_t sideResult_ = 0;  // written into the common record's result word beside the answer
};

TEST_F(VendorTest, AddAppendsOneStandardLineAndTellsTheDriver)
{
    const std::string before = kHead + "ruler_name = \"x\", vendor_id = \"QRV\", product_id = \"D1\", "
                                       "driver = \"kq-default\";\n# keep me\n";
    WriteBoth(before);
    // Vendor and product compare case-sensitively: QRV does not stop qrv.
    EXPECT_EQ(INTF_UIL_AddVendor("qrv", "D1", "kq-special"), 1024);
    const std::string after = before + Rule("qrv", "D1", "kq-special");
    EXPECT_EQ(Read(kMain), after);
    EXPECT_EQ(Read(kBak), after);
    struct stat st;
    ASSERT_EQ(stat(Under(kMain).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(SubCmds(), ElementsAre(38u));
    EXPECT_STREQ(Notice(0).szVendorId, "qrv");
    EXPECT_STREQ(Notice(0).szProductId, "D1");
    EXPECT_STREQ(Notice(0).szDriverName, "kq-special");
    EXPECT_THAT(Bodies(), Contains("Add support array information success."));

    // Present: with the same or another driver, nothing changes and the driver is not told.
    EXPECT_EQ(INTF_UIL_AddVendor("qrv", "D1", "kq-special"), 1061);
    EXPECT_EQ(INTF_UIL_AddVendor("QRV", "D1", "other"), 1061);
    EXPECT_EQ(Read(kMain), after);
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_THAT(Bodies(), Contains("Vendor (QRV, D1) already exist."));
}

// An add or a delete the driver refuses is taken back from the main file and its backup: a change
// reported as failed is in neither file. A delete of a rule the driver's list never held (written
// into the file since the module read it) is done: the file was the only place it stood.
TEST_F(VendorTest, DriverRefusalTakesAnAddOrADeleteBack)
{
    WriteBoth(kHead);
    answer_ = 1028;
    EXPECT_EQ(INTF_UIL_AddVendor("QRV", "D2", "kq-default"), 1030);
    EXPECT_EQ(Read(kMain), kHead);
    EXPECT_EQ(Read(kBak), kHead);
    std::vector<std::string> bodies = Bodies();
    EXPECT_THAT(bodies, Contains("Add supportlist of array fail, Ret={1031}."));
    EXPECT_THAT(bodies, Contains("Error: Excute AddGlobalConf failed!"));
    EXPECT_THAT(bodies, Contains("Add vendor (QRV, D2) failed"));

    const std::string withRule = kHead + Rule("QRV", "D2", "kq-default");
    WriteBoth(withRule);
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D2"), 1030);
    EXPECT_EQ(Read(kMain), withRule);
    EXPECT_EQ(Read(kBak), withRule);
    EXPECT_THAT(Bodies(), Contains("Delete supportlist of array fail, Ret={1031}."));

    answer_ = 1024;
    sideResult_ = 1056;
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D2"), UIL_RET_VENDOR_FILE_ONLY);
    EXPECT_EQ(Read(kMain), kHead);
    EXPECT_EQ(Read(kBak), kHead);
    EXPECT_THAT(Bodies(), Contains("The driver held no such rule; deleted from the config file only."));
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D2"), 1056);
    EXPECT_THAT(SubCmds(), ElementsAre(38u, 39u, 39u));
}

TEST_F(VendorTest, DeleteRemovesEveryMatchAndKeepsEveryOtherByte)
{
    const std::string before =
        kHead +
        "ruler_name = \"a\", vendor_id = \"QRV\", product_id = \"D1\", driver = \"d1\";\n"
        "# a comment line stays\n"
        "ruler_name = \"Odd\", vendor_id = \"KEEP\", product_id = \"P\", driver = \"dk\";\n"
        "ruler_name = \"b\", vendor_id = \"QRV\", \\\n"
        "  product_id = \"D1\", driver = \"d2\";\n"
        "ruler_name = \"c\", vendor_id = \"QRV\", product_id = \"d1\", driver = \"d3\";\n";
    WriteBoth(before);
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D1"), 1024);
    const std::string after = kHead + "# a comment line stays\n" +
                              "ruler_name = \"Odd\", vendor_id = \"KEEP\", product_id = \"P\", driver = \"dk\";\n"
                              "ruler_name = \"c\", vendor_id = \"QRV\", product_id = \"d1\", driver = \"d3\";\n";
    EXPECT_EQ(Read(kMain), after);
    EXPECT_EQ(Read(kBak), after);
    EXPECT_THAT(SubCmds(), ElementsAre(39u));
    EXPECT_STREQ(Notice(0).szVendorId, "QRV");
    EXPECT_STREQ(Notice(0).szProductId, "D1");
    EXPECT_STREQ(Notice(0).szDriverName, "");

    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D1"), 1056);
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_THAT(Bodies(), Contains("Vendor (QRV, D1) to delete not exist."));

    // Lines that are not rules keep their bytes, up to the 510 characters every reader takes and
    // however they end.
    const std::string longComment = "# " + std::string(508, 'c') + "\n";
    const std::string withComment = "[common]\n" + longComment + kHead.substr(kHead.find("version"));
    WriteBoth(withComment + Rule("QRV", "D9", "d") + "\\");
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D9"), 1024);
    EXPECT_EQ(Read(kMain), withComment + "\\");
}

// Rules written by hand stay as they stand: a rule added and deleted again gives the file back byte
// for byte, and a delete takes the deleted rule's lines and nothing else.
TEST_F(VendorTest, RulesWrittenByHandStayAsTheyStand)
{
    for (const ruleedit::RuleEdit &c : ruleedit::RuleEdits()) {
        SCOPED_TRACE(c.name);
        const std::string before = ruleedit::kHead + c.lines + ruleedit::kShipped;
        WriteBoth(before);
        ASSERT_EQ(INTF_UIL_AddVendor("NEWD", "NEWP", "kq-default"), 1024);
        EXPECT_EQ(Read(kMain), before + Rule("NEWD", "NEWP", "kq-default"));
        ASSERT_EQ(INTF_UIL_DelVendor("NEWD", "NEWP"), 1024);
        EXPECT_EQ(Read(kMain), before);
        EXPECT_EQ(Read(kBak), before);

        WriteBoth(ruleedit::kHead + c.lines + Rule("DELV", "DELP", "kq-default") + c.lines + ruleedit::kShipped);
        ASSERT_EQ(INTF_UIL_DelVendor("DELV", "DELP"), 1024);
        EXPECT_EQ(Read(kMain), ruleedit::kHead + c.lines + c.lines + ruleedit::kShipped);
    }
}

// What an add would write is read back first: a rule that a backslash on the line above would join
// to it, or one whose text no reader takes alike, is not written and the driver is not told.
TEST_F(VendorTest, ANewRuleThatWouldNotReadBackIsNotWritten)
{
    const std::string before = kHead + Rule("QRV", "D1", "d") + "# old array notes are in C:\\notes\n";
    const struct {
        const char *vendor;
        const char *cause;
    } cases[] = {
        {"NEWB", "/etc/vx_plus.conf: the rule written on line 9 would be joined to line 8 by a backslash"},
        {"A'B", "/etc/vx_plus.conf: the new content would be refused: bad rule (line 7: a quote inside the value of "
                "\"ruler_name\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vendor);
        WriteBoth(c.vendor[0] == 'N' ? before : kHead);
        const std::string was = Read(kMain);
        UIL_CfgCauseClear();
        EXPECT_EQ(INTF_UIL_AddVendor(c.vendor, "NEWP", "kq-default"), 1030);
        char cause[UIL_CFG_CAUSE_LEN];
        ASSERT_TRUE(UIL_CfgCauseGet(cause, sizeof(cause)));
        EXPECT_STREQ(cause, c.cause);
        EXPECT_EQ(Read(kMain), was);
        EXPECT_EQ(Read(kBak), was);
        EXPECT_TRUE(sent_.empty());
    }
    UIL_CfgCauseClear();
}

TEST_F(VendorTest, FileShapesTheReadersWouldMisread)
{
    // No "[vendors]" heading (a file cut before it): the file would come out with the new rule
    // as its only one, so it is left alone.
    WriteBoth("[common]\nversion = \"2\";\n");
    EXPECT_EQ(INTF_UIL_AddVendor("QRV", "D1", "d"), 1030);
    EXPECT_EQ(Read(kMain), "[common]\nversion = \"2\";\n");
    EXPECT_EQ(Read(kBak), "[common]\nversion = \"2\";\n");

    // No final line feed after the last rule: the driver would not read that rule, which the
    // others do, so the file is left alone and named.
    std::string last = Rule("QRV", "D2", "d");
    last.pop_back();
    WriteBoth("[common]\n[vendors]\n" + last);
    UIL_CfgCauseClear();
    EXPECT_EQ(INTF_UIL_AddVendor("QRV", "D3", "d"), 1030);
    EXPECT_EQ(Read(kMain), "[common]\n[vendors]\n" + last);
    char cause[UIL_CFG_CAUSE_LEN];
    ASSERT_TRUE(UIL_CfgCauseGet(cause, sizeof(cause)));
    EXPECT_STREQ(cause, "/etc/vx_plus.conf: ends inside line 3 (cut short?)");
    UIL_CfgCauseClear();

    // An empty main file is refilled from the backup before the test, so the backup's rule is
    // found and not appended twice; a delete works on the refilled content too.
    const std::string full = kHead + Rule("QRV", "D4", "d");
    Write(kMain, "");
    Write(kBak, full);
    EXPECT_EQ(INTF_UIL_AddVendor("QRV", "D4", "d"), 1061);
    EXPECT_EQ(Read(kMain), full);
    Write(kMain, "");
    EXPECT_EQ(INTF_UIL_DelVendor("QRV", "D4"), 1024);
    EXPECT_EQ(Read(kMain), kHead);
    EXPECT_EQ(Read(kBak), kHead);
}

TEST_F(VendorTest, TextsThatCannotStandInARuleTouchNothing)
{
    WriteBoth(kHead);
    struct Case {
        const char *vendor;
        const char *product;
        const char *driver;
    } cases[] = {
        {"QR\"V", "D", "d"}, {"QRV", "D;1", "d"}, {"Q#", "D", "d"},   {"Q\\", "D", "d"},
        {"Q=", "D", "d"},    {"QRV", "D\n1", "d"}, {"QRV", "D", "d\n"}, {"VENDOR123", "D", "d"},
        {"QRV", "PRODUCT-IS-17-CHR", "d"}, {"", "D", "d"}, {"QRV", "", "d"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(INTF_UIL_AddVendor(c.vendor, c.product, c.driver), 1030) << c.vendor << c.product;
        EXPECT_EQ(INTF_UIL_DelVendor(c.vendor, c.product), c.driver[1] == '\n' ? 1056 : 1030)
            << c.vendor << c.product;
    }
    EXPECT_EQ(INTF_UIL_AddVendor(nullptr, "D", "d"), 1030);
    EXPECT_EQ(Read(kMain), kHead);
    EXPECT_EQ(Read(kBak), kHead);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(VendorTest, NoticeCutsTextsAndReportsRefusal)
{
    EXPECT_EQ(UIL_NotifyDriverAddVendor("VENDOR-LONGER", "PRODUCT-LONGER-THAN-16",
                                        "a-driver-name-longer-than-thirty-two"),
              1024);
    EXPECT_STREQ(Notice(0).szVendorId, "VENDOR-L");
    EXPECT_STREQ(Notice(0).szProductId, "PRODUCT-LONGER-T");
    EXPECT_STREQ(Notice(0).szDriverName, "a-driver-name-longer-than-thirty");
    for (size_t i = 67; i < 608; ++i) ASSERT_EQ(sent_[0].record[i], 0) << i;
    answer_ = 1030;
    EXPECT_EQ(UIL_NotifyDriverDelVendor("V", "P"), 1030);
    EXPECT_EQ(sent_[1].SubCmd(), 39u);
}

TEST_F(VendorTest, ListingInFileOrder)
{
    WriteBoth(kHead + Rule("A", "1", "d") + "ruler_name = \"x\", vendor_id = \"NOPROD\", driver = \"d\";\n" +
              Rule("B", "2", "d"));
    UIL_LIST_HEAD_T head;
    UIL_ListInit(&head);
    ASSERT_EQ(INTF_UIL_StartShowVendor(&head), 1024);
    std::vector<std::string> seen;
    for (UIL_LIST_HEAD_T *n = head.next; n != &head; n = n->next) {
        const auto *v = reinterpret_cast<UIL_VENDOR_INFO_T *>(n);
        seen.push_back(std::string(v->szVendorId) + "/" + v->szProductId);
    }
    EXPECT_THAT(seen, ElementsAre("A/1", "B/2"));
    INTF_UIL_EndShowVendor(&head);
    EXPECT_TRUE(UIL_ListEmpty(&head));
    EXPECT_EQ(INTF_UIL_StartShowVendor(nullptr), 1030);
    EXPECT_THAT(Bodies(), Contains("Get vendor & product from one vendor failed."));
}

TEST_F(VendorTest, OperationLogValueHasNoLineAbove63Characters)
{
    UIL_LogVendorEvent("VENDOR08", "PRODUCT-SIXTEEN!", UIL_OPER_EVENT_ADD_VENDOR, 1,
                       "add supportarraylist", "add");
    UIL_LogVendorEvent(std::string(40, 'v').c_str(), std::string(30, 'p').c_str(),
                       UIL_OPER_EVENT_DEL_VENDOR, 0, "del", "del");
    UIL_LogVendorEvent("QRV", "D1", UIL_OPER_EVENT_DEL_VENDOR, 0, "del supportarraylist", "del");
    std::vector<std::string> log = OperLog();
    ASSERT_EQ(log.size(), 2u);
    // Verb and command text run together; the Chinese description sits between the English one
    // and the result.
    EXPECT_THAT(log[0], ::testing::StartsWith(
                            "[0] [2024-03-05 07:08:09] [0] [CLI] [1] [1396789537] "
                            "[addadd supportarraylist] "
                            "[Add a support array vendorid=VENDOR08,proudctid=PRODUCT-SIXTEEN!] ["));
    EXPECT_THAT(log[0], ::testing::EndsWith("] [1]"));
    EXPECT_THAT(log[1], ::testing::StartsWith(
                            "[1] [2024-03-05 07:08:09] [0] [CLI] [1] [1396789538] "
                            "[deldel supportarraylist] "
                            "[Delete a support array vendorid=QRV,proudctid=D1] ["));
    EXPECT_THAT(log[1], ::testing::EndsWith("] [0]"));
    EXPECT_THAT(Bodies(), ElementsAre("Condition \"iErrno == -1\" take place."));
}

TEST_F(VendorTest, TwoProcessesAddingAtOnceLoseNoRule)
{
    WriteBoth(kHead);
    UIL_SetUidHook(uiatest::PlainUid);
    constexpr int kRules = 15;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            int bad = 0;
            for (int i = 0; i < kRules; ++i) {
                const std::string product = "P" + std::to_string(k) + "-" + std::to_string(i);
                bad += INTF_UIL_AddVendor("QRV", product.c_str(), "d") != 1024;
            }
            _exit(bad);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string main = Read(kMain);
    EXPECT_EQ(main, Read(kBak));
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < kRules; ++i) {
            const std::string product = "P" + std::to_string(k) + "-" + std::to_string(i);
            EXPECT_NE(main.find(Rule("QRV", product, "d")), std::string::npos) << product;
        }
    }
}

}  // namespace
