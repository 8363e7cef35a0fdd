// devpoke against khost: the SCSI disks of a simulated SAN (one LUN, several LUNs, answers made
// malformed through the SAN's answer faults), the control device, and its argument checks.
#include <unistd.h>

#include <regex>

#include "child_process.h"
#include "e2e_host.h"
#include "sansim/san.h"

namespace {

using nlohmann::json;

// Array "one" has LUN 1; array "many" has LUNs 1, 2 and 7; one host port sees both.
json TwoArrays()
{
    // Builds one array with a single controller and target port. Every LUN gets the same 16M
    // capacity, so the LUNs of an array differ only in id and WWN.
    auto array = [](const char *name, const char *serial, const char *wwn, const char *port,
                    std::vector<int> luns) {
        json a = {{"name", name}, {"vendor", "VARNEX"}, {"product", "VX5600"}, {"serial", serial},
                  {"wwn", wwn}, {"version", "2.19"}, {"protocol", "scsi"},
                  {"controllers", {{{"name", "A"}, {"tpg", 0}}}},
                  {"target_ports", {{{"name", port}, {"wwn", std::string(wwn).substr(0, 14) + "aa"},
                                     {"controller", "A"}, {"id", 0}}}}};
        for (int id : luns) {
            char lunWwn[33];
            // The LUN WWN is 16 fixed digits, six digits of the serial from offset 14, eight fixed
            // digits and the id as two hex digits: 32 characters, which with the NUL fill lunWwn
            // exactly. LUN 1 of "one" gets 6a01020304050607 000011 0b0c0d0e 01, the value the
            // GETWWN cases expect, so serials must keep their 20 characters and ids must stay
            // below 256.
            snprintf(lunWwn, sizeof(lunWwn), "6a01020304050607%s0b0c0d0e%02x", serial + 14, id);
            a["luns"].push_back({{"id", id}, {"capacity", "16M"}, {"owner", "A"}, {"work", "A"},
                                 {"wwn", std::string(lunWwn)}});
        }
        return a;
    };
    // Host port h0 is linked to both target ports. Disk() relies on the resulting link names h0-t1
    // and h0-t2, so renaming a port here means changing it there too.
    return {{"host_ports", {{{"name", "h0"}, {"wwn", "1000000000000001"}}}},
            {"arrays", {array("one", "2102354VXS10N7000011", "210fc009e310678d", "t1", {1}),
                        array("many", "2102354VXS10N7000012", "21e8e774d3d54dee", "t2", {1, 2, 7})}},
            {"links", "all"}};
}

// Each test starts with the two arrays freshly loaded, finds its disk with Disk(), may replace an
// answer with SetAnswer(), and runs the program through Poke().
class Devpoke : public e2etest::E2eHost {
 protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp has run, but googletest still calls TearDown
        // afterwards, so the base TearDown has to cope with a host that was never set up.
        if (geteuid() != 0) GTEST_SKIP() << "khost serves SG_IO on its disks for root only";
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(sansim::san_load_json(TwoArrays(), &err), 0) << err;
    }
    static std::string Disk(const char *array, uint32_t lun)
    {
        // Any array name other than "one" is looked up behind port t2.
        const char *link = std::string(array) == "one" ? "h0-t1" : "h0-t2";
        sansim::DeviceInfo info;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed lookup is recorded and the test goes on with whatever name info
        // holds.
        EXPECT_EQ(sansim::san_find_device(link, array, lun, &info), 0);
        return "/dev/" + info.name;
    }
    // The program's output with the descriptor number of its open line as "N".
    testproc::Result Poke(const std::vector<std::string> &words) const
    {
        std::vector<std::string> argv = {DEVPOKE_BIN};
        argv.insert(argv.end(), words.begin(), words.end());
        testproc::Result r = testproc::RunCommand(argv, root_);
        // The descriptor number may differ from run to run, while the tests compare the whole
        // output. The pattern includes the newline, so only a number that ends its line is
        // replaced.
        r.out = std::regex_replace(r.out, std::regex(" fd:[0-9]+\n"), " fd:N\n");
        return r;
    }
    // Sets the answer for LUN 1 of array "one" only. A failed ASSERT leaves just this helper, so
    // the calling test still runs its command.
    void SetAnswer(const json &answer) const
    {
        std::string err;
        ASSERT_EQ(sansim::san_answer_set("lun", "one:1", answer, &err), 0) << err;
    }
};

const std::string kUsage =
    "USAGE:devpoke command devicename.\ncommand\n     REPORTLUN\n     GETWWN\n"
    "     GETWORKQUEUECOUNT\n     GETDEVINFO\n";

// Builds the complete output of a run that got as far as executing its command. The device appears
// exactly as it was passed, and the closing iStatus line is present only on success: with a
// nonzero status the body is the last thing printed.
std::string Expected(const std::string &dev, const std::string &cmd, const std::string &body, int status)
{
    return "devpeek begin\nopen dev:" + dev + " fd:N\nexec command:" + cmd + "\n" + body +
           (status == 0 ? "command:" + cmd + ",iStatus:0\n" : "");
}

TEST_F(Devpoke, ReadsTheIdentityAndTheLunListOfADisk)
{
    const std::string one = Disk("one", 1), many = Disk("many", 2);
    // The vendor and product texts keep the blank padding of their 8 and 16 byte INQUIRY fields. A
    // LUN list length counts bytes at 8 per entry, so the three LUNs of "many" give 24.
    const struct {
        std::string dev;
        const char *cmd;
        std::string body;
    } cases[] = {
        {one, "GETDEVINFO", "vendor: VARNEX  \nproduct: VX5600          \n"},
        {one, "GETWWN", "Designation descriptor number\n[0x6a01020304050607000011" "0b0c0d0e01]\n"},
        {many, "GETWWN", "Designation descriptor number\n[0x6a01020304050607000012" "0b0c0d0e02]\n"},
        {one, "REPORTLUN",
         "Lun list length = 8 which imples 1 lun entry\nReport luns [select_report=0x0]:\n"
         "0001000000000000\n    Peripheral device addressing: lun=1\n"},
        {many, "REPORTLUN",
         "Lun list length = 24 which imples 3 lun entries\nReport luns [select_report=0x0]:\n"
         "0001000000000000\n    Peripheral device addressing: lun=1\n"
         "0002000000000000\n    Peripheral device addressing: lun=2\n"
         "0007000000000000\n    Peripheral device addressing: lun=7\n"},
        {one, "GETWORKQUEUECOUNT", "nothing to do.\n"},
        // The disk as it lies under the installation's root is the same disk.
        {root_ + one, "GETDEVINFO", "vendor: VARNEX  \nproduct: VX5600          \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.dev);
        const testproc::Result r = Poke({c.cmd, c.dev});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Expected(c.dev, c.cmd, c.body, 0));
    }
}

TEST_F(Devpoke, WithoutADeviceNameItOpensTheControlDeviceWhichRefusesSgIo)
{
    std::string err;
    // The module is loaded before the runs, which open /dev/tarq_plus. GETWORKQUEUECOUNT succeeds
    // there because it has nothing to ask the device, whereas GETWWN sends an SG_IO request and
    // ends with EINVAL.
    ASSERT_EQ(Load("varnex", &err), 0) << err;
    testproc::Result r = Poke({"GETWORKQUEUECOUNT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Expected("/dev/tarq_plus", "GETWORKQUEUECOUNT", "nothing to do.\n", 0));
    r = Poke({"GETWWN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Expected("/dev/tarq_plus", "GETWWN", "ioctl(SG_IO) failed: Invalid argument (errno=22)\n", 1));
}

TEST_F(Devpoke, BadArgumentsEndWithStatusOne)
{
    const std::string one = Disk("one", 1);
    const std::string longest = "/dev/" + std::string(250, 'x');  // 255 characters: accepted
    // The cases follow the order of the checks: word count, form of the name, its length, the
    // open, and last the command word, which is why "getwwn" still prints the open line. 255
    // characters pass the length check and fail only at the open; 256 are refused earlier.
    // /tmp/dev/none gets past the name check although it does not begin with /dev/. The usage text
    // follows a wrong word count, name form or command, but not a length or open failure.
    const struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{}, "devpeek begin\nInput Option is not supported..\n" + kUsage},
        {{"GETWWN", one, "more"}, "devpeek begin\nInput Option is not supported..\n" + kUsage},
        {{"GETWWN", "sda"}, "devpeek begin\ndevice name must like /dev/*\n" + kUsage},
        {{"GETWWN", longest + "y"}, "devpeek begin\ndevice name is too long\n"},
        {{"GETWWN", longest}, "devpeek begin\nopen device failed.[" + longest + "]\n"},
        {{"GETWWN", "/tmp/dev/none"}, "devpeek begin\nopen device failed.[/tmp/dev/none]\n"},
        {{"GETWWN", root_ + "/dev/sdzz"}, "devpeek begin\nopen device failed.[" + root_ + "/dev/sdzz]\n"},
        {{"getwwn", one}, "devpeek begin\nopen dev:" + one + " fd:N\nInput Option is not supported.\n" + kUsage},
    };
    for (const auto &c : cases) {
        // The first case has no words, so words[0] may be read only after the empty check.
        SCOPED_TRACE(c.words.empty() ? "none" : c.words[0]);
        const testproc::Result r = Poke(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Devpoke, MalformedAnswersAreBoundedAndShownSafely)
{
    // The header holds the list length 0x7ff8 = 32760 and four more bytes. 32760 / 8 = 4095
    // entries follow, making an answer of 32768 bytes in all.
    std::string full = "00007ff800000000";
    for (int i = 0; i < 4095; ++i) full += "0001000000000000";
    std::string fullBody = "Lun list length = 32760 which imples 4095 lun entries\nReport luns [select_report=0x0]:\n";
    for (int i = 0; i < 4095; ++i) fullBody += "0001000000000000\n    Peripheral device addressing: lun=1\n";
    // The limit is on the byte length, not the entry count: 32761 also divides to 4095 entries yet
    // is refused. 0x7ffffffc is 2147483644, where adding the 8 header bytes would overflow a
    // signed 32-bit integer. An empty list succeeds without the "Report luns" line. 0005 0002
    // gives LUN 2 * 65536 + 5 = 131077. A list announcing 16 bytes but carrying 8 still counts two
    // entries and prints the one that arrived. In the vendor and product texts, control bytes such
    // as 1b, 07, 7f and 09 are shown as dots.
    const struct {
        const char *name;
        json answer;
        const char *cmd;
        int status;
        std::string body;
    } cases[] = {
        {"the longest list", {{"opcode", 0xA0}, {"data", full}}, "REPORTLUN", 0, fullBody},
        {"one byte more", {{"opcode", 0xA0}, {"data", "00007ff900000000"}}, "REPORTLUN", 1,
         "Lun list length = 32761 which imples 4095 lun entries\ntoo many luns.\n"},
        {"a length near the top of a signed word", {{"opcode", 0xA0}, {"data", "7ffffffc00000000"}},
         "REPORTLUN", 1, "Lun list length = 2147483644 which imples 268435455 lun entries\ntoo many luns.\n"},
        {"no LUN", {{"opcode", 0xA0}, {"data", "0000000000000000"}}, "REPORTLUN", 0,
         "Lun list length = 0 which imples 0 lun entries\n"},
        {"a LUN above 65535", {{"opcode", 0xA0}, {"data", "00000008000000000005000200000000"}}, "REPORTLUN",
         0, "Lun list length = 8 which imples 1 lun entry\nReport luns [select_report=0x0]:\n"
            "0005000200000000\n    Peripheral device addressing: lun=131077\n"},
        {"a length beyond the bytes sent", {{"opcode", 0xA0}, {"data", "00000010000000000001000000000000"}},
         "REPORTLUN", 0, "Lun list length = 16 which imples 2 lun entries\nReport luns [select_report=0x0]:\n"
                         "0001000000000000\n    Peripheral device addressing: lun=1\n"},
        // The identifier is bytes 8 to 23 of the page whatever the first descriptor says of its
        // type and length; bytes the device did not send show as zeros, never an earlier answer.
        {"an 8-byte designator first", {{"opcode", 0x12}, {"page", 0x83}, {"data", "0083001401030008" "6a01020304050607" "0103000411223344"}},
         "GETWWN", 0, "Designation descriptor number\n[0x6a010203040506070103000411223344]\n"},
        {"a page cut short", {{"opcode", 0x12}, {"page", 0x83}, {"data", "00830014010300106a010203"}}, "GETWWN", 0,
         "Designation descriptor number\n[0x6a010203000000000000000000000000]\n"},
        {"terminal control bytes in the texts",
         {{"opcode", 0x12}, {"page", "std"},
          {"data", "0000000000000000" "411b5b324a07427f" "5658203536303009" "2020202020202020"}},
         "GETDEVINFO", 0, "vendor: A.[2J.B.\nproduct: VX 5600.        \n"},
    };
    const std::string one = Disk("one", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        // Clearing first keeps an answer set for another opcode or page by the previous case from
        // lasting into this one. It must also succeed on the first pass, when nothing has been set
        // yet.
        ASSERT_EQ(sansim::san_answer_clear("lun", "one:1", &err), 0) << err;
        SetAnswer(c.answer);
        const testproc::Result r = Poke({c.cmd, one});
        EXPECT_EQ(r.status, c.status);
        // The case's status decides both the exit status and whether the closing iStatus line is
        // expected.
        EXPECT_EQ(r.out, Expected(one, c.cmd, c.body, c.status));
    }
}

// Each of the answer's three status bytes fails the command on its own, whatever the command:
// a driver byte alone too, as a transport that gave up reports it with a good SCSI status.
TEST_F(Devpoke, AnyStatusByteOfTheAnswerEndsWithStatusOne)
{
    // All commands report through the same "report lun failed" text, so GETWWN and GETDEVINFO
    // expect it too. The CHECK CONDITION case sets no driver byte, yet its line shows
    // driver_status 8, which accompanies the sense data.
    const struct {
        const char *name;
        json answer;
        const char *cmd;
        const char *line;
    } cases[] = {
        {"a driver byte alone", {{"opcode", 0xA0}, {"driver_byte", 6}}, "REPORTLUN",
         "report lun failed.status:0,host_status:0,driver_status:6\n"},
        {"a driver byte alone on the identification page", {{"opcode", 0x12}, {"page", 0x83}, {"driver_byte", 4}},
         "GETWWN", "report lun failed.status:0,host_status:0,driver_status:4\n"},
        {"a host byte alone", {{"opcode", 0x12}, {"page", "std"}, {"host_byte", 1}}, "GETDEVINFO",
         "report lun failed.status:0,host_status:1,driver_status:0\n"},
        {"CHECK CONDITION", {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {5, 0x24, 0}}}, "REPORTLUN",
         "report lun failed.status:2,host_status:0,driver_status:8\n"},
    };
    const std::string one = Disk("one", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        ASSERT_EQ(sansim::san_answer_clear("lun", "one:1", &err), 0) << err;
        SetAnswer(c.answer);
        const testproc::Result r = Poke({c.cmd, one});
        EXPECT_EQ(r.status, 1);
        // With status 1 the failure line must be the end of the output: no data from the answer
        // and no iStatus line may follow it.
        EXPECT_EQ(r.out, Expected(one, c.cmd, c.line, 1));
    }
}

}  // namespace
