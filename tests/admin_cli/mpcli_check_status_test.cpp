// "check status": the rows of made-up findings (every type and severity, the controller text, a
// description cut at 511 characters), the word errors, and the sections around the path findings.
#include <gmock/gmock.h>

#include <cstring>

#include "mpcli_state_cmds.h"
#include "mpcli_state_env.h"

namespace mpclitest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests the report at two levels. Hand-built findings are linked into a list and printed through
// MPCLI_PrintfCheckStatus, while the later tests run the whole command with Run against the
// topology held in arrays_, tpgs_, phy_ and paths_. Both levels use the topology set by SetUp,
// which also supplies the controller names in the findings. Row lays out an expected line, so a
// test states only the four column texts. This line of 60 dashes separates the sections of the
// full report.
const std::string kRule = std::string(60, '-') + "\n";

// Columns are padded on the right but never cut. A description brings its own newline, so the
// padding follows it: "No redundant controllers.\n" is 26 characters, then come 102 blanks and the
// final newline.
std::string Row(const std::string &sev, const std::string &sn, const std::string &type, const std::string &desc)
{
    char buf[2048];
    snprintf(buf, sizeof(buf), "%-13s%-25s%-40s%-128s\n", sev.c_str(), sn.c_str(), type.c_str(), desc.c_str());
    return buf;
}

class CheckStatusTest : public StateCmdEnv {
 protected:
    void SetUp() override
    {
        StateCmdEnv::SetUp();
        // Controllers come in lettered pairs; controller 3 reports no name, 1 is called "ctl1".
        arrays_ = {{0, {10}, "SN0", "a0", "kq-default", 2, 2, 0x1000000}};
        // The nameless controller 3 appears as 1B in the expected rows, the named one as ctl1.
        tpgs_ = {{0, 1, 1, 0, "ctl1"}, {0, 3}};
        // Path 1 runs over controller 1 and path 2 over controller 3, so a fault on phy_[0] is
        // reported with the name ctl1.
        phy_ = {{1, 0, 1}, {2, 0, 3}};
        paths_ = {{10, 1}, {10, 2}};
    }
    // A finding of a type and severity on controller 3 of array 0.
    UIL_CHECK_STATUS_T *Add(uint32_t type, uint32_t severity)
    {
        auto f = std::make_unique<UIL_CHECK_STATUS_T>();
        // Zeroing also ends the text fields: a test that later fills a WWN with memset writes no
        // terminator of its own.
        std::memset(f.get(), 0, sizeof(*f));
        f->uiType = type;
        f->uiSeverity = severity;
        f->uiTpgId = 3;
        f->uiCapability = 0x1000000;
        f->uiPathId = 7;
        // Types 109 to 112 print this limit in their text; type 113 prints none.
        f->uiLimit = type == 113 ? 0 : 128;
        // Findings 109 to 113 concern specifications rather than one array, so they carry no
        // serial number. The expected rows below use the same range of types.
        std::strcpy(f->szArraySn, type >= 109 && type <= 113 ? "--" : "SN0");
        std::strcpy(f->szInitiatorWwn, "ini1");
        std::strcpy(f->szTargetWwn, "tgt1");
        std::strcpy(f->szLunWwn, "wwn1");
        UIL_CHECK_STATUS_T *raw = f.get();
        // In an empty list this is &head_ itself, so the same four assignments serve the first
        // finding and later ones.
        UIL_LIST_HEAD_T *last = head_.prev;
        raw->stList.prev = last;
        raw->stList.next = &head_;
        last->next = &raw->stList;
        head_.prev = &raw->stList;
        // findings_ owns the memory while the list holds bare links. Moving the unique_ptr does
        // not move the object, so the links stay valid.
        findings_.push_back(std::move(f));
        return raw;
    }
    std::string Printed()
    {
        return Output([&] { MPCLI_PrintfCheckStatus(&head_); });
    }
    // A head that points to itself is an empty circular list.
    UIL_LIST_HEAD_T head_ = {&head_, &head_};
    std::vector<std::unique_ptr<UIL_CHECK_STATUS_T>> findings_;
};

TEST_F(CheckStatusTest, RowsOfEveryFindingType)
{
    // Types 106 and 108 share their type text and differ only in the description. Types 100 and
    // 200 lie outside 101 to 114 and give "--" with an empty description; severities 0, 22 and 26
    // lie outside 23 to 25 and print as "--".
    const struct {
        uint32_t type, severity;
        const char *sev, *typeText, *desc;
    } rows[] = {
        {101, 24, "Major", "Path down", "The path (initiator wwn:ini1, controller:1B, target wwn:tgt1) is down.\n"},
        {102, 24, "Major", "Unstable path",
         "The path (initiator wwn:ini1, controller:1B, target wwn:tgt1) is in the unstable state.\n"},
        {103, 23, "Critical", "All path down", "All paths of LUN (wwn:wwn1) are down.\n"},
        {104, 23, "Critical", "LUN abnormal", "The LUN (wwn:wwn1) is abnormal.\n"},
        {105, 25, "Warning", "Path disabled",
         "The path (initiator wwn:ini1, controller:1B, target wwn:tgt1) is in the disabled state.\n"},
        {106, 24, "Major", "No redundant controllers", "No redundant controllers.\n"},
        {107, 25, "Warning", "Unstable path of LUN",
         "The path (id:7, initiator wwn:ini1, controller:1B, target wwn:tgt1) of LUN (wwn:wwn1) is in the "
         "unstable state.\n"},
        {108, 24, "Major", "No redundant controllers",
         "The LUN (wwn:wwn1) cannot be accessed through a redundant controller.\n"},
        {109, 25, "Warning", "LUNs out of specifications", "Number of LUNs exceeds Varnex specifications(128).\n"},
        {110, 25, "Warning", "Arrays out of specifications", "Number of arrays exceeds Varnex specifications(128).\n"},
        {111, 25, "Warning", "Disk paths out of specifications",
         "Number of disk paths exceeds Varnex specifications(128).\n"},
        {112, 25, "Warning", "Controller paths out of specifications",
         "Number of controller paths exceeds Varnex specifications(128).\n"},
        {113, 25, "Warning", "Specifications are being updated",
         "Specifications are being updated.Check the specifications later.\n"},
        {114, 0, "--", "Incorrect path WWN info",
         "The WWN information about the path initiator or targetor is incorrect.\n"},
        {100, 26, "--", "--", ""},
        {200, 22, "--", "--", ""},
    };
    // The whole list is printed once, so the comparison covers the order of the rows as well as
    // their text.
    std::string expected;
    for (const auto &r : rows) {
        Add(r.type, r.severity);
        expected += Row(r.sev, r.type >= 109 && r.type <= 113 ? "--" : "SN0", r.typeText, r.desc);
    }
    EXPECT_EQ(Printed(), expected);
}

TEST_F(CheckStatusTest, ControllerTextAndLongDescriptions)
{
    Add(101, 24)->uiTpgId = 1;                 // the reported name
    // uiTpgId is still 3 here, yet the text is "--" instead of 1B: the shared card flag wins over
    // the controller id.
    Add(105, 25)->uiSharedCard = 1;            // no known controller
    UIL_CHECK_STATUS_T *wide = Add(102, 24);   // 600 characters before the cut
    std::memset(wide->szInitiatorWwn, 'i', 281);
    std::memset(wide->szTargetWwn, 't', 250);
    // 24 + 281 + 28 = 333 characters come before the target WWN, so a cut at 511 keeps 178 of its
    // 250 letters and loses the closing newline.
    std::string longDesc = "The path (initiator wwn:" + std::string(281, 'i') + ", controller:1B, target wwn:" +
                           std::string(250, 't') + ") is in the unstable state.\n";
    // With a shorter text substr would return all of it, and the test would pass without any cut.
    ASSERT_GT(longDesc.size(), 511u);
    EXPECT_EQ(Printed(),
              Row("Major", "SN0", "Path down",
                  "The path (initiator wwn:ini1, controller:ctl1, target wwn:tgt1) is down.\n") +
                  Row("Warning", "SN0", "Path disabled",
                      "The path (initiator wwn:ini1, controller:--, target wwn:tgt1) is in the disabled state.\n") +
                  Row("Major", "SN0", "Unstable path", longDesc.substr(0, 511)));
}

TEST_F(CheckStatusTest, WordErrorsAskNothing)
{
    // An extra word gives the usage and result 0, and no request may have been sent by then.
    Ran r = Run("check status now");
    EXPECT_EQ(r.out, "Error: Invalid input!\nUsage:\n    -- check status\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(sent_.empty());
    // For the bare verb only the result and the absence of requests are checked, not the text.
    r = Run("check");
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(sent_.empty());
}

// The path section: no array, nothing found, and a faulty physical path; the takeover switch is
// raised before anything is read, and the report succeeds whatever it finds.
TEST_F(CheckStatusTest, PathSection)
{
    // Cuts out the text from the section heading up to the rule before the next section. If either
    // mark is missing it returns the whole output, so a failed comparison shows what was printed.
    const auto pathSection = [](const std::string &out) {
        const size_t from = out.find("Checking path status:\n");
        const size_t to = out.find(kRule + "Checking environment and config:\n");
        return from == std::string::npos || to == std::string::npos ? out : out.substr(from, to - from);
    };
    std::vector<uiltest::TopoArray> saved = arrays_;
    arrays_.clear();
    Ran r = Run("check status");
    EXPECT_EQ(r.result, 1);
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_[0].code, VXIOC_CMD_TAKEOVER_SWITCH);
    EXPECT_THAT(r.out, StartsWith(kRule + "Checking path status:\n"));
    // Having no array is not a fault: the section still ends with Pass and the command returns 1.
    EXPECT_EQ(pathSection(r.out), "Checking path status:\nThere is no array information.\nPass\n");
    EXPECT_THAT(r.out, HasSubstr(kRule + "Checking HBA Information:\n"));
    EXPECT_THAT(r.out, ::testing::EndsWith(kRule));

    arrays_ = saved;
    r = Run("check status");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(pathSection(r.out), "Checking path status:\nPass\n");

    // Status 0 makes path 1 faulty while path 2 stays as it was.
    phy_[0].status = 0;
    r = Run("check status");
    EXPECT_EQ(r.result, 1);
    const std::string section = pathSection(r.out);
    // The heading goes through the same column widths as the findings. The lost path may cause
    // further findings, so only the heading and the row of the path itself are required.
    EXPECT_THAT(section, StartsWith("Checking path status:\n" + Row("Serverity", "Array", "Type", "Description")));
    EXPECT_THAT(section, HasSubstr(Row("Major", "SN0", "Path down",
                                       "The path (initiator wwn:ini1, controller:ctl1, target wwn:tgt1) is down.\n")));
}

}  // namespace
}  // namespace mpclitest
