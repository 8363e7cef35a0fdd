// Key tables of the main configuration file: lookups, value checks per kind, the value a writer
// stores, defaults, and the replaceable main-file path.
#include "conf_fixture.h"

#include "uil_conf_keys.h"

#include <cstring>
#include <string>

namespace {

/* Trace-log lines of these checks go to a temporary root. */
class ConfKeysTest : public ConfRootTest {};

// Checks key lookup and the value functions built on it: the validity check, the normaliser and
// the defaults. Row supplies the common-table entry that most tests pass on; lookup goes by
// beginning, so a shortened name may yield a different row than intended. Normalising and checking
// are separate steps, and a value can come through the first unchanged only to fail the second.
const UIL_CFG_PARAM_T *Row(const char *key)
{
    return UIL_GetParamByKey(key, UIL_CFG_TABLE_COMMON);
}

TEST_F(ConfKeysTest, LookupTakesTheFirstKeyBeginningWithTheGivenText)
{
    // The first match in table order wins: "lb" gives lb_controller although lb_min_io begins the
    // same way, and the empty text, which begins every key, gives the first row, version. Tables
    // are searched separately, so version is found under 411 but not under 412 or 413.
    struct Case {
        const char *key;
        int32_t table;
        const char *expect; /* nullptr: none */
    } cases[] = {
        {"default_fail", 411, "default_failback"}, {"pr", 411, "pr_key"},
        {"lb", 411, "lb_controller"},              {"lb_min_io", 411, "lb_min_io"},
        {"", 411, "version"},                      {"zzz", 411, nullptr},
        {"version", 413, nullptr},                 {"vendor", 412, "vendor_id"},
        {"driver", 412, "driver"},                 {"version", 412, nullptr},
    };
    for (const Case &c : cases) {
        const UIL_CFG_PARAM_T *row = UIL_GetParamByKey(c.key, c.table);
        if (c.expect == nullptr) {
            EXPECT_EQ(row, nullptr) << c.key;
        } else {
            // Stops the test on a null row, which the next line would otherwise dereference.
            ASSERT_NE(row, nullptr) << c.key;
            EXPECT_STREQ(row->key, c.expect);
        }
    }
    EXPECT_EQ(UIL_GetParamByKey(nullptr, 411), nullptr);
}

TEST_F(ConfKeysTest, DigitsTestNeedsADigit)
{
    // Leading blanks and one sign are allowed, but digits must follow at once and run to the end:
    // " +7" passes, while "+ 5" and "5 " do not. Only the form is tested here, not a range.
    struct Case {
        const char *text;
        bool expect;
    } cases[] = {
        {"42", true},   {"-5", true},  {" +7", true}, {"007", true}, {"+", false},
        {"   ", false}, {"-", false},  {"", false},   {"4 2", false}, {"5 ", false},
        {"+ 5", false}, {"0x10", false}, {"12a", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UIL_IsDigitalString(c.text), c.expect) << '"' << c.text << '"';
    }
    EXPECT_FALSE(UIL_IsDigitalString(nullptr));
}

TEST_F(ConfKeysTest, ValueCheckPerKind)
{
    // Numbers are tried on both sides of their limits, such as 1440 and 1441. 4294967296 is 2 to
    // the power 32 and would wrap to 0, a valid offset, if cut to 32 bits before the comparison.
    // The check does not complete words, so "of" fails here although the normaliser turns it into
    // "off". Free texts are bounded by length: 4 characters for vlun_revision_id and 8 for
    // vlun_vendor_id.
    struct Case {
        const char *key;
        const char *value;
        bool expect;
    } cases[] = {
        /* numbers: both ends of the range, signs, blanks, overflow */
        {"timezone_offset", "-1440", true},  {"timezone_offset", "1440", true},
        {"timezone_offset", "+1440", true},  {"timezone_offset", "0", true},
        {"timezone_offset", "1441", false},  {"timezone_offset", "-1441", false},
        {"timezone_offset", "+", false},     {"timezone_offset", "- 5", false},
        {"timezone_offset", "60 ", false},   {"timezone_offset", "4294967296", false},
        {"version", "1", false},             {"version", "2", true},
        {"version", "65535", true},          {"version", "65536", false},
        {"holdon_timeout", "600", true},     {"holdon_timeout", "601", false},
        {"takeover_scsi_device", "1", true}, {"takeover_scsi_device", "2", false},
        /* allowed words: matched exactly */
        {"lun_trespass", "on", true},        {"lun_trespass", "off", true},
        {"lun_trespass", "of", false},       {"lun_trespass", "o", false},
        {"lun_trespass", "", false},         {"lun_trespass", "onx", false},
        {"lun_trespass", "yes", false},      {"default_loadbalance", "min-task", true},
        {"default_loadbalance", "min", false}, {"default_loadbalance", "least", false},
        {"lb_controller", "1", true},        {"lb_controller", "off", false},
        /* free texts: length only */
        {"vlun_revision_id", "abcd", true},  {"vlun_revision_id", "abcde", false},
        {"vlun_vendor_id", "ABCDEFGH", true}, {"vlun_vendor_id", "ABCDEFGHI", false},
        {"pr_key", "", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(INTF_UIL_IsParamValueValid(Row(c.key), c.value), c.expect)
            << c.key << "=\"" << c.value << '"';
    }
    // A null row is what a failed lookup returns, so the check must refuse it and not read through
    // it.
    EXPECT_FALSE(INTF_UIL_IsParamValueValid(nullptr, "1"));
    EXPECT_FALSE(INTF_UIL_IsParamValueValid(Row("version"), nullptr));
}

TEST_F(ConfKeysTest, WriterStoresCanonicalValuesAndRefusesFormatBreakers)
{
    // MPI_RET_OK means only that the text can stand in the file, not that the key accepts it:
    // "abc" passes for timezone_offset and is left to the value check. A word is completed when
    // one allowed word fits: "min-q" becomes "min-queue-depth", but "min" also fits "min-task" and
    // stays as it is. Blanks inside the text, separators, quotes, control characters and non-ASCII
    // bytes are refused, and a numeric key is no exception, as "5\n" shows.
    struct Case {
        const char *key;
        const char *value;
        MPI_RESULT_E ret;
        const char *stored;
    } cases[] = {
        {"lun_trespass", "of", MPI_RET_OK, "off"},
        {"lun_trespass", "o", MPI_RET_OK, "o"}, /* ambiguous: left for the check to refuse */
        {"default_loadbalance", "min-q", MPI_RET_OK, "min-queue-depth"},
        {"default_loadbalance", "min", MPI_RET_OK, "min"},
        {"default_loadbalance", "disable", MPI_RET_OK, "disable"},
        {"timezone_offset", "+60", MPI_RET_OK, "60"},
        {"timezone_offset", " -5", MPI_RET_OK, "-5"},
        {"timezone_offset", "abc", MPI_RET_OK, "abc"},
        {"pr_key", "", MPI_RET_OK, ""},
        {"log_disk", "a b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "x;version=9", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "x\nversion=9", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a\"b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a#b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a\\b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a=b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a,b", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a\tb", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "a\x7f", MPI_RET_INVALID_PARAM, nullptr},
        {"log_disk", "caf\xc3\xa9", MPI_RET_INVALID_PARAM, nullptr},
        {"timezone_offset", "5\n", MPI_RET_INVALID_PARAM, nullptr},
    };
    for (const Case &c : cases) {
        char out[64] = {0};
        EXPECT_EQ(UIL_NormaliseParamValue(Row(c.key), c.value, out, sizeof(out)), c.ret) << c.key;
        // The output buffer is compared only on success; its content after a refusal is not pinned
        // down.
        if (c.stored != nullptr) {
            EXPECT_STREQ(out, c.stored) << c.key;
        }
    }
}

TEST_F(ConfKeysTest, DefaultsAsText)
{
    // passesCheck records whether the default would be accepted as an ordinary value. Where it is
    // false, as for "off" on lb_controller, setting that key to "default" is refused.
    struct Case {
        const char *key;
        const char *text;
        bool passesCheck;
    } cases[] = {
        {"version", "2", true},
        {"timezone_offset", "0", true},
        {"default_loadbalance", "round-robin", true},
        {"non_vlun_cmd_stack_size", "120", false},
        {"vlun_cmd_stack_size", "120", false},
        {"lb_controller", "off", false},
        {"pr_key", "", true},
    };
    for (const Case &c : cases) {
        char buf[64];
        // Leaves no terminator anywhere in the buffer, so the comparison holds only if the call
        // writes its own. This matters most for pr_key, whose default is empty.
        memset(buf, 'x', sizeof(buf));
        ASSERT_EQ(UIL_GetParamDefaultValue(Row(c.key), buf, sizeof(buf)), MPI_RET_OK) << c.key;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(INTF_UIL_IsParamValueValid(Row(c.key), buf), c.passesCheck) << c.key;
    }
    char small[4];
    // "round-robin" takes 12 bytes with its terminator. A buffer of 4 makes the call fail instead
    // of returning a shortened default.
    EXPECT_EQ(UIL_GetParamDefaultValue(Row("default_loadbalance"), small, sizeof(small)),
              MPI_RET_FAIL);
    EXPECT_EQ(UIL_GetParamDefaultValue(Row("version"), small, 0), MPI_RET_FAIL);
    EXPECT_EQ(UIL_GetParamDefaultValue(nullptr, small, sizeof(small)), MPI_RET_FAIL);
}

TEST_F(ConfKeysTest, MainPathIsReplaceableUpTo127Characters)
{
    // The slash and 126 letters make 127 characters, the longest path accepted. One more is
    // refused, and the path set before stays in force.
    const std::string p127 = "/" + std::string(126, 'p');
    ASSERT_EQ(INTF_UIL_SetConfFileNamePath(p127.c_str()), MPI_RET_OK);
    EXPECT_EQ(UIL_GetConfFilePath(), p127);
    const std::string p128 = p127 + "q";
    EXPECT_EQ(INTF_UIL_SetConfFileNamePath(p128.c_str()), MPI_RET_FAIL);
    EXPECT_EQ(UIL_GetConfFilePath(), p127);
    ASSERT_EQ(INTF_UIL_SetConfFileNamePath(""), MPI_RET_OK);
    // The getters return literal paths without the temporary root, and the backup path is the
    // standard one.
    EXPECT_STREQ(UIL_GetConfFilePath(), "/etc/vx_plus.conf");
    EXPECT_STREQ(UIL_GetConfBakFilePath(), "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
}

}  // namespace
