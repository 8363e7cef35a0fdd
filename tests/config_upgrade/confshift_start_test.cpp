// Start of the upgrade tool: the argument count, the command table, the checks of the current
// files, the time zone command, and its log written whoever runs it.
#include <sys/stat.h>

#include "confshift_env.h"

namespace cfguptest {
namespace {

TEST_F(ConfshiftTest, NoWordPrintsTheUsageAndEndsWithStatusSixWithoutALog)
{
    Put(kConf, kCurConf);
    Put(kXml, kCurXml);
    const Apart r = RunApart({});
    EXPECT_EQ(r.status, 1030 & 0xff);
    EXPECT_EQ(r.out, "Arg number (1) invalid, Usage: [-r5|-r8|-updatetime].\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exists(kLog));
}

TEST_F(ConfshiftTest, EveryCommandNeedsAReadableMainFileAndAVxcfgDocument)
{
    const std::vector<std::string> noConf = {
        "ERROR CheckFileValid: Open file (/etc/vx_plus.conf) failed",
        "ERROR Init: Open file (/etc/vx_plus.conf) failed, cann't do upgrade", "ERROR main: Init failed."};
    const std::vector<std::string> badRoot = {
        "ERROR OpenXmlFile: Root node config isn't right, it should be vxcfg",
        "ERROR Init: Open xml file (/etc/dozi_rod_uded.xml) failed", "ERROR main: Init failed."};
    const std::vector<std::string> notXml = {
        "ERROR OpenXmlFile: Load XML cfg file /etc/dozi_rod_uded.xml failed",
        "ERROR Init: Open xml file (/etc/dozi_rod_uded.xml) failed", "ERROR main: Init failed."};
    const struct {
        std::vector<std::string> args;
        const char *conf;
        const char *xml;
        std::vector<std::string> log;
    } cases[] = {
        {{"-R5"}, kCurConf, kCurXml, {"ERROR main: Arg (-R5) invalid."}},
        {{"-r5"}, nullptr, kCurXml, noConf},
        {{"-r8"}, nullptr, kCurXml, noConf},
        {{"-updatetime"}, nullptr, kCurXml, noConf},
        {{"-r5"}, kCurConf, "<?xml version=\"1.0\"?>\n<config><common/></config>\n", badRoot},
        {{"-updatetime"}, kCurConf, "<vxcfg><common>", notXml},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.conf ? "" : " without the main file"));
        Put(kConf, c.conf);
        Put(kXml, c.xml);
        Put(kOldConf, kCurConf);
        Put(kLog, nullptr);
        EXPECT_EQ(Run(c.args).status, 1);
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(Read(kXml), c.xml);
    }
}

TEST_F(ConfshiftTest, UpdateTimeWritesTheOffsetAndIgnoresFurtherWords)
{
    Put(kConf, kCurConf);
    Put(kXml, kCurXml);
    // POSIX "UTC-2" is two hours east of UTC.
    const testproc::Result r = Run({"-updatetime", "extra"}, {"TZ=UTC-2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Read(kConf).find("timezone_offset = \"120\";\n"), std::string::npos) << Read(kConf);
    EXPECT_EQ(Log(), std::vector<std::string>{Expand("INFO main: [0] Handle cmd ($0 -updatetime) [Succeed].")});

    // A comment whose backslash joins the offset's line to it: the offset would be written where
    // the driver never reads it, so nothing is written and the command names the line.
    std::string joined = kCurConf;
    joined.insert(joined.find("timezone_offset"), "# logs were kept in C:\\\n");
    Put(kConf, joined.c_str());
    const testproc::Result refused = Run({"-updatetime"}, {"TZ=UTC-2"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              "/etc/vx_plus.conf: the key \"timezone_offset\" written on line 8 would be joined to line 7 by a "
              "backslash\n");
    EXPECT_EQ(Read(kConf), joined);
}

// Only root changes the configuration: another user, of group root or not, is told so once on
// standard error, for every command and for none at all, and no file is tried (no log is written,
// nothing changes).
TEST_F(ConfshiftTest, AnotherUserIsToldToRunAsRootAndNoFileIsTried)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (testproc::RunCommand(testproc::AsUser(testproc::kPlainUid, 0, {"test", "-x", CONFSHIFT_BIN}), "/")
            .status != 0)
        GTEST_SKIP() << "the build tree is not open to another user";
    Put(kConf, kCurConf);
    Put(kXml, kCurXml);
    Put(kOldConf, "[common]\nmax_cmd_retries = \"10\";\n[vendors]\n");
    // Everything open to the user, so that only the tool's own refusal can stop it.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    for (const char *dir : {"/etc", "/opt/Varnex_NVMe/log", "/opt/Varnex_NVMe/backup"})
        ASSERT_EQ(chmod(Path(dir).c_str(), 0777), 0);
    for (const char *file : {kConf, kXml, kOldConf}) ASSERT_EQ(chmod(Path(file).c_str(), 0666), 0);
    std::filesystem::create_directories(Path("/out"));
    ASSERT_EQ(chmod(Path("/out").c_str(), 0777), 0);
    const std::string err = Path("/out/err");
    for (const gid_t gid : {gid_t{0}, gid_t{testproc::kPlainUid}}) {
        for (const char *word : {"-r5", "-r8", "-updatetime", "-R5", ""}) {
            SCOPED_TRACE(std::string(word) + " with group " + std::to_string(gid));
            std::filesystem::remove(err);
            std::vector<std::string> words = {CONFSHIFT_BIN};
            if (*word != '\0') words.push_back(word);
            const testproc::Result r = testproc::RunCommand(
                testproc::AsUser(testproc::kPlainUid, gid, testproc::WithStderrTo(err, words)), root_);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Read("/out/err"), "confshift: please exit and run as root!\n");
            EXPECT_FALSE(Exists(kLog));
            EXPECT_EQ(Read(kConf), kCurConf);
            EXPECT_EQ(Read(kXml), kCurXml);
        }
    }
}

}  // namespace
}  // namespace cfguptest
