// The alias binding file: golden files for the reading and writing rules, the alias sequence, and
// stable names over a restart.
#include "vhba_fixture.h"

namespace vhbatest {
namespace {

class VhbaBindTest : public VhbaTest {
 protected:
    std::string Alias(const std::string &wwn)
    {
        char name[VHBA_ALIAS_LEN] = {0};
        VHBA_EXT_ALIAS_PARAM_T p = {wwn.c_str(), static_cast<uint32_t>(wwn.size()), 0, name, sizeof(name), 0};
        EXPECT_EQ(VHBA_ExtHandleByType(VHBA_EXT_HANDLE_GET_ALIAS, &p, sizeof(p)), MPI_RET_OK);
        return name;
    }
    void Reread() { EXPECT_EQ(VHBA_ExtHandleByType(VHBA_EXT_HANDLE_UPDATE_BIND, nullptr, 0), MPI_RET_OK); }
};

TEST(VhbaAlias, TheSequenceIsBijectiveBase26)
{
    const std::vector<std::pair<uint32_t, std::string>> rows = {
        {0, "varnexa"},   {25, "varnexz"},  {26, "varnexaa"},  {27, "varnexab"},
        {51, "varnexaz"}, {52, "varnexba"}, {701, "varnexzz"}, {702, "varnexaaa"},
    };
    for (auto &[n, name] : rows) {
        char buf[32];
        VHBA_EXT_AliasOfNumber(n, buf, sizeof(buf));
        EXPECT_EQ(std::string(buf), name) << n;
    }
}

TEST_F(VhbaBindTest, AnEmptyFileBindsTheFirstWwnToVarnexaAndWritesItAtOnce)
{
    EXPECT_EQ(BindFile(), "");
    EXPECT_EQ(Alias("6000AAAA"), "varnexa");
    EXPECT_EQ(BindFile(), "+varnexa|6000AAAA\n");
    EXPECT_EQ(Alias("6000AAAA"), "varnexa");
    EXPECT_EQ(Alias("6000BBBB"), "varnexb");
    EXPECT_EQ(BindFile(), "+varnexa|6000AAAA\n+varnexb|6000BBBB\n");
}

// Each row: the file as written, the file after the re-read, and the bindings it gives.
struct FileCase {
    const char *name;
    std::string before;
    std::string after;
    std::vector<std::pair<std::string, std::string>> bound;  // WWN -> alias
};

TEST_F(VhbaBindTest, GoldenFiles)
{
    const std::string alias31(31, 'q');
    const std::string wwn32(32, '7');
    const std::vector<FileCase> cases = {
        {"duplicate WWN is disabled in place", "+ varnexb | W1\n+varnexc|W1\n", "+ varnexb | W1\n-varnexc|W1\n",
         {{"W1", "varnexb"}}},
        {"a disabled line with blanks keeps its length", "+varnexb|W1\n+ varnexc | W1 \n",
         "+varnexb|W1\n-varnexc|W1    \n", {{"W1", "varnexb"}}},
        {"duplicate alias", "+varnexb|W1\n+varnexb|W2\n", "+varnexb|W1\n-varnexb|W2\n", {{"W1", "varnexb"}}},
        {"a last line without newline is not read", "+varnexd|W2", "+varnexd|W2", {}},
        {"no sign binds nothing", "varnexe|W3\n", "varnexe|W3\n", {}},
        {"comments, disabled and odd lines", "# c\n\n-varnexf|W4\n+var.nex|W5\n+a|b|c\n+varnexg|W6\n",
         "# c\n\n-varnexf|W4\n+var.nex|W5\n+a|b|c\n+varnexg|W6\n", {{"W6", "varnexg"}}},
        {"an empty alias binds nothing", "+|W7\n", "+|W7\n", {}},
        {"a 65-character line is read whole", "+" + alias31 + "|" + wwn32 + "\n", "+" + alias31 + "|" + wwn32 + "\n",
         {{wwn32, alias31}}},
        {"an alias of 32 characters is refused", "+" + alias31 + "x|W8\n", "+" + alias31 + "x|W8\n", {}},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        Stop();
        WriteBindFile(c.before);
        Start();
        EXPECT_EQ(BindFile(), c.after);
        for (auto &[wwn, alias] : c.bound) {
            EXPECT_EQ(Alias(wwn), alias);
        }
        // Nothing else was bound: a new WWN gets the first alias not in use.
        std::string fresh = Alias("NEWWWN");
        for (auto &[wwn, alias] : c.bound) {
            EXPECT_NE(fresh, alias);
        }
    }
}

// A file edited by hand may end without a newline: a new binding does not run into that line.
TEST_F(VhbaBindTest, ANewBindingAfterALastLineWithoutNewlineStartsItsOwnLine)
{
    Stop();
    WriteBindFile("+varnexd|W2");
    Start();
    EXPECT_EQ(Alias("W9"), "varnexa");
    EXPECT_EQ(BindFile(), "+varnexd|W2\n+varnexa|W9\n");
    // Both lines are whole now: after a restart both bindings hold.
    Stop();
    Start();
    EXPECT_EQ(Alias("W2"), "varnexd");
    EXPECT_EQ(Alias("W9"), "varnexa");
    EXPECT_EQ(BindFile(), "+varnexd|W2\n+varnexa|W9\n");
}

TEST_F(VhbaBindTest, ABindingDroppedFromTheFileIsAppendedAgainAtTheNextReread)
{
    EXPECT_EQ(Alias("W1"), "varnexa");
    EXPECT_EQ(Alias("W2"), "varnexb");
    WriteBindFile("+varnexb|W2\n");
    mpitest::KlogMark mark;
    Reread();
    EXPECT_EQ(BindFile(), "+varnexb|W2\n+varnexa|W1\n");
    EXPECT_TRUE(mark.Has("Detect the wwn{W1} alias{varnexa} is missed in bind configure file, then add it."));
    EXPECT_EQ(Alias("W1"), "varnexa");
}

TEST_F(VhbaBindTest, AfterVarnexzComesVarnexaa)
{
    for (int i = 0; i < 26; ++i) {
        Alias("W" + std::to_string(i));
    }
    EXPECT_EQ(Alias("W26"), "varnexaa");
    // A name already in the file is skipped.
    WriteBindFile(BindFile() + "+varnexab|OTHER\n");
    Reread();
    EXPECT_EQ(Alias("W27"), "varnexac");
}

TEST_F(VhbaBindTest, FirstCharacterWarningIsLogged)
{
    WriteBindFile("varnexe|W3\n");
    mpitest::KlogMark mark;
    Reread();
    EXPECT_TRUE(mark.Has("The first charater {v} is not fit + or -."));
}

}  // namespace
}  // namespace vhbatest
