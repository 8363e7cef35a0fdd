// vxRescan_plus's SG_IO requests against a fake device: the request header and command blocks
// exactly as sent, the attempts and the judgement of each status field (a driver status alone
// fails an attempt), and the bytes received as told by the residual count.
#include <gmock/gmock.h>
#include <scsi/sg.h>

#include <fstream>
#include <sstream>

#include "scan.h"
#include "tool_log_lines.h"
#include "uia_test_env.h"
#include "util_dev_ops.h"
#include "util_log.h"

namespace {

// Puts a fake behind the device calls, issues the two SCSI commands and checks what was sent, how
// many attempts were made and what the caller got back. The fake functions are plain function
// pointers without an object, so they reach the fixture's fake_ through g_fake, which SetUp sets
// before any command runs. A test first sets the answer in fake_, then calls a command, then reads
// the recorded requests and the log. The descriptor is just a number to compare; nothing is opened
// under it.
constexpr int kFd = 41;

// What the fake device saw of one request, and how it answers every attempt.
struct SgRecord {
    // A shallow copy: its pointers are still the caller's, so afterwards they may be compared but
    // not followed. The command bytes are copied separately for that reason.
    sg_io_hdr_t hdr;
    std::vector<uint8_t> cdb;
};

struct FakeSg {
    std::vector<SgRecord> seen;
    int ret = 0;
    uint8_t status = 0;
    uint16_t host = 0, driver = 0;
    // The default lies far above the three attempts of a command, so it means that every attempt
    // gets the fields above.
    int failures = 1000;  // attempts answered with the fields above before a clean answer
    int resid = 0;
};

FakeSg *g_fake = nullptr;

int FakeOpen(const char *, int) { return kFd; }
int FakeClose(int) { return 0; }
int FakeIoctl(int fd, unsigned long cmd, void *arg)
{
    EXPECT_EQ(fd, kFd);
    EXPECT_EQ(cmd, static_cast<unsigned long>(SG_IO));
    auto *hdr = static_cast<sg_io_hdr_t *>(arg);
    // Recorded before any answer is written, so the copy shows the header as it was sent.
    g_fake->seen.push_back({*hdr, std::vector<uint8_t>(hdr->cmdp, hdr->cmdp + hdr->cmd_len)});
    hdr->resid = g_fake->resid;
    // Counts down per attempt: with 2, the first and second attempts fail and the third is clean.
    // A clean answer does not touch the status fields, so a caller that reused its header without
    // clearing them would still see the old failure.
    if (g_fake->failures-- > 0) {
        hdr->status = g_fake->status;
        hdr->host_status = g_fake->host;
        hdr->driver_status = g_fake->driver;
        return g_fake->ret;
    }
    return 0;
}
const UTIL_DEV_OPS_T kFakeOps = {FakeOpen, FakeIoctl, FakeClose};

class ScanSgRequest : public uiatest::Env {
 protected:
    void SetUp() override
    {
        uiatest::Env::SetUp();
        g_fake = &fake_;
        UTIL_SetDevOps(&kFakeOps);
        UTIL_LogResetForTest();
        ASSERT_EQ(UTIL_LogInit("/opt/Varnex_NVMe/log/vx_rescan_log.txt"), 1024);
    }
    void TearDown() override
    {
        UTIL_LogResetForTest();
        g_fake = nullptr;
        uiatest::Env::TearDown();
    }
    // A log file that does not exist reads as no lines, which is what a run without errors looks
    // like after the file was removed.
    std::vector<std::string> Log() const
    {
        std::ifstream in(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<std::string> out;
        for (const auto &l : udevcore::ParseToolLog(ss.str())) out.push_back(l.level + " " + l.func + ": " + l.body);
        return out;
    }
    // Every field of a request header but the command, sense and data pointers.
    static void ExpectHeader(const sg_io_hdr_t &h, uint8_t cdbLen, uint32_t len, const uint8_t *buf)
    {
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.cmd_len, cdbLen);
        // Room for the sense data; sbp is only checked to be set, since its address is the
        // caller's own affair.
        EXPECT_EQ(h.mx_sb_len, 32u);
        EXPECT_NE(h.sbp, nullptr);
        EXPECT_EQ(h.iovec_count, 0u);
        EXPECT_EQ(h.dxfer_len, len);
        // The data must go straight into the caller's buffer, not through a copy.
        EXPECT_EQ(h.dxferp, buf);
        EXPECT_EQ(h.timeout, 10000u);
        EXPECT_EQ(h.flags, 0u);
        EXPECT_EQ(h.pack_id, 0);
        EXPECT_EQ(h.usr_ptr, nullptr);
    }

    FakeSg fake_;
};

TEST_F(ScanSgRequest, CommandBlocksCarryTheAllocationLengthBigEndian)
{
    // The four bytes of this length all differ, so a swapped or dropped byte shows in the command
    // block. The buffer really has that size, about 16 MB.
    std::vector<uint8_t> buf(0x01020304);
    uint32_t received = 0;
    fake_.failures = 0;
    ASSERT_EQ(SCAN_IssueReportLun(kFd, buf.data(), 0x01020304, &received), 1024);
    ASSERT_EQ(fake_.seen.size(), 1u);
    ExpectHeader(fake_.seen[0].hdr, 12, 0x01020304, buf.data());
    // REPORT LUNS carries its length in bytes 6 to 9, highest byte first.
    EXPECT_THAT(fake_.seen[0].cdb, testing::ElementsAre(0xA0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0));
    EXPECT_EQ(received, 0x01020304u);

    fake_.seen.clear();
    ASSERT_EQ(SCAN_IusseInquiry0x83(kFd, buf.data(), 1024, &received), 1024);
    ASSERT_EQ(fake_.seen.size(), 1u);
    ExpectHeader(fake_.seen[0].hdr, 6, 1024, buf.data());
    // INQUIRY with the vital product data bit set, for page 0x83. The length fills bytes 3 and 4:
    // 1024 is 0x0400, so 0x04 and 0x00.
    EXPECT_THAT(fake_.seen[0].cdb, testing::ElementsAre(0x12, 0x01, 0x83, 0x04, 0x00, 0));
    fake_.seen.clear();
    // 1024 has a zero low byte; 0x0123 checks that both bytes are filled.
    ASSERT_EQ(SCAN_IusseInquiry0x83(kFd, buf.data(), 0x0123, &received), 1024);
    EXPECT_THAT(fake_.seen.at(0).cdb, testing::ElementsAre(0x12, 0x01, 0x83, 0x01, 0x23, 0));
}

// Each of the ioctl's result and the three status fields fails an attempt on its own; three
// failed attempts fail the command with the last attempt's values in the log.
TEST_F(ScanSgRequest, EveryStatusFieldFailsAnAttempt)
{
    const struct {
        const char *name;
        int ret;
        uint8_t status;
        uint16_t host, driver;
        int failures;
        int result;
        size_t attempts;
        const char *reportLine, *inquiryLine;
    } cases[] = {
        {"clean", 0, 0, 0, 0, 0, 1024, 1, nullptr, nullptr},
        {"driver status alone, always", 0, 0, 0, 6, 1000, 1031, 3,
         "ERROR SCAN_IssueReportLun: report lun failed with errno{status:0, host:0, driver:6}.",
         "ERROR SCAN_IusseInquiry0x83: inquiry 0x83 failed with errno{status:0, host:0, driver:6}."},
        {"driver status alone, twice", 0, 0, 0, 6, 2, 1024, 3, nullptr, nullptr},
        {"host status alone", 0, 0, 7, 0, 1000, 1031, 3,
         "ERROR SCAN_IssueReportLun: report lun failed with errno{status:0, host:7, driver:0}.",
         "ERROR SCAN_IusseInquiry0x83: inquiry 0x83 failed with errno{status:0, host:7, driver:0}."},
        {"scsi status alone", 0, 2, 0, 0, 1000, 1031, 3,
         "ERROR SCAN_IssueReportLun: report lun failed with errno{status:2, host:0, driver:0}.",
         "ERROR SCAN_IusseInquiry0x83: inquiry 0x83 failed with errno{status:2, host:0, driver:0}."},
        {"the ioctl fails", -1, 0, 0, 0, 1000, 1031, 3, "ERROR SCAN_IssueReportLun: iusse report lun ioctl fail{-1}!",
         "ERROR SCAN_IusseInquiry0x83: iusse inquiry 0x83 ioctl fail{-1}!"},
    };
    uint8_t buf[64];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool report : {true, false}) {
            // Sets every field back to its default and drops the recorded requests; g_fake stays
            // valid because the object is the same.
            fake_ = {};
            fake_.ret = c.ret;
            fake_.status = c.status;
            fake_.host = c.host;
            fake_.driver = c.driver;
            fake_.failures = c.failures;
            // Leaves only the lines of this command in the log. It relies on the logger creating
            // the file again at its next line.
            std::filesystem::remove(Under("/opt/Varnex_NVMe/log/vx_rescan_log.txt"));
            // A marker: a failed command must leave the caller's count as it was, so 99 has to
            // survive.
            uint32_t received = 99;
            const int result = report ? SCAN_IssueReportLun(kFd, buf, sizeof(buf), &received)
                                      : SCAN_IusseInquiry0x83(kFd, buf, sizeof(buf), &received);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(fake_.seen.size(), c.attempts);
            EXPECT_EQ(received, c.result == 1024 ? sizeof(buf) : 99u);
            const char *line = report ? c.reportLine : c.inquiryLine;
            if (line != nullptr) {
                // Exactly one line for three failed attempts. The case that recovers on the third
                // attempt expects none, so a single failed attempt is not logged.
                EXPECT_THAT(Log(), testing::ElementsAre(line));
            } else {
                EXPECT_TRUE(Log().empty());
            }
        }
    }
}

TEST_F(ScanSgRequest, OnlyTheBytesTheDeviceSentAreReceived)
{
    const struct {
        int resid;
        // The count is the length less the residual, held between 0 and the length: 64 - 1 = 63,
        // while -5 would give 69, more than the buffer holds, and 1000 would wrap below zero in an
        // unsigned value.
        uint32_t received;
    } cases[] = {{-5, 64}, {0, 64}, {1, 63}, {63, 1}, {64, 0}, {1000, 0}};
    uint8_t buf[64];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resid);
        fake_ = {};
        fake_.failures = 0;
        fake_.resid = c.resid;
        uint32_t received = 99;
        EXPECT_EQ(SCAN_IssueReportLun(kFd, buf, sizeof(buf), &received), 1024);
        EXPECT_EQ(received, c.received);
    }
}

}  // namespace
