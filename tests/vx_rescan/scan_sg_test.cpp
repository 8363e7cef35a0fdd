// vxRescan_plus's SCSI commands against khost's SCSI disks through their SCSI generic nodes:
// REPORT LUNS (plain, a list that needs a second command, retries, malformed lists) and the
// identification page (plain, another volume, first descriptors that are not a 16-byte NAA,
// short answers), each made through the SAN's answer faults.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_host.h"
#include "sansim/san.h"
#include "scan.h"
#include "tool_log_lines.h"
#include "util_log.h"

namespace {

using nlohmann::json;

// Only the digits after the first two are used. The cases put 60 in front of them, so the expected
// identifier starts 6001 and cannot be mistaken for the 6a01 identifiers the simulated array gives
// its own LUNs.
constexpr const char *kLunWwn = "6a0102030405060700001a0b0c0d0e01";

// One SCSI array with LUNs 1, 5 and 300 (300 needs flat space addressing) on one link.
json OneArray()
{
    json a = {{"name", "arr"}, {"vendor", "VARNEX"}, {"product", "VX5600"}, {"serial", "2102354VXS10N7000011"},
              {"wwn", "2100b0a1c2d30011"}, {"version", "2.19"}, {"protocol", "scsi"},
              {"controllers", {{{"name", "A"}, {"tpg", 0}}}},
              {"target_ports", {{{"name", "t0"}, {"wwn", "2100b0a1c2d300aa"}, {"controller", "A"}, {"id", 0}}}}};
    for (int id : {1, 5, 300}) {
        // Room for 32 hex digits and the terminator: 28 fixed digits and four from the id, so LUN
        // 1 ends in 0001 and LUN 300 in 012c. The tests spell these identifiers out, so a change
        // of the pattern must be made there too.
        char wwn[33];
        snprintf(wwn, sizeof(wwn), "6a0102030405060700001a0b0c0d%04x", id);
        a["luns"].push_back({{"id", id}, {"capacity", "16M"}, {"owner", "A"}, {"work", "A"}, {"wwn", wwn}});
    }
    return {{"host_ports", {{{"name", "h0"}, {"wwn", "1000000000000001"}}}}, {"arrays", {a}}, {"links", "all"}};
}

// Gives the lower-case hex form that the answer faults take as "data", two digits for each byte.
std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof(b), "%02x", v);
        s += b;
    }
    return s;
}

// A REPORT LUNS answer: the list length n (as the target claims it) and the entries.
std::string LunList(uint32_t n, const std::vector<std::vector<uint8_t>> &entries)
{
    // The length goes out big-endian, followed by four zero bytes, which makes the 8-byte header.
    // n is not checked against the entries, so a case can claim more or less than it sends.
    std::vector<uint8_t> d = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0};
    for (const auto &e : entries) d.insert(d.end(), e.begin(), e.end());
    return Hex(d);
}

// Calls the scan functions directly in the test process, on a simulated array. device_, sg_ and
// disk_ all belong to LUN 1, and the Answer, Clear and Sent helpers touch that LUN alone; session_
// collects the reported list.
class ScanSg : public e2etest::E2eHost {
 protected:
    void SetUp() override
    {
        // A skip in SetUp still runs TearDown, so nothing of the host exists at that point and
        // TearDown has to cope with it.
        if (geteuid() != 0) GTEST_SKIP() << "khost serves SG_IO on its disks for root only";
        E2eHost::SetUp();
        std::string err;
        ASSERT_EQ(sansim::san_load_json(OneArray(), &err), 0) << err;
        UTIL_LogResetForTest();
        // The log path is given without the test root, while Log() reads the same file beneath
        // root_. The reset before it drops what an earlier test left in the logger.
        ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_rescan_log.txt"), 1024);
        session_.host = 0;
        UIL_ListInit(&session_.disks);
        sansim::DeviceInfo info;
        ASSERT_EQ(sansim::san_find_device("h0-t0", "arr", 1, &info), 0);
        device_ = info.name;
        char link[64] = {0};
        // readlink does not terminate its result; the zeroed buffer and the size less one do.
        ASSERT_GT(readlink((root_ + "/sys/block/" + device_ + "/device/generic").c_str(), link, sizeof(link) - 1), 0);
        // This check is what permits the substr(13) below: "scsi_generic/" is 13 characters, so
        // "scsi_generic/sg3" gives "/dev/sg3".
        ASSERT_EQ(std::string(link).rfind("scsi_generic/sg", 0), 0u) << link;
        sg_ = "/dev/" + std::string(link).substr(13);
        disk_.lun = 1;
        snprintf(disk_.sgPath, sizeof(disk_.sgPath), "%s", sg_.c_str());
        // Commands sent while the host came up must not count towards what the tests expect from
        // Sent().
        sansim::san_counters_reset();
    }
    void TearDown() override
    {
        // The session owns its list, which comes from the C allocator. After a skip or a failed
        // call the pointer is null, and free accepts that.
        free(session_.luns);
        UTIL_LogResetForTest();
        // root_ is empty when SetUp skipped before the base class ran; the base TearDown then has
        // nothing to take down.
        if (!root_.empty()) E2eHost::TearDown();
    }
    // Puts an answer in place of LUN 1's own. Without a "count" it holds until Clear(); with one,
    // it serves that many commands and the array's own answer returns. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void Answer(const json &answer) const
    {
        std::string err;
        ASSERT_EQ(sansim::san_answer_set("lun", "arr:1", answer, &err), 0) << err;
    }
    // Also zeroes the counters, so call it before the command whose number is to be checked, not
    // between the command and Sent().
    void Clear() const
    {
        std::string err;
        ASSERT_EQ(sansim::san_answer_clear("lun", "arr:1", &err), 0) << err;
        sansim::san_counters_reset();
    }
    uint64_t Sent(uint8_t opcode) const { return sansim::san_counter(device_, sansim::OpKind::kScsi, opcode); }
    // Each record becomes "LEVEL function: text", the form the expected lines are written in;
    // other parts of a record are dropped.
    std::vector<std::string> Log() const
    {
        std::ifstream in(root_ + "/opt/Varnex_NVMe/log/vx_rescan_log.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        for (const auto &l : udevcore::ParseToolLog(ss.str())) out.push_back(l.level + " " + l.func + ": " + l.body);
        return out;
    }
    // Copies the list, so the result stays valid after session_.luns is freed. A null list with
    // count 0 gives an empty vector.
    std::vector<uint64_t> Luns() const { return {session_.luns, session_.luns + session_.lunCount}; }

    SCAN_SESSION_T session_ = {};
    SCAN_DISK_T disk_ = {};
    std::string device_, sg_;
};

// The three entries and the header take 32 bytes, well within the first buffer, so one command is
// enough. The second half checks that a disk counts as reported only when its number is in the
// session's list.
TEST_F(ScanSg, ReportLunsGivesTheNumbersTheHostUses)
{
    EXPECT_EQ(SCAN_ReportLun(&session_, sg_.c_str()), 1024);
    // 300 comes in flat space addressing (41 2c ...), which the SCSI layer numbers 0x4000 + 300.
    EXPECT_THAT(Luns(), testing::ElementsAre(1u, 5u, 16684u));
    EXPECT_EQ(Sent(0xA0), 1u);
    EXPECT_THAT(Log(), testing::ElementsAre("INFO SCAN_PrintLunIds: session{0:0:0} report lun cnt{3}.",
                                            "INFO SCAN_PrintLunIds: 1,5,16684,"));
    EXPECT_TRUE(SCAN_IsLunReported(&disk_, &session_));
    disk_.lun = 2;
    EXPECT_FALSE(SCAN_IsLunReported(&disk_, &session_));
}

TEST_F(ScanSg, AListLongerThanTheFirstBufferIsAskedForAgain)
{
    // 600 LUNs: N = 4800 does not fit 4096 bytes; the second command offers 4808.
    std::vector<std::vector<uint8_t>> entries;
    // The index is spread over the two flat space bytes: 599 is 0x257, sent as 42 57, which
    // decodes to 0x4257, or 16384 + 599.
    for (uint32_t i = 0; i < 600; ++i) entries.push_back({uint8_t(0x40 | (i >> 8)), uint8_t(i), 0, 0, 0, 0, 0, 0});
    // No "count" is given, so the first command and the repeated one get the same list.
    Answer({{"opcode", 0xA0}, {"data", LunList(4800, entries)}});
    EXPECT_EQ(SCAN_ReportLun(&session_, sg_.c_str()), 1024);
    EXPECT_EQ(Sent(0xA0), 2u);
    ASSERT_EQ(session_.lunCount, 600u);
    EXPECT_EQ(session_.luns[0], 16384u);
    EXPECT_EQ(session_.luns[599], 16384u + 599);
    // The list goes to the log in lines of at most 126 characters, every number once.
    std::string joined;
    const auto log = Log();
    ASSERT_GT(log.size(), 2u);
    for (size_t i = 1; i < log.size(); ++i) {
        const std::string text = log[i].substr(std::string("INFO SCAN_PrintLunIds: ").size());
        EXPECT_LE(text.size(), 126u);
        // Each number takes six characters with its comma, so 21 of them fill 126. A line of 120
        // still passes (127 > 126), one of 114 does not (121). For the last line the bound becomes
        // 0.
        EXPECT_GT(text.size() + 7, 126u * (i + 1 < log.size()));  // only the last line is short
        joined += text;
    }
    std::string expect;
    for (uint32_t i = 0; i < 600; ++i) expect += std::to_string(16384 + i) + ",";
    EXPECT_EQ(joined, expect);
}

// Separates commands that fail, which are tried three times and end in 1031, from answers that
// arrive but make no sense, which end in 1027 after a single command.
TEST_F(ScanSg, RetriesAndMalformedLists)
{
    const std::vector<uint8_t> lun1 = {0, 1, 0, 0, 0, 0, 0, 0};
    const struct {
        const char *name;
        // A "count" of 1 spoils only the first try, hence success with two commands sent. The
        // wrapping case adds up to 0 in 32 bits (0xFFFFFFF8 plus the 8-byte header), so a length
        // check made after that addition would let it through.
        json answer;
        int result;
        uint64_t sent;
        std::string log;  // the error line, "" for none
    } cases[] = {
        {"unit attention once", {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {6, 0x3f, 0x0e}}, {"count", 1}}, 1024, 2, ""},
        {"three failures", {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {6, 0x3f, 0x0e}}}, 1031, 3,
         "ERROR SCAN_IssueReportLun: report lun failed with errno{status:2, host:0, driver:8}."},
        {"host byte", {{"opcode", 0xA0}, {"host_byte", 7}}, 1031, 3,
         "ERROR SCAN_IssueReportLun: report lun failed with errno{status:0, host:7, driver:0}."},
        {"not a multiple of 8", {{"opcode", 0xA0}, {"data", LunList(12, {lun1, {0, 2, 0, 0}})}}, 1027, 1,
         "ERROR SCAN_ParseReportLunids: report lun return length{12} fail!"},
        {"list beyond the bytes sent", {{"opcode", 0xA0}, {"data", LunList(16, {lun1})}}, 1027, 1,
         "ERROR SCAN_ReportLun: report lun return length{16} received{16} fail!"},
        {"wrapping length", {{"opcode", 0xA0}, {"data", LunList(0xFFFFFFF8u, {lun1})}}, 1027, 1,
         "ERROR SCAN_ReportLun: report lun return length{4294967288} received{16} fail!"},
        // 16 MiB of entries is the longest list asked for again (a transfer the disk's queue
        // refuses, so the second command fails); one entry more is refused at once.
        {"the longest list accepted", {{"opcode", 0xA0}, {"data", LunList(0x01000000u, {lun1})}}, 1031, 1,
         "ERROR SCAN_IssueReportLun: iusse report lun ioctl fail{-1}!"},
        {"one entry beyond the longest list", {{"opcode", 0xA0}, {"data", LunList(0x01000008u, {lun1})}}, 1027, 1,
         "ERROR SCAN_ReportLun: report lun return length{16777224} received{16} fail!"},
        {"no header", {{"opcode", 0xA0}, {"data", "000000"}}, 1027, 1,
         "ERROR SCAN_ReportLun: report lun return length{0} received{3} fail!"},
        {"empty list", {{"opcode", 0xA0}, {"data", LunList(0, {})}}, 1024, 1,
         "INFO SCAN_ParseReportLunids: session{0:0:0} report lun return length{0}!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        // Several cases log through the same functions; with the file removed, Contains cannot
        // match a line written by an earlier case.
        std::filesystem::remove(root_ + "/opt/Varnex_NVMe/log/vx_rescan_log.txt");
        Answer(c.answer);
        // Frees the previous case's list and clears both fields, so that the null and zero checks
        // below speak of this case.
        free(session_.luns);
        session_.luns = nullptr;
        session_.lunCount = 0;
        EXPECT_EQ(SCAN_ReportLun(&session_, sg_.c_str()), c.result);
        EXPECT_EQ(Sent(0xA0), c.sent);
        if (!c.log.empty()) {
            EXPECT_THAT(Log(), testing::Contains(c.log));
        }
        // A failure and an empty list must both leave no list behind. The empty list returns 1024
        // like a filled one, so it is picked out by its log text.
        if (c.result != 1024 || c.log.find("length{0}") != std::string::npos) {
            EXPECT_EQ(session_.lunCount, 0u);
            EXPECT_EQ(session_.luns, nullptr);
        }
    }
    // The sg node that is not there.
    EXPECT_EQ(SCAN_ReportLun(&session_, "/dev/sg999"), 1065);
}

// Asks twice, with the LUN's identifier changed in between: the second call must read the page
// again rather than keep the first result. The new identifier is set in upper case and must come
// back in lower case.
TEST_F(ScanSg, TheIdentificationPageGivesTheCurrentWwn)
{
    EXPECT_EQ(SCAN_GetDiskWwn(&disk_), 1024);
    EXPECT_STREQ(disk_.curWwn, "6a0102030405060700001a0b0c0d0001");
    // Another volume behind the LUN.
    std::string err;
    ASSERT_EQ(sansim::san_lun_wwn_set("arr", 1, "6A0102030405060700001A0B0C0DFFFF", {}, &err), 0) << err;
    EXPECT_EQ(SCAN_GetDiskWwn(&disk_), 1024);
    EXPECT_STREQ(disk_.curWwn, "6a0102030405060700001a0b0c0dffff");
}

TEST_F(ScanSg, OnlyAWholeNaaFirstDescriptorCounts)
{
    // A 4-byte descriptor header (binary, NAA, length 0x10) and 16 bytes of identifier, 20 bytes
    // in all. The identifier's first byte is 60 in place of the constant's 6a.
    const std::string naa = std::string("0103001060") + std::string(kLunWwn).substr(2);
    // Puts the 4-byte page header before the descriptors. By default the length field is the true
    // size, two hex digits to a byte; a given pageLen replaces it without changing the bytes sent,
    // so the two can disagree.
    auto page = [](const std::string &descs, int pageLen = -1) {
        const size_t len = pageLen >= 0 ? size_t(pageLen) : descs.size() / 2;
        char head[32];
        snprintf(head, sizeof(head), "0083%04x", static_cast<unsigned>(len & 0xffff));
        return std::string(head) + descs;
    };
    // The first descriptor alone decides: a good NAA behind a T10 or EUI-64 one does not help. A
    // whole answer is 24 bytes, or 48 digits, so the cut at 46 loses just the last byte. Page
    // length 17 passes although the descriptor needs 20, because all its bytes did arrive.
    const struct {
        const char *name;
        std::string data;
        int result;
        const char *wwn;
    } cases[] = {
        {"naa", page(naa), 1024, "60" "0102030405060700001a0b0c0d0e01"},
        {"long page length, whole descriptor", page(naa, 0xFFFF), 1024, "600102030405060700001a0b0c0d0e01"},
        {"t10 first", page("0101000841424344454647" "48" + naa), 1027, ""},
        {"eui-64 first", page("01020008" "0011223344556677" + naa), 1027, ""},
        {"target port association", page("0113001060" + std::string(kLunWwn).substr(2)), 1027, ""},
        {"8-byte naa", page("010300086001020304050607"), 1027, ""},
        // The designator length is judged on its own, not only through the page length.
        {"8-byte naa in a long page", page("010300086001020304050607" + naa), 1027, ""},
        {"17-byte naa", page("0103001160" + std::string(kLunWwn).substr(2) + "00"), 1027, ""},
        {"15-byte naa", page("0103000f60" + std::string(kLunWwn).substr(2, 28) + naa), 1027, ""},
        // The page must be longer than 16 bytes: the length field, not the bytes sent, decides.
        {"page length 17", page(naa, 17), 1024, "600102030405060700001a0b0c0d0e01"},
        {"page length 16", page(naa, 16), 1027, ""},
        {"short answer", page(naa).substr(0, 40), 1027, ""},
        {"one byte short of a whole descriptor", page(naa).substr(0, 46), 1027, ""},
        {"another page", "0080" + page(naa).substr(4), 1027, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        Answer({{"opcode", 0x12}, {"page", 0x83}, {"data", c.data}});
        // Without this, the identifier of an earlier good case would still be there. It also shows
        // that a refused page stores nothing, not even part of an identifier.
        memset(disk_.curWwn, 0, sizeof(disk_.curWwn));
        EXPECT_EQ(SCAN_GetDiskWwn(&disk_), c.result);
        EXPECT_STREQ(disk_.curWwn, c.wwn);
        // A page that arrives but is refused is not asked for again; only a failed command is
        // repeated, as the last check of this test shows.
        EXPECT_EQ(Sent(0x12), 1u);
    }
    Clear();
    // Two failures and then the array's own page: the third try is the last one allowed, and it
    // succeeds.
    Answer({{"opcode", 0x12}, {"page", 0x83}, {"scsi_status", 2}, {"sense", {5, 0x24, 0}}, {"count", 2}});
    EXPECT_EQ(SCAN_GetDiskWwn(&disk_), 1024);
    EXPECT_EQ(Sent(0x12), 3u);
}

// Unmapping the LUN must take its generic node away, and opening the old path then gives 1065, the
// same result as for a node that never existed.
TEST_F(ScanSg, TheGenericNodeComesAndGoesWithItsDisk)
{
    std::string err;
    ASSERT_EQ(sansim::san_lun_map("arr:1", false, &err), 0) << err;
    sansim::san_sync();
    EXPECT_FALSE(std::filesystem::exists(root_ + sg_));
    EXPECT_EQ(SCAN_ReportLun(&session_, sg_.c_str()), 1065);
    ASSERT_EQ(sansim::san_lun_map("arr:1", true, &err), 0) << err;
    // The disk may come back under another name and another sg number, so both are looked up again
    // instead of using device_ and sg_.
    sansim::DeviceInfo info;
    ASSERT_EQ(sansim::san_find_device("h0-t0", "arr", 1, &info), 0);
    char link[64] = {0};
    ASSERT_GT(readlink((root_ + "/sys/block/" + info.name + "/device/generic").c_str(), link, sizeof(link) - 1), 0);
    const std::string sg = "/dev/" + std::string(link + 13);
    // Must come before the copy: a length below the buffer size leaves room for the terminator
    // that memcpy takes along.
    ASSERT_LT(sg.size(), sizeof(disk_.sgPath));
    memcpy(disk_.sgPath, sg.c_str(), sg.size() + 1);
    EXPECT_EQ(SCAN_GetDiskWwn(&disk_), 1024);
    EXPECT_STREQ(disk_.curWwn, "6a0102030405060700001a0b0c0d0001");
}

// One target's disks, LUNs 1 and 5, classified from what each LUN answers: a target that answers
// REPORT LUNS decides which LUNs are gone; a group where REPORT LUNS never answered but a disk
// still answers the identification request is not "no connect", so that disk is kept when it
// shows its own volume. The report lists each kind with its count, also a count of 1.
TEST_F(ScanSg, DisksAreClassifiedByWhatTheirLunsAnswer)
{
    // Neither this refusal nor the next carries a "count", so each outlasts all three tries of a
    // command.
    const json noLuns = {{"opcode", 0xA0}, {"scsi_status", 2}, {"sense", {5, 0x24, 0}}};
    const json noPage = {{"opcode", 0x12}, {"page", 0x83}, {"scsi_status", 2}, {"sense", {5, 0x24, 0}}};
    const json otherVolume = {{"opcode", 0x12}, {"page", 0x83},
                              {"data", "0083001401030010" "6a0102030405060700001a0b0c0dbeef"}};
    // Set on LUN 1 only. LUN 5 would still report itself, yet it is judged removed, because the
    // first disk that answers REPORT LUNS decides for the whole session.
    const json onlyLun1 = {{"opcode", 0xA0}, {"data", LunList(8, {{0, 1, 0, 0, 0, 0, 0, 0}})}};
    const json emptyList = {{"opcode", 0xA0}, {"data", LunList(0, {})}};
    const std::string changed1 = "there are many scsi disk changed, include below 1 scsi disk:\n"
                                 "    0:0:0:1 [6a0102030405060700001a0b0c0d0001 -> 6a0102030405060700001a0b0c0dbeef]\n";
    constexpr uint32_t kKept = SCAN_DISK_KEPT, kRemoved = SCAN_DISK_REMOVED, kChanged = SCAN_DISK_REMAPPED;
    const struct {
        const char *name;
        std::vector<json> lun1, lun5;  // answers in place of the array's
        uint32_t group, state1, state5;
        // One request for a disk that answers, three for one that does not, none for a disk
        // already known to be removed. So one answer and one refusal make 1 + 3 = 4, two refusals
        // make 6, and an empty list makes 0.
        uint64_t inquiries;  // identification requests sent to both
        std::string report;
    } cases[] = {
        {"both answer", {}, {}, SCAN_SESSION_CONNECTED, kKept, kKept, 2, ""},
        {"the second disk answers REPORT LUNS", {noLuns}, {}, SCAN_SESSION_CONNECTED, kKept, kKept, 2, ""},
        {"REPORT LUNS answers, identification does not", {noPage}, {noPage}, SCAN_SESSION_CONNECTED, kKept, kKept,
         6, ""},
        {"only the identification answers", {noLuns}, {noLuns}, SCAN_SESSION_UNKNOWN, kKept, kKept, 2, ""},
        {"one identification answers, with another volume", {noLuns, otherVolume}, {noLuns, noPage},
         SCAN_SESSION_UNKNOWN, kChanged, kKept, 4, changed1},
        {"nothing answers", {noLuns, noPage}, {noLuns, noPage}, SCAN_SESSION_NO_CONNECT, kKept, kKept, 6,
         "scsi session(0:0:0) is no connect, include below scsi disk:\n    0:0:0:1\n    0:0:0:5\n"},
        {"LUN 5 is no longer reported", {onlyLun1}, {}, SCAN_SESSION_CONNECTED, kKept, kRemoved, 1,
         "there are many scsi disk removed, include below 1 scsi disk:\n    0:0:0:5\n"},
        {"an empty list", {emptyList}, {}, SCAN_SESSION_CONNECTED, kRemoved, kRemoved, 0,
         "there are many scsi disk removed, include below 2 scsi disk:\n    0:0:0:1\n    0:0:0:5\n"},
    };
    sansim::DeviceInfo info5;
    ASSERT_EQ(sansim::san_find_device("h0-t0", "arr", 5, &info5), 0);
    // Linked into the session once, before the loop; the cases reuse the list and reset only the
    // fields that a check changes.
    SCAN_DISK_T disks[2] = {};
    for (SCAN_DISK_T &d : disks) {
        const bool first = &d == &disks[0];
        d.lun = first ? 1 : 5;
        // The recorded identifier equals the one the array gives that LUN, so a disk counts as
        // changed only when an answer shows another volume.
        snprintf(d.wwid, sizeof(d.wwid), "6a0102030405060700001a0b0c0d000%u", d.lun);
        const std::string dev = first ? device_ : info5.name;
        char link[64] = {0};
        ASSERT_GT(readlink((root_ + "/sys/block/" + dev + "/device/generic").c_str(), link, sizeof(link) - 1), 0);
        const std::string sg = "/dev/" + std::string(link + 13);
        ASSERT_LT(sg.size(), sizeof(d.sgPath));
        memcpy(d.sgPath, sg.c_str(), sg.size() + 1);
        // LUN 1 goes in first, which makes it the disk asked first for REPORT LUNS and the one
        // listed first in the reports.
        UIL_ListAddTail(&d.link, &session_.disks);
    }
    // Sent() covers LUN 1's disk only, so LUN 5's counter is added by its own device name.
    auto inquiries = [&] {
        return Sent(0x12) + sansim::san_counter(info5.name, sansim::OpKind::kScsi, 0x12);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        // Both LUNs are cleared before the new answers go in, as a case with an empty list relies
        // on the array's own answers.
        for (const char *lun : {"arr:1", "arr:5"}) ASSERT_EQ(sansim::san_answer_clear("lun", lun, &err), 0) << err;
        for (const json &a : c.lun1) ASSERT_EQ(sansim::san_answer_set("lun", "arr:1", a, &err), 0) << err;
        for (const json &a : c.lun5) ASSERT_EQ(sansim::san_answer_set("lun", "arr:5", a, &err), 0) << err;
        sansim::san_counters_reset();
        // Every result of the last case is put back to its starting value, or an old state or list
        // could pass for this case's outcome.
        session_.state = SCAN_SESSION_UNKNOWN;
        free(session_.luns);
        session_.luns = nullptr;
        session_.lunCount = 0;
        for (SCAN_DISK_T &d : disks) {
            d.state = SCAN_DISK_KEPT;
            d.curWwn[0] = '\0';
        }
        // These counts are global and outlive both the case and the fixture, hence the reset here
        // and again after the loop.
        g_scanRemovedCount = 0;
        g_scanRemappedCount = 0;

        SCAN_CheckSessionDisks(&session_);
        EXPECT_EQ(session_.state, c.group);
        EXPECT_EQ(disks[0].state, c.state1);
        EXPECT_EQ(disks[1].state, c.state5);
        EXPECT_EQ(inquiries(), c.inquiries);

        // The print functions take no session and work from the global list, so the fixture's
        // session is linked in for the time of the three calls.
        UIL_ListInit(&g_scanSessionList);
        UIL_ListAddTail(&session_.link, &g_scanSessionList);
        testing::internal::CaptureStdout();
        // C++ does not fix the order in which the operands of + are evaluated. That does no harm
        // while each case expects text from at most one of the three; a case mixing kinds would
        // need separate statements.
        const int32_t listed = SCAN_PrintNoConnect() + SCAN_PrintRemoved() + SCAN_PrintRemapped();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
        // A removed or changed disk counts one each. No connect is a state of the session, its
        // disks stay kept, and so both are added as 2.
        EXPECT_EQ(listed, (c.state1 != kKept) + (c.state5 != kKept) + (c.group == SCAN_SESSION_NO_CONNECT ? 2 : 0));
        // Takes the session out again, since it dies with the fixture while the global list lives
        // on.
        UIL_ListInit(&g_scanSessionList);
    }
    g_scanRemovedCount = 0;
    g_scanRemappedCount = 0;
}

// Needs no host and no root. The eight bytes are four big-endian 16-bit words with the lowest word
// first: 00 00 12 34 gives 0x1234 shifted up by 16 bits, and 01 to 08 give 0x0708050603040102.
TEST(ScanLunNumbers, EntriesDecodeAsTheScsiLayerNumbersThem)
{
    const struct {
        std::vector<uint8_t> entry;
        uint64_t lun;
    } cases[] = {
        {{0x00, 0x05, 0, 0, 0, 0, 0, 0}, 5},
        {{0x40, 0x01, 0, 0, 0, 0, 0, 0}, 16385},
        {{0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0}, 0x12340000},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0708050603040102ull},
    };
    for (const auto &c : cases) EXPECT_EQ(SCAN_LunFromEntry(c.entry.data()), c.lun);
}

}  // namespace
