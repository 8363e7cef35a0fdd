// Reading the main configuration file: the line reader's cases, one table, and the choice
// between the main file and its backup.
#include <string>

#include "kcf_test_env.h"
#include "mpi_mem.h"
#include "mpi_test_env.h"

namespace {

using kcftest::StoreTest;

// The smallest [vendors] content the cases use: a file without that section does not load, and the
// row under test would then never be looked up.
const std::string kRule = "ruler_name = \"r\", vendor_id = \"V\";\n";

struct LineCase {
  const char* name;
  std::string file;  // whole file text
  const char* key;
  bool rule;         // the key is looked up in the best rule for vendor V, else in [common]
  const char* expect;
  const char* product = "";
};

// The lines passed in have to end with a line feed, otherwise the [vendors] heading would run on
// from the last of them.
std::string CommonFile(const std::string& lines) { return "[common]\n" + lines + "[vendors]\n" + kRule; }

std::string LongLine() {
  // 510 characters fill the line, the 511th is dropped, the tail is a line of its own.
  std::string head = "#" + std::string(509, 'x');
  // These 18 characters follow the 510 of the head and the dropped Z, so they open the second line
  // the reader makes, and usi_step_size is found as 7.
  std::string tail = "usi_step_size = 7;";
  std::string line = head + "Z" + tail;
  // Fills up to 600 characters: 529 are there, so a '#' and 70 times 'y' follow. They stand behind
  // the ';' of the pair and do not change its value.
  line += "#" + std::string(600 - line.size() - 1, 'y');
  return line + "\n";
}

// A row that expects "<1056>" states that the lookup finds no value. The rows about dropped rules
// ask for a key that the rule under test alone would supply: with loadbalance=min-task the rule
// for product P is gone, the plain rule for V has no product_id, and so the answer is "<1056>"
// instead of "P".
const LineCase kLines[] = {
    {"QuotedValueAndBlanks", CommonFile("max_usi_threads = \"5\" ;\n"), "max_usi_threads", false, "5"},
    {"HashInsideValue", CommonFile("usi_step_size = 4#5;\n"), "usi_step_size", false, "<1056>"},
    {"CommentAndEmptyLines", CommonFile("# max_usi_threads = 5;\n\n   \n"), "max_usi_threads", false, "<1056>"},
    {"PrefixKeyStoredAsWritten", CommonFile("max_usi = 5;\n"), "max_usi", false, "5"},
    {"PrefixKeyNotFoundByFullName", CommonFile("max_usi = 5;\n"), "max_usi_threads", false, "<1056>"},
    {"OutOfRange", CommonFile("usi_step_size = 300;\n"), "usi_step_size", false, "<1056>"},
    {"NegativeInRange", CommonFile("timezone_offset = -60;\n"), "timezone_offset", false, "-60"},
    {"WordNotAllowed", CommonFile("lb_controller = off;\n"), "lb_controller", false, "<1056>"},
    {"UnknownKey", CommonFile("no_such_key = 1;\n"), "no_such_key", false, "<1056>"},
    {"OnlyFirstPairOfCommonLine", CommonFile("ping_delay = 5; max_usi_threads = 3;\n"), "max_usi_threads", false, "<1056>"},
    {"LineOf600Characters", CommonFile(LongLine()), "usi_step_size", false, "7"},
    {"BackslashContinuation", CommonFile("max_usi_threads = \\\n 9;\n"), "max_usi_threads", false, "9"},
    {"FirstLineWins", CommonFile("ping_delay = 5;\nping_delay = 6;\n"), "ping_delay", false, "5"},
    {"RuleKeptWithItsPairs", "[common]\n[vendors]\nruler_name=r, vendor_id=V, product_id=P, max_qdepth_per_disk=256;\n",
     "max_qdepth_per_disk", true, "256", "P"},
    {"RuleWithBadPairDropped", "[common]\n[vendors]\n" + kRule +
     "ruler_name=s, vendor_id=V, product_id=P, loadbalance=min-task;\n", "product_id", true, "<1056>", "P"},
    {"RuleNotBeginningWithRulerName", "[common]\n[vendors]\nvendor_id=V, driver=d;\n" + kRule, "driver", true, "<1056>"},
    {"LastLineWithoutNewline", "[common]\n[vendors]\n" + kRule + "ruler_name=s, vendor_id=V, product_id=P, driver=d;",
     "driver", true, "<1056>", "P"},
};

class LineTest : public StoreTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, StoresWhatTheLineMeans) {
  const LineCase& c = GetParam();
  // Loading has to succeed in every row, including those with a bad line: such a line costs its
  // own entry or rule and not the whole file.
  ASSERT_EQ(Start(c.file), MPI_RET_OK);
  if (c.rule) {
    EXPECT_EQ(Vendor("V", c.product, "", "", c.key), c.expect);
  } else {
    EXPECT_EQ(Common(c.key), c.expect);
  }
}

// The row's name becomes part of the test's name, where GoogleTest accepts only letters and digits
// and no duplicates; hence names without blanks.
INSTANTIATE_TEST_SUITE_P(Reader, LineTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, TooLongLineIsReported) {
  mpitest::KlogMark mark;
  ASSERT_EQ(Start(CommonFile(LongLine())), MPI_RET_OK);
  EXPECT_TRUE(mark.Has("The line is too long: #xxx"));
}

// The log code's file field (after 0x5342 and the module KCF, 03) names the store's unit: the
// start and its files 0x11, the lookups 0x12, the user configuration 0x13.
TEST_F(StoreTest, LinesCarryTheFileNumbersOfTheStore) {
  // Finds the first record with the text and returns the four digits behind the ten characters of
  // "][00005342": two for the module and two for the file, as in "0311". The two marker strings
  // tell a record without a code from a message that was never logged.
  auto codeOf = [](const mpitest::KlogMark& mark, const std::string& text) {
    for (const kh::LogRecord& r : mark.Records()) {
      if (r.text.find(text) == std::string::npos) continue;
      size_t at = r.text.find("][00005342");
      return at == std::string::npos ? std::string("<no code>") : r.text.substr(at + 10, 4);
    }
    return std::string("<no line>");
  };
  mpitest::KlogMark mark;
  ASSERT_EQ(Start(CommonFile(LongLine())), MPI_RET_OK);
  EXPECT_EQ(codeOf(mark, "The line is too long"), "0311");
  char value[8];
  uint32_t len = 0;
  // The file has no ping_delay line, so MPI_RET_INVALID_PARAM shows that the size of the buffer is
  // refused whether or not there is a value to copy.
  EXPECT_EQ(INTF_KCF_CommonLookup("ping_delay", value, sizeof(value), &len), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(codeOf(mark, "Value buffer to store key's value is too short"), "0312");
  EXPECT_EQ(INTF_KCF_GetUserCfg(nullptr, nullptr, nullptr, value, sizeof(value)), MPI_RET_INVALID_PARAM);
  EXPECT_EQ(codeOf(mark, "Key is NULL when get user cfg"), "0313");
}

TEST_F(StoreTest, MainFileValid) {
  // The two files differ in the value, so a 4 can only have come from the main file.
  ASSERT_EQ(Start(CommonFile("max_usi_threads = 4;\n"), CommonFile("max_usi_threads = 8;\n")), MPI_RET_OK);
  EXPECT_EQ(Common("max_usi_threads"), "4");
  EXPECT_EQ(Vendor("V", "", "", "", "vendor_id"), "V");
}

TEST_F(StoreTest, MainWithoutVendorsFallsBackToBackupKeepingMainEntriesFirst) {
  mpitest::KlogMark mark;
  // The main file fails for want of [vendors], yet its entry stays and the backup's are added
  // behind it. The lookup takes the first match: max_usi_threads is the main file's 4 and not 8,
  // while usi_step_size, which only the backup has, is 9.
  ASSERT_EQ(Start("[common]\nmax_usi_threads = 4;\n",
                  "[common]\nmax_usi_threads = 8;\nusi_step_size = 9;\n[vendors]\n" + kRule),
            MPI_RET_OK);
  EXPECT_TRUE(mark.Has("There is no common or vendor part in conf file"));
  EXPECT_TRUE(mark.Has("Fill table form source configrure file fail {1030}"));
  EXPECT_EQ(Common("max_usi_threads"), "4");
  EXPECT_EQ(Common("usi_step_size"), "9");
  EXPECT_EQ(Vendor("V", "", "", "", "ruler_name"), "r");
}

TEST_F(StoreTest, VendorsBeforeCommonIsNotAValidFile) {
  // With the sections in this order the main file does not count as valid, but its ping_delay was
  // stored before the backup's 7.
  ASSERT_EQ(Start("[vendors]\n" + kRule + "[common]\nping_delay = 5;\n",
                  "[common]\nping_delay = 7;\n[vendors]\n" + kRule), MPI_RET_OK);
  EXPECT_EQ(Common("ping_delay"), "5");  // the main file's entry stays in front
}

TEST_F(StoreTest, NeitherFileLoadsAndEverythingIsFreed) {
  int32_t before = MPI_GetAllocMemory();
  mpitest::KlogMark mark;
  // The main file has only [common] and the backup only [vendors]. Together they would have both
  // sections, but each file has to be complete by itself, so the start fails.
  EXPECT_EQ(Start("[common]\nping_delay = 5;\n", "[vendors]\n" + kRule), MPI_RET_FAIL);
  EXPECT_TRUE(mark.Has("Fill table from bak configure file fail {1030}"));
  // What the main file had already put into the store is released too, so the lookup below no
  // longer finds the 5.
  EXPECT_EQ(MPI_GetAllocMemory(), before);
  EXPECT_EQ(Common("ping_delay"), "<1056>");
  char value[64];
  EXPECT_EQ(INTF_KCF_GetUserCfg(nullptr, nullptr, "ioretry", value, sizeof(value)), MPI_RET_NOT_FOUND);
}

TEST_F(StoreTest, MissingFilesFailTheStart) {
  EXPECT_EQ(Start(""), MPI_RET_FAIL);
}

TEST_F(StoreTest, SecondStartKeepsWhatTheFirstBuilt) {
  ASSERT_EQ(Start(CommonFile("ping_delay = 5;\n")), MPI_RET_OK);
  // Zeroed first because std::string::copy writes no terminator; the zeros behind the copied
  // characters end each text.
  VXIOC_DATA_USER_CFG_ST rec = {};
  rec.uiType = KCF_USER_CFG_ARRAY;
  std::string("S").copy(rec.acObjectName, 1);
  rec.uiCount = 1;
  std::string("ioretry").copy(rec.astItems[0].acKey, 7);
  std::string("4").copy(rec.astItems[0].acValue, 1);
  ASSERT_EQ(INTF_KCF_SetUserCfg(&rec, sizeof(rec)), MPI_RET_OK);
  // Measured after the user record is stored, so that a difference could only come from the second
  // start.
  int32_t before = MPI_GetAllocMemory();
  EXPECT_EQ(INTF_KCF_Init(), MPI_RET_OK);
  EXPECT_EQ(MPI_GetAllocMemory(), before);
  EXPECT_EQ(Common("ping_delay"), "5");
  char value[64];
  // The record was set by a call and stands in no file, so finding it shows that the second start
  // did not rebuild the store.
  ASSERT_EQ(INTF_KCF_GetUserCfg(nullptr, "S", "ioretry", value, sizeof(value)), MPI_RET_OK);
  EXPECT_STREQ(value, "4");
}

TEST_F(StoreTest, DefaultConfigurationFileLoads) {
  ASSERT_TRUE(kcftest::InstallDefaultConf());
  ASSERT_EQ(Start(""), MPI_RET_OK);
  // These values are those of the repository's default file; a change to its defaults has to be
  // followed here.
  EXPECT_EQ(Common("max_usi_threads"), "6");
  EXPECT_EQ(Common("timezone_offset"), "0");
  EXPECT_EQ(Common("pr_key"), "<1056>");
  // The simulated SAN's default array is taken over.
  EXPECT_EQ(Vendor("VARNEX", "VX5600", "", "", "driver"), "kq-default");
}

}  // namespace
