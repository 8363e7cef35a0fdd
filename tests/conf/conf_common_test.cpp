// Public operations on common keys: set with its messages, defaults, the reservation key and the
// enumeration of the whole file.
#include "conf_fixture.h"

#include "uil_conf_common.h"
#include "uil_conf_rule.h"

#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Exercises the common-key operations through what they return, what they print and what they
// leave in the file. Each test starts from kBase, which SetUp writes once the base class has made
// the temporary root; tests that need other contents overwrite the main file first. Set wraps one
// call, checks its result and hands back its output, while Pairs flattens the enumerated lists
// into strings so that content and order are compared together.
class ConfCommonTest : public ConfRootTest {
protected:
    void SetUp() override
    {
        // Must come before Write: until the base class sets root_, Real(kMain) is the plain path
        // /etc/vx_plus.conf on the machine itself.
        ConfRootTest::SetUp();
        Write(kMain, kBase);
    }

    /* Runs INTF_UIL_SetCommonCfg and returns what it printed. */
    std::string Set(const char *key, const char *value, bool expect)
    {
        CaptureStdout();
        // A mismatch here is reported while stdout is still captured, so the failure text also
        // turns up in the returned string.
        EXPECT_EQ(INTF_UIL_SetCommonCfg(key, value), expect) << key << "=" << value;
        return GetCapturedStdout();
    }

    static constexpr const char *kBase =
        "[common]\ntimezone_offset = \"60\";\nholdon_timeout = \"600\";\nlun_trespass = \"off\";\n"
        "[vendors]\n";
};

TEST_F(ConfCommonTest, SetCommonCfgWritesAndReports)
{
    EXPECT_EQ(Set("timezone_offset", "-480", true), "");
    EXPECT_NE(Read(kMain).find("timezone_offset = \"-480\";\n"), std::string::npos);

    // The word "default" is replaced by the key's own default, 0 here, and only this form of a
    // successful set prints the reload hint.
    EXPECT_EQ(Set("timezone_offset", "default", true),
              "Configuration changed, to take this change effective, please run \"reload cfg\" "
              "first, then reboot your system.\n");
    EXPECT_NE(Read(kMain).find("timezone_offset = \"0\";\n"), std::string::npos);

    // Taken after the successful writes, so the comparison below covers just the three refusals.
    const std::string before = Read(kMain);
    // 601 is one above the upper limit of 600. A refused value is named in a message, whereas the
    // unknown key zzz fails without printing anything.
    EXPECT_EQ(Set("holdon_timeout", "601", false), "the value=601 is invalid\n");
    EXPECT_EQ(Set("log_disk", "a;b", false), "the value=a;b is invalid\n");
    EXPECT_EQ(Set("zzz", "1", false), "");
    EXPECT_EQ(Read(kMain), before);

    // The key may be shortened, but the line keeps its full name. The value may be too: "of" fits
    // only "off", while "o" fits both "on" and "off" and is refused.
    EXPECT_EQ(Set("lun", "on", true), "");
    EXPECT_NE(Read(kMain).find("lun_trespass = \"on\";\n"), std::string::npos);
    EXPECT_EQ(Set("lun_trespass", "of", true), "");
    EXPECT_NE(Read(kMain).find("lun_trespass = \"off\";\n"), std::string::npos);
    EXPECT_EQ(Set("lun_trespass", "o", false), "the value=o is invalid\n");
}

TEST_F(ConfCommonTest, DefaultsThatFailTheirOwnCheckAreRefused)
{
    // The default texts are "off" and "120", and neither passes the value check of its own key, so
    // nothing is written.
    Set("lb_controller", "default", false);
    Set("vlun_cmd_stack_size", "default", false);
    EXPECT_EQ(Read(kMain), kBase);
    // An empty default does pass for pr_key. The key is not in kBase, so its line is added at the
    // end of [common], just before [vendors].
    Set("pr_key", "default", true);
    EXPECT_NE(Read(kMain).find("pr_key = \"\";\n[vendors]"), std::string::npos);
}

TEST_F(ConfCommonTest, GetOfAKeyWhoseOnlyLineIsInvalidFails)
{
    Write(kMain, "[common]\nholdon_timeout = \"601\";\n");
    char buf[64];
    EXPECT_EQ(INTF_UIL_GetConfigCommonKey("holdon_timeout", buf, sizeof(buf)), MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_GetConfigCommonKey("holdon_timeout", buf, 0), MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_GetConfigCommonKey("zzz", buf, sizeof(buf)), MPI_RET_FAIL);
}

TEST_F(ConfCommonTest, ReservationKey)
{
    // len is the size told to the call, while the real buffer stays at 64 bytes: with 4, "1234"
    // has no room for its terminator and the call fails. The rows also show that blanks inside the
    // quotes are dropped, that old_pr_key and commented lines do not count, and that the last line
    // needs no quotes, semicolon or line feed.
    struct Case {
        const char *file;
        uint32_t len;
        MPI_RESULT_E ret;
        const char *key;
    } cases[] = {
        {"pr_key = \" 1234 \";\n", 64, MPI_RET_OK, "1234"},
        {"old_pr_key=7\npr_key = \"55\";\n", 64, MPI_RET_OK, "55"},
        {"# pr_key = 5\npr_key=6", 64, MPI_RET_OK, "6"},
        {"pr_key = \"12a\";\n", 64, MPI_RET_FAIL, nullptr},
        {"pr_key = \"\";\n", 64, MPI_RET_FAIL, nullptr},
        {"# pr_key = 5\n", 64, MPI_RET_FAIL, nullptr},
        {"pr_key = \"1234\";\n", 4, MPI_RET_FAIL, nullptr},
        {"pr_key = \"1234\";\n", 0, MPI_RET_FAIL, nullptr},
    };
    for (const Case &c : cases) {
        Write(kMain, c.file);
        char buf[64] = {0};
        EXPECT_EQ(INTF_UIL_GetPRKeyFromCfg(buf, c.len), c.ret) << c.file;
        if (c.key != nullptr) {
            EXPECT_STREQ(buf, c.key);
        }
    }
    ASSERT_EQ(unlink(Real(kMain).c_str()), 0);
    char buf[64];
    EXPECT_EQ(INTF_UIL_GetPRKeyFromCfg(buf, sizeof(buf)), MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_GetPRKeyFromCfg(nullptr, sizeof(buf)), MPI_RET_FAIL);
}

std::vector<std::string> Pairs(const UIL_CFG_LIST_T &head)
{
    std::vector<std::string> out;
    // The list is circular and its head carries no entry, so the walk ends on returning to the
    // head; an empty list gives an empty vector. The casts hold only while the link is the first
    // member of both entry types.
    for (const UIL_CFG_LIST_T *e = head.next; e != &head; e = e->next) {
        const UIL_PARAM_ENTRY_T *entry = reinterpret_cast<const UIL_PARAM_ENTRY_T *>(e);
        std::string s;
        for (const UIL_CFG_LIST_T *k = entry->keys.next; k != &entry->keys; k = k->next) {
            const UIL_PARAM_KEY_T *kv = reinterpret_cast<const UIL_PARAM_KEY_T *>(k);
            s += std::string(s.empty() ? "" : ",") + kv->key + "=" + kv->value;
        }
        out.push_back(s);
    }
    return out;
}

TEST_F(ConfCommonTest, EnumerationOfTheWholeFile)
{
    Write(kMain,
          "[common]\npr_key = \"90817263\";\nversion = \"2\";\nholdon_timeout = \"999\";\n"
          "[vendors]\n"
          "ruler_name = \"Ruler_QRV_VIRTUAL-DISK\", vendor_id = \"QRV\", product_id = "
          "\"VIRTUAL-DISK\", driver = \"kq-default\";\n"
          "ruler_name = \"r2\", vendor_id = \"V2\";\n");
    UIL_CFG_ENUM_T ctx;
    ASSERT_EQ(INTF_UIL_EnumerateConfigStart(&ctx), MPI_RET_OK);
    EXPECT_EQ(ctx.started, 1U);
    EXPECT_EQ(ctx.commonCount, 2);
    // The result does not follow the file, where pr_key stands before version. holdon_timeout is
    // left out because 999 exceeds 600, hence two entries from three lines.
    EXPECT_EQ(Pairs(ctx.common), (std::vector<std::string>{"version=2", "pr_key=90817263"}));
    EXPECT_EQ(ctx.vendorCount, 2);
    // Vendor rules, and the keys within each rule, do keep the order of the file.
    EXPECT_EQ(Pairs(ctx.vendor),
              (std::vector<std::string>{
                  "ruler_name=Ruler_QRV_VIRTUAL-DISK,vendor_id=QRV,product_id=VIRTUAL-DISK,"
                  "driver=kq-default",
                  "ruler_name=r2,vendor_id=V2"}));
    INTF_UIL_EnumerateConfigEnd(&ctx);
    EXPECT_EQ(ctx.commonCount, 0);
    EXPECT_EQ(ctx.vendorCount, 0);
    // The heads must still be usable after the end call, as empty lists and not as dangling links.
    EXPECT_TRUE(UIL_CfgListEmpty(&ctx.common));
    EXPECT_TRUE(UIL_CfgListEmpty(&ctx.vendor));
    EXPECT_EQ(INTF_UIL_EnumerateConfigStart(nullptr), -1);
}

TEST_F(ConfCommonTest, VendorOnlyContextSurvivesTheWholeFileEnd)
{
    UIL_CFG_ENUM_T ctx;
    ASSERT_EQ(INTF_UIL_EnumerateVendorConfigStart(&ctx), MPI_RET_OK);
    // Only the vendor start has prepared this context, so the whole-file end must cope with a
    // common part that was never enumerated, and the vendor end must then cope with lists already
    // released.
    INTF_UIL_EnumerateConfigEnd(&ctx);
    INTF_UIL_EnumerateVendorConfigEnd(&ctx);
    EXPECT_EQ(ctx.vendorCount, 0);
}

}  // namespace
