// Result messages, vlun type warnings, the image update reminder, the y/n question and the
// command text for the operation log.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "mpcli_result.h"
#include "mpcli_test_env.h"

namespace {

using mpclitest::CliEnv;
using mpclitest::Output;
using mpclitest::StdinFrom;
using mpclitest::Words;

// Runs the tool's printing, prompting and text-building helpers over small tables of inputs and
// compares the exact text they produce, newlines included. Printed text is taken through Output,
// which is handed the call to make. Where a helper needs something from outside, the test sets
// that up first: a replacement driver, a packages file under the test's root, or prepared standard
// input. Cases in a table share one fixture, so loops that depend on a file or on input set it up
// again for each case.
const std::string kInternal = "Failed to execute the command due to internal errors.\n";

class MpcliResult : public CliEnv {};

// The flag changes the text only for some codes: 1031 names vlun 7 when it is 1 and falls back to
// the internal error when it is 0, while 1057 reads the same either way.
TEST_F(MpcliResult, MessageByCode)
{
    struct Case {
        int32_t code;
        uint8_t perObject;
        std::string out;
    } cases[] = {
        {1057, 0, "The disk array whose ID is 7 does not exist.\n"},
        {1057, 1, "The disk array whose ID is 7 does not exist.\n"},
        {1039, 1, "The VLUN whose ID is 7 does not exist.\n"},
        {1031, 0, kInternal},
        {1031, 1, "Failed in executing the command for vlun 7.\n"},
        {1030, 2, kInternal},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Output([&] { MPCLI_PrintResultByCode(c.code, "7", c.perObject); }), c.out) << c.code;
    EXPECT_EQ(Output(MPCLI_PrintInternalError), kInternal);
}

// With actual type 0x25 the warning says what the vlun is not, taken from the filter; with another
// type it says what the vlun is, and the filter leaves the text alone. Types without a name appear
// in decimal, so 0x2A gives 42 and 0x30 gives 48, and an unnamed actual type is offered only
// "type=all".
TEST_F(MpcliResult, TypeWarnings)
{
    struct Case {
        uint8_t type;
        int32_t filter;
        std::string out;
    } cases[] = {
        {0x25, 0x27, "warning: The type of VLUN 3 is not migration. Use parameter \"type=all\" to fix this.\n"},
        {0x25, 0x29, "warning: The type of VLUN 3 is not pe. Use parameter \"type=all\" to fix this.\n"},
        {0x25, 0x26, "warning: The type of VLUN 3 is not twinsite. Use parameter \"type=all\" to fix this.\n"},
        {0x25, 0x2A, "warning: The type of VLUN 3 is not 42. Use parameter \"type=all\" to fix this.\n"},
        {0x26, 0x25, "warning: The type of VLUN 3 is twinsite. Use parameter \"type=twinsite\" or \"type=all\" to fix this.\n"},
        {0x26, 0x27, "warning: The type of VLUN 3 is twinsite. Use parameter \"type=twinsite\" or \"type=all\" to fix this.\n"},
        {0x27, 0x25, "warning: The type of VLUN 3 is migration. Use parameter \"type=migration\" or \"type=all\" to fix this.\n"},
        {0x30, 0x25, "warning: The type of VLUN 3 is 48. Use parameter \"type=all\" to fix this.\n"},
    };
    // The cast makes a failure show the type as a number; a uint8_t would be streamed as a
    // character.
    for (const Case &c : cases)
        EXPECT_EQ(Output([&] { MPCLI_WarnVlunType(c.type, "3", c.filter); }), c.out) << int(c.type) << " " << c.filter;
}

TEST_F(MpcliResult, TypeWarningByIdAsksTheDriver)
{
    // Answers for vlun 5 alone, writing the type into the caller's record bytes before returning
    // 1024. Another id gets 1039 and another command 1028, so asking the driver the wrong thing
    // cannot produce the expected warning.
    driver_ = [](uint32_t code, std::vector<uint8_t> &rec) -> int32_t {
        if (code != VXIOC_CMD_GET_VLUN_INFO) return 1028;
        auto &v = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(rec.data());
        if (v.uiVlunId != 5) return 1039;
        v.ucVlunType = 0x26;
        v.uiDiskCount = 2;
        return 1024;
    };
    EXPECT_EQ(Output([] { MPCLI_WarnVlunTypeById(5, 0x25); }),
              "warning: The type of VLUN 5 is twinsite. Use parameter \"type=twinsite\" or \"type=all\" to fix this.\n");
    // The driver's 1039 is not turned into the "does not exist" message here; the failed lookup
    // has a warning of its own.
    EXPECT_EQ(Output([] { MPCLI_WarnVlunTypeById(6, 0x25); }), "warning: Can not get the type of VLUN 6.\n");
}

TEST_F(MpcliResult, ImageUpdateReminder)
{
    const std::string reminder =
        "Configuration changed and effective, if you want to keep this change after system reboot, "
        "please run \"vxLinux updateImage\".\n";
    // The key is matched with its case, and the character after it may be anything: ":m" and "Xm"
    // remind just as "=m" does. What counts is an m in the place after that character.
    struct Case {
        std::string file;  // "-" for no file
        bool reminds;
    } cases[] = {
        {"-", false},
        {"other=1\nq380p_solutionType=mx\nq380p_solutionType=m\n", true},
        {"q380p_solutionType=x\n", false},
        {"q380p_solutionType\n", false},
        {"q380p_solutionType:m\n", true},
        {"q380p_solutionTypeXm\n", true},
        {"Q380p_solutionType=m\n", false},
        {std::string(2000, 'a') + "\n", false},
    };
    // An ofstream does not create directories, so without this the files below would silently not
    // be written and the reminding cases would fail.
    std::filesystem::create_directories(Under("/etc"));
    for (const Case &c : cases) {
        std::filesystem::remove(Under(MPCLI_PACKAGES_INFO_FILE));
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the next line reads it.
        if (c.file != "-") std::ofstream(Under(MPCLI_PACKAGES_INFO_FILE)) << c.file;
        EXPECT_EQ(Output(MPCLI_PrintUpdateImageForLinux), c.reminds ? reminder : "") << c.file.substr(0, 40);
    }
}

TEST_F(MpcliResult, Confirmation)
{
    const std::string q = "Do it? [y,n]: ";
    // Only a lone lower-case y or n followed by a newline is an answer. Other lines bring the
    // question again, so "yes" and then "y" shows it twice, with the leading newline printed once.
    struct Case {
        std::string input;
        bool yes;
        std::string out;
    } cases[] = {
        {"y\n", true, "\n" + q + "\n"},
        {"n\n", false, "\n" + q + "\n"},
        {"yes\ny\n", true, "\n" + q + "\n" + q + "\n"},
        {"Y\nn\n", false, "\n" + q + "\n" + q + "\n"},
        // An empty line takes the next line's first character as its second: that line is lost.
        {"\ny\nn\n", false, "\n" + q + "\n" + q + "\n"},
        // The end of input answers no.
        {"", false, "\n" + q + "\n"},
        {"y", false, "\n" + q + "\n"},
        {"yes", false, "\n" + q + "\n"},
    };
    for (const Case &c : cases) {
        StdinFrom in(c.input);
        // Starts as the opposite of the expected answer, so the check below fails if the call
        // never assigns it.
        bool yes = !c.yes;
        EXPECT_EQ(Output([&] { yes = MPCLI_GetUserConfirm(q.c_str()); }), c.out) << c.input;
        EXPECT_EQ(yes, c.yes) << c.input;
    }
}

TEST_F(MpcliResult, CommandTextForTheOperationLog)
{
    // Room for 512 characters and the terminator. The buffer is reused by every call below, so
    // each result must replace the previous text.
    char out[513];
    Words set{"workingmode=1", "array_id=2"};
    MPCLI_GetUserInput((int32_t)set.argc(), set.argv(), out, sizeof(out));
    EXPECT_STREQ(out, " workingmode=1 array_id=2");

    // A word of 64 characters ends the text: neither it nor the "b" after it is copied.
    Words cut{"a", std::string(64, 'x'), "b"};
    MPCLI_GetUserInput((int32_t)cut.argc(), cut.argv(), out, sizeof(out));
    EXPECT_STREQ(out, " a");

    // Each word takes 64 characters with its leading space, so eight fill the 512 exactly and the
    // ninth is left out.
    std::vector<std::string> many(9, std::string(63, 'w'));
    Words lots(many);
    MPCLI_GetUserInput((int32_t)lots.argc(), lots.argv(), out, sizeof(out));
    EXPECT_EQ(std::string(out).size(), 512u);

    // With no words the argument array may be null, and the result is an empty string instead of
    // the 512 characters left by the call before.
    MPCLI_GetUserInput(0, nullptr, out, sizeof(out));
    EXPECT_STREQ(out, "");
}

}  // namespace
