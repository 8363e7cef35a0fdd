// Reading and rewriting common keys of the main configuration file through its backup copy.
#include "conf_fixture.h"

#include "socket_file.h"
#include "uil_cfg_cause.h"
#include "uil_conf_common.h"
#include "uil_conf_file.h"
#include "uil_conf_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Checks, mostly byte for byte, what reading and rewriting a common key does to the main file and
// its backup. A test lays down a main file, a backup or both, makes the call, then compares
// contents, modes or existence. Get turns a read into one string so that failures compare like
// values. The last two tests work on the copy and keep steps directly; the cause they read is
// state that outlives a call, so they clear it before each case and when done.
class ConfFileTest : public ConfRootTest {
protected:
    std::string Get(const char *key)
    {
        char buf[64] = {0};
        if (INTF_UIL_GetConfigCommonKey(key, buf, sizeof(buf)) != MPI_RET_OK) {
            // Differs from an empty string, so a failed read cannot pass for a key stored with an
            // empty value.
            return "<none>";
        }
        return buf;
    }
};

TEST_F(ConfFileTest, GoldenRewrites)
{
    // With "version = \"2\"; " before it, a line of the 510 characters every reader takes whole.
    const std::string longComment(495, 'c');
    // Both files are given whole, so an unintended change to any other line shows up. In the
    // long-comment row, the 15 characters of the version setting and its blank plus 495 make 510.
    // Shortening works only for the caller: "lun" reaches lun_trespass, but a line named "lb" is
    // not taken for lb_min_io, which gets a new line instead.
    struct Case {
        const char *name;
        std::string before;
        const char *key;
        const char *value;
        std::string after;
    } cases[] = {
        {"comment after ';' kept",
         "[common]\nversion = \"2\";\ntimezone_offset = \"60\"; # local offset\nlb_min_io = "
         "\"1\";\n[vendors]\n",
         "timezone_offset", "-120",
         "[common]\nversion = \"2\";\ntimezone_offset = \"-120\"; # local offset\nlb_min_io = "
         "\"1\";\n[vendors]\n"},
        {"hand-written line, trailing text kept", "[common]\ntimezone_offset=60;abc\n[vendors]\n",
         "timezone_offset", "-120", "[common]\ntimezone_offset = \"-120\";abc\n[vendors]\n"},
        {"abbreviated key named by the caller, line names it in full",
         "[common]\nlun_trespass = \"on\";\n[vendors]\n", "lun", "of",
         "[common]\nlun_trespass = \"off\";\n[vendors]\n"},
        {"first of two lines rewritten", "[common]\nholdon_timeout=abc;\nholdon_timeout = \"300\";\n[vendors]\n",
         "holdon_timeout", "100", "[common]\nholdon_timeout = \"100\";\nholdon_timeout = \"300\";\n[vendors]\n"},
        {"a comment to the line's last character kept whole", "[common]\nversion = \"2\"; " + longComment + "\n[vendors]\n", "version", "3",
         "[common]\nversion = \"3\"; " + longComment + "\n[vendors]\n"},
        {"missing key added at the end of [common]",
         "[common]\nversion = \"2\";\n\n[vendors]\nruler_name = \"r\", vendor_id = \"V\";\n",
         "holdon_timeout", "100",
         "[common]\nversion = \"2\";\n\nholdon_timeout = \"100\";\n[vendors]\nruler_name = \"r\", "
         "vendor_id = \"V\";\n"},
        {"missing key added, a comment after the last rule without line feed kept",
         "[common]\nversion = \"2\";\n[vendors]\nruler_name = r, vendor_id = \"V\";\n# end", "holdon_timeout", "100",
         "[common]\nversion = \"2\";\nholdon_timeout = \"100\";\n[vendors]\nruler_name = r, vendor_id = \"V\";\n# end"},
        {"an abbreviated line is not the key's line", "[common]\nlb = \"5\";\n[vendors]\n",
         "lb_min_io", "7", "[common]\nlb = \"5\";\nlb_min_io = \"7\";\n[vendors]\n"},
        {"a longer key is not the key's line", "[common]\nold_pr_key = \"7\";\n[vendors]\n", "pr_key", "55",
         "[common]\nold_pr_key = \"7\";\npr_key = \"55\";\n[vendors]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(kMain, c.before);
        // Seeded with other content, so that equality afterwards proves the backup was rewritten
        // by this call.
        Write(kBak, "stale");
        ASSERT_EQ(INTF_UIL_SetConfigCommonKey(c.key, c.value), MPI_RET_OK);
        EXPECT_EQ(Read(kMain), c.after);
        EXPECT_EQ(Read(kBak), c.after);
        // Write creates files with the process's default mode, commonly 0644, so 0600 on both must
        // come from the rewrite.
        EXPECT_EQ(Mode(kMain), 0600U);
        EXPECT_EQ(Mode(kBak), 0600U);
    }
}

TEST_F(ConfFileTest, ReadingTakesExactKeysAndValidValues)
{
    // Each line probes one reading rule, and no section header is needed. An unquoted "a b" loses
    // its blank, only the first '=' separates key from value, and the invalid "abc" is passed over
    // in favour of the later "300". The last line counts without semicolon or line feed.
    Write(kMain,
          "lb=5\n"
          "old_pr_key=7\n"
          "log_disk = a b;\n"
          "vlun_vendor_id = x=y;\n"
          "holdon_timeout = \"abc\";\n"
          "holdon_timeout = \"300\";\n"
          "version=3");
    EXPECT_EQ(Get("lb_min_io"), "<none>");
    EXPECT_EQ(Get("pr_key"), "<none>");
    EXPECT_EQ(Get("log_disk"), "ab");
    EXPECT_EQ(Get("vlun_vendor_id"), "x=y");
    EXPECT_EQ(Get("holdon_timeout"), "300");
    EXPECT_EQ(Get("version"), "3");
}

TEST_F(ConfFileTest, RestOfAnOverLongLineIsNotAKeyLine)
{
    std::string line = "vlun_vendor_id = \"abc\";";
    // Padding to exactly 510 characters makes version=9 start at the 511th, where a reader taking
    // 510 at a time begins its next piece. That piece must not be read as a line of its own.
    line += std::string(510 - line.size(), ' ');
    Write(kMain, line + "version=9\n");
    EXPECT_EQ(Get("vlun_vendor_id"), "abc");
    EXPECT_EQ(Get("version"), "<none>");
}

TEST_F(ConfFileTest, WritingTheValueAlreadyHeldTouchesNothing)
{
    Write(kMain, "[common]\nholdon_timeout = \"300\";\n[vendors]\n");
    // Serves as a marker: a rewrite leaves mode 0600, so a surviving 0644 and an absent backup
    // show that no write took place.
    ASSERT_EQ(chmod(Real(kMain).c_str(), 0644), 0);
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "300"), MPI_RET_OK);
    EXPECT_EQ(Mode(kMain), 0644U);
    EXPECT_FALSE(Exists(kBak));
}

TEST_F(ConfFileTest, EmptyMainFileIsRefilledFromTheBackup)
{
    // The main file exists but holds nothing, so the version line expected below can only have
    // come from the backup; the new value is then applied on top of it.
    Write(kMain, "");
    Write(kBak, "[common]\nversion = \"2\";\nholdon_timeout = \"600\";\n[vendors]\n");
    ASSERT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "100"), MPI_RET_OK);
    const std::string want = "[common]\nversion = \"2\";\nholdon_timeout = \"100\";\n[vendors]\n";
    EXPECT_EQ(Read(kMain), want);
    EXPECT_EQ(Read(kBak), want);
}

TEST_F(ConfFileTest, RefusedValuesWriteNothing)
{
    const std::string before = "[common]\nlog_disk = \"disable\";\n";
    Write(kMain, before);
    // Characters that would break the line format give MPI_RET_INVALID_PARAM; here the line feed
    // would start a second setting, version=9. An out-of-range number, an ambiguous word and an
    // unknown key give MPI_RET_FAIL instead.
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("log_disk", "x\nversion=9"), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("log_disk", "x;y"), MPI_RET_INVALID_PARAM);
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("holdon_timeout", "601"), MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("lun_trespass", "o"), MPI_RET_FAIL);
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("zzz", "1"), MPI_RET_FAIL);
    EXPECT_EQ(Read(kMain), before);
    // No backup appears either, so a refusal comes before the step that creates one.
    EXPECT_FALSE(Exists(kBak));
}

TEST_F(ConfFileTest, MissingMainFileFailsWithoutTouchingTheBackup)
{
    Write(kBak, "[common]\nversion = \"2\";\n");
    // Unlike an empty main file, a missing one is not rebuilt from the backup: the call fails and
    // creates nothing.
    EXPECT_EQ(INTF_UIL_SetConfigCommonKey("version", "3"), MPI_RET_FAIL);
    EXPECT_EQ(Read(kBak), "[common]\nversion = \"2\";\n");
    EXPECT_FALSE(Exists(kMain));
}

TEST_F(ConfFileTest, ReplacementPathIsWrittenWithTheSameBackup)
{
    Write("/etc/other.conf", "[common]\nversion = \"2\";\n[vendors]\n");
    ASSERT_EQ(INTF_UIL_SetConfFileNamePath("/etc/other.conf"), MPI_RET_OK);
    ASSERT_EQ(INTF_UIL_SetConfigCommonKey("version", "4"), MPI_RET_OK);
    EXPECT_EQ(Read("/etc/other.conf"), "[common]\nversion = \"4\";\n[vendors]\n");
    // The backup path stays fixed when the main path is replaced, so the new file's content lands
    // in the usual backup.
    EXPECT_EQ(Read(kBak), "[common]\nversion = \"4\";\n[vendors]\n");
    EXPECT_FALSE(Exists(kMain));
}

TEST_F(ConfFileTest, BackupItselfAsReplacementPathKeepsItsContent)
{
    Write(kBak, "[common]\nversion = \"2\";\n[vendors]\n");
    // Main file and backup are now the same file. A copy that emptied its destination before
    // reading the source would lose the version and [vendors] lines.
    ASSERT_EQ(INTF_UIL_SetConfFileNamePath(kBak), MPI_RET_OK);
    ASSERT_EQ(INTF_UIL_SetConfigCommonKey("version", "5"), MPI_RET_OK);
    EXPECT_EQ(Read(kBak), "[common]\nversion = \"5\";\n[vendors]\n");
}

// What can stand in a file's place and not be read: nothing, a directory, a socket.
struct Unreadable {
    const char *what;
    // Receives the real path under the temporary root, which the caller has cleared. A failed
    // ASSERT inside it only leaves the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test.
    std::function<void(const std::string &)> make;
    // Just the reason; the tests put the literal path and a colon in front of it.
    std::string why;
};

// A copy whose source cannot be read (missing, a socket or a directory in its place) leaves the
// destination as it was and names the source and why, for the command's cause line.
TEST_F(ConfFileTest, ACopyFromASourceThatCannotBeReadChangesNothingAndSaysWhy)
{
    // Nothing is made for the missing source, whose reason is the system's own error text. The
    // other two exist but are of the wrong type and share one fixed text.
    const Unreadable sources[] = {
        {"missing", [](const std::string &) {}, strerror(ENOENT)},
        {"a directory", [](const std::string &real) { ASSERT_EQ(mkdir(real.c_str(), 0700), 0); }, "not a regular file"},
        {"a socket", [](const std::string &real) { ASSERT_EQ(testfs::MakeSocketFile(real), ""); }, "not a regular file"},
    };
    for (const auto &src : sources) {
        SCOPED_TRACE(src.what);
        // Clears the previous round's object, of whatever type; otherwise mkdir or the socket
        // would meet an occupied path. Finding nothing there is not an error.
        std::filesystem::remove_all(Real(kBak));
        Write(kMain, "[common]\nversion = \"2\";\n[vendors]\n");
        ASSERT_NO_FATAL_FAILURE(src.make(Real(kBak)));
        UIL_CfgCauseClear();
        testing::internal::CaptureStdout();
        // The destination comes first and the source second, so kMain is the file at risk here.
        EXPECT_FALSE(UIL_CopyCfgFile(kMain, kBak));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Fail to open file ") + kBak + " !\n");
        char cause[UIL_CFG_CAUSE_LEN];
        ASSERT_TRUE(UIL_CfgCauseGet(cause, sizeof(cause)));
        // The cause, like the printed line, names the literal path and not the one under the
        // temporary root.
        EXPECT_EQ(std::string(cause), std::string(kBak) + ": " + src.why);
        EXPECT_EQ(Read(kMain), "[common]\nversion = \"2\";\n[vendors]\n");
    }
    UIL_CfgCauseClear();
}

// A backup that exists but cannot be kept (a socket or a directory in its place) could not be
// given back after a failed write: keeping it fails and names it and why; no backup at all is
// kept as none.
TEST_F(ConfFileTest, ABackupThatCannotBeKeptSaysWhy)
{
    // A missing backup is not among these rows because it is the successful case, checked after
    // the loop.
    const Unreadable backups[] = {
        {"a directory", [](const std::string &real) { ASSERT_EQ(mkdir(real.c_str(), 0700), 0); }, "not a regular file"},
        {"a socket", [](const std::string &real) { ASSERT_EQ(testfs::MakeSocketFile(real), ""); }, "not a regular file"},
    };
    for (const auto &bak : backups) {
        SCOPED_TRACE(bak.what);
        std::filesystem::remove_all(Real(kBak));
        ASSERT_NO_FATAL_FAILURE(bak.make(Real(kBak)));
        UIL_CfgCauseClear();
        UIL_FILE_KEPT_T kept;
        EXPECT_EQ(UIL_ConfKeepBak(kBak, &kept), MPI_RET_FAIL);
        char cause[UIL_CFG_CAUSE_LEN];
        ASSERT_TRUE(UIL_CfgCauseGet(cause, sizeof(cause)));
        EXPECT_EQ(std::string(cause), std::string(kBak) + ": " + bak.why);
    }
    // Takes away the last round's socket so that there is really no backup. With existed false,
    // the caller knows there is nothing to give back, and success must leave no cause behind.
    std::filesystem::remove_all(Real(kBak));
    UIL_CfgCauseClear();
    UIL_FILE_KEPT_T kept;
    EXPECT_EQ(UIL_ConfKeepBak(kBak, &kept), MPI_RET_OK);
    EXPECT_FALSE(kept.existed);
    char cause[UIL_CFG_CAUSE_LEN];
    EXPECT_FALSE(UIL_CfgCauseGet(cause, sizeof(cause)));
}

}  // namespace
