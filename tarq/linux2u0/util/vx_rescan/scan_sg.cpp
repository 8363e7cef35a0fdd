// SCSI commands of vxRescan_plus through SCSI generic: REPORT LUNS into the session group's LUN
// list and the first designator of the device identification page into the disk's current WWN.
#include <fcntl.h>
#include <scsi/sg.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "scan.h"
#include "util_bounded.h"
#include "util_dev_attr.h"
#include "util_dev_ops.h"
#include "vx_escape.h"

// The request record the kernel (and khost) read on 64-bit hosts.
static_assert(std::is_standard_layout_v<sg_io_hdr_t> && sizeof(sg_io_hdr_t) == 88);

namespace {

constexpr uint8_t kReportLunsOp = 0xA0;
constexpr uint8_t kInquiryOp = 0x12;
constexpr uint8_t kDeviceIdPage = 0x83;
// The answer opens with the length of the LUN list in its first four bytes; the entries begin at
// byte 8. The list length does not count this header.
constexpr uint32_t kReportLunHeader = 8;
constexpr uint32_t kLunEntryLen = 8;
// Byte 1 of the page header repeats the page code, bytes 2 and 3 hold the length of what follows.
constexpr uint32_t kVpdHeader = 4;
constexpr uint32_t kNaaDescLen = 20; /* 4-byte descriptor header and a 16-byte NAA designator */
constexpr uint8_t kNaaLogicalUnit = 0x03;
constexpr uint8_t kNaaExtendedLen = 16;
/* A target whose list keeps growing between two commands is not asked without end. */
constexpr int kReportLunSends = 4;

int SgIoctl(int fd, sg_io_hdr_t *hdr)
{
    return UTIL_GetDevOps()->pfnIoctl(fd, SG_IO, hdr);
}

// Result of one attempt. The command succeeded only if ret, status, host and driver are all zero.
struct SgOutcome {
    int ret = 0;
    uint8_t status = 0;
    uint16_t host = 0;
    uint16_t driver = 0;
    // Length asked for less what was left over: 512 asked and 412 left gives 100. A remainder as
    // large as the request gives 0, and one of zero or below counts as the full length.
    uint32_t received = 0;
};

/* Up to three attempts; the outcome of the last one. */
SgOutcome SendSg(int fd, const uint8_t *cdb, uint8_t cdbLen, uint8_t *buf, uint32_t len)
{
    SgOutcome out;
    for (int attempt = 0; attempt < SCAN_SG_ATTEMPTS; ++attempt) {
        // Header and sense buffer are set up afresh in each round, because the driver writes its
        // results into them.
        sg_io_hdr_t hdr;
        uint8_t sense[SCAN_SG_SENSE_LEN];
        (void)memset_s(&hdr, sizeof(hdr), 0, sizeof(hdr));
        (void)memset_s(sense, sizeof(sense), 0, sizeof(sense));
        hdr.interface_id = 'S';
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        hdr.cmd_len = cdbLen;
        hdr.mx_sb_len = SCAN_SG_SENSE_LEN;
        hdr.sbp = sense;
        hdr.dxfer_len = len;
        hdr.dxferp = buf;
        hdr.cmdp = const_cast<uint8_t *>(cdb);
        hdr.timeout = SCAN_SG_TIMEOUT_MS;
        out.ret = SgIoctl(fd, &hdr);
        // ret only tells whether the ioctl went through. The fate of the SCSI command is in these
        // three fields, so a return of 0 alone is not success.
        out.status = hdr.status;
        out.host = hdr.host_status;
        out.driver = hdr.driver_status;
        // Only what the device sent is answer.
        out.received = hdr.resid <= 0 ? len : (static_cast<uint32_t>(hdr.resid) >= len ? 0 : len - static_cast<uint32_t>(hdr.resid));
        // Each kind of failure is tried again. This gets over a unit attention, which a device
        // reports once after a reset or a change and not on the next command.
        if (out.ret == 0 && out.status == 0 && out.host == 0 && out.driver == 0) {
            break;
        }
    }
    return out;
}

// The casts come before the shifts: a byte of 0x80 or more shifted by 24 as a signed int would
// overflow. The bytes 00 00 01 00 give 256.
uint32_t Be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// Reads each pair of bytes as a big-endian 16-bit number and puts the first pair lowest, as Linux
// does for the LUN in host:channel:target:lun. The bytes 00 05 followed by zeros give 5, and 40 01
// followed by zeros give 0x4001, which is 16385. Only with the same numbering can the result be
// compared with disk->lun.
uint64_t SCAN_LunFromEntry(const uint8_t *e)
{
    return (uint64_t(e[0]) << 8) | uint64_t(e[1]) | (uint64_t(e[2]) << 24) | (uint64_t(e[3]) << 16) |
           (uint64_t(e[4]) << 40) | (uint64_t(e[5]) << 32) | (uint64_t(e[6]) << 56) |
           (uint64_t(e[7]) << 48);
}

// The allocation length goes big-endian into bytes 6 to 9: 4096 becomes 00 00 10 00. The received
// count is written only when the result is MPI_RET_OK.
MPI_RESULT_E SCAN_IssueReportLun(int fd, uint8_t *buf, uint32_t len, uint32_t *received)
{
    uint8_t cdb[12] = {kReportLunsOp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    cdb[6] = static_cast<uint8_t>(len >> 24);
    cdb[7] = static_cast<uint8_t>(len >> 16);
    cdb[8] = static_cast<uint8_t>(len >> 8);
    cdb[9] = static_cast<uint8_t>(len);
    const SgOutcome o = SendSg(fd, cdb, sizeof(cdb), buf, len);
    if (o.ret != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "iusse report lun ioctl fail{%d}!\n", o.ret);
        return MPI_RET_IOCTL_FAIL;
    }
    if (o.status != 0 || o.host != 0 || o.driver != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "report lun failed with errno{status:%d, host:%d, driver:%d}.\n",
                 o.status, o.host, o.driver);
        return MPI_RET_IOCTL_FAIL;
    }
    *received = o.received;
    return MPI_RET_OK;
}

// Asks with a first buffer size and, if the device announces a longer list, once more with the
// size it needs. With a buffer of 512 and a list length of 800, need is 808 and the next command
// asks for 808 bytes. If no complete list arrives, the session keeps the list it had.
MPI_RESULT_E SCAN_ReportLun(SCAN_SESSION_T *session, const char *sgPath)
{
    const int fd = UTIL_GetDevOps()->pfnOpen(sgPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "open file{%s} fail!\n", VX_ESC(sgPath));
        return MPI_RET_OPEN_FAIL;
    }
    uint32_t len = SCAN_REPORT_LUN_FIRST_LEN;
    // Only the branch that enlarges the buffer loops, and it requires send to be below
    // kReportLunSends, so the fourth command is the last.
    for (int send = 1;; ++send) {
        auto *buf = static_cast<uint8_t *>(calloc(1, len));
        if (buf == nullptr) {
            (void)UTIL_GetDevOps()->pfnClose(fd);
            SCAN_LOG(KLS_LOG_ERROR, "malloc length{%u} buffer fail!\n", len);
            return MPI_RET_NO_MEMORY;
        }
        uint32_t received = 0;
        MPI_RESULT_E ret = SCAN_IssueReportLun(fd, buf, len, &received);
        if (ret != MPI_RET_OK) {
            (void)UTIL_GetDevOps()->pfnClose(fd);
            free(buf);
            return ret;
        }
        // The length field is trusted only if the whole header arrived; otherwise n is 0 and the
        // next test refuses the answer.
        const uint32_t n = received >= kReportLunHeader ? Be32(buf) : 0;
        // The needed length is reckoned in 64 bits: a list length near 4 GiB cannot wrap it.
        const uint64_t need = uint64_t(n) + kReportLunHeader;
        // Comes before the branch that enlarges the buffer, so a length reported by the device
        // cannot ask for more than SCAN_REPORT_LUN_MAX_LIST plus the header.
        if (received < kReportLunHeader || n > SCAN_REPORT_LUN_MAX_LIST) {
            SCAN_LOG(KLS_LOG_ERROR, "report lun return length{%u} received{%u} fail!\n", n, received);
            ret = MPI_RET_BAD_ANSWER;
        } else if (uint64_t(len) < need && send < kReportLunSends) {
            free(buf);
            len = static_cast<uint32_t>(need);
            continue;
        } else if (uint64_t(received) < need) {
            // Entries are read only from the bytes the device sent.
            SCAN_LOG(KLS_LOG_ERROR, "report lun return length{%u} received{%u} fail!\n", n, received);
            ret = MPI_RET_BAD_ANSWER;
        } else {
            // At this point header and list lie within the received bytes, so the parser may read
            // all n bytes.
            ret = SCAN_ParseReportLunids(session, buf + kReportLunHeader, n);
        }
        (void)UTIL_GetDevOps()->pfnClose(fd);
        free(buf);
        return ret;
    }
}

// The session's old list is replaced only once the new one is complete, so a bad length or a
// failed allocation leaves it in place.
MPI_RESULT_E SCAN_ParseReportLunids(SCAN_SESSION_T *session, const uint8_t *entries, uint32_t len)
{
    if (len % kLunEntryLen != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "report lun return length{%u} fail!\n", len);
        return MPI_RET_BAD_ANSWER;
    }
    // An empty list is a valid answer. The session counts as connected, and since no LUN is
    // reported, SCAN_CheckSessionDisks marks all its disks as removed.
    if (len == 0) {
        session->lunCount = 0;
        free(session->luns);
        session->luns = nullptr;
        SCAN_LOG(KLS_LOG_INFO, "session{%u:%u:%u} report lun return length{%u}!\n", session->host,
                 session->channel, session->target, len);
        return MPI_RET_OK;
    }
    // An 8-byte entry becomes one 8-byte number, so the length of the list is also the size of the
    // array: 24 bytes hold 3 LUNs.
    auto *luns = static_cast<uint64_t *>(malloc(len));
    if (luns == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "malloc length{%d} buffer fail!\n", static_cast<int>(len));
        return MPI_RET_NO_MEMORY;
    }
    const uint32_t count = len / kLunEntryLen;
    for (uint32_t i = 0; i < count; ++i) {
        luns[i] = SCAN_LunFromEntry(entries + uint64_t(i) * kLunEntryLen);
    }
    free(session->luns);
    session->luns = luns;
    session->lunCount = count;
    SCAN_PrintLunIds(session, luns, count);
    return MPI_RET_OK;
}

void SCAN_PrintLunIds(const SCAN_SESSION_T *session, const uint64_t *luns, uint32_t count)
{
    SCAN_LOG(KLS_LOG_INFO, "session{%u:%u:%u} report lun cnt{%u}.\n", session->host, session->channel,
             session->target, count);
    // One byte more than the limit tested below, for the terminator that is copied along with each
    // item.
    char text[SCAN_LUN_TEXT_LEN + 1] = {0};
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        char item[32] = {0};
        const int n = snprintf_s(item, sizeof(item), sizeof(item) - 1, "%llu,",
                                 static_cast<unsigned long long>(luns[i]));
        if (n <= 0) {
            continue;
        }
        // An item that would pass the limit starts a new log line, so no number is split across
        // two lines.
        if (used + static_cast<size_t>(n) > SCAN_LUN_TEXT_LEN) {
            SCAN_LOG(KLS_LOG_INFO, "%s\n", VX_ESC(text));
            used = 0;
            text[0] = '\0';
        }
        (void)memcpy_s(text + used, sizeof(text) - used, item, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    SCAN_LOG(KLS_LOG_INFO, "%s\n", VX_ESC(text));
}

bool SCAN_IsLunReported(const SCAN_DISK_T *disk, const SCAN_SESSION_T *session)
{
    if (session->luns == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < session->lunCount; ++i) {
        // Compares all 64 bits, so a reported LUN that uses the upper address levels does not
        // match a disk by its low 32 bits alone.
        if (session->luns[i] == uint64_t(disk->lun)) {
            return true;
        }
    }
    return false;
}

MPI_RESULT_E SCAN_IusseInquiry0x83(int fd, uint8_t *buf, uint32_t len, uint32_t *received)
{
    // The 1 in byte 1 asks for the page named in byte 2 in place of the standard inquiry data. The
    // length has only two bytes here, so len must not exceed 65535.
    const uint8_t cdb[6] = {kInquiryOp, 0x01, kDeviceIdPage, static_cast<uint8_t>(len >> 8),
                            static_cast<uint8_t>(len), 0};
    const SgOutcome o = SendSg(fd, cdb, sizeof(cdb), buf, len);
    if (o.ret != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "iusse inquiry 0x83 ioctl fail{%d}!\n", o.ret);
        return MPI_RET_IOCTL_FAIL;
    }
    if (o.status != 0 || o.host != 0 || o.driver != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "inquiry 0x83 failed with errno{status:%d, host:%d, driver:%d}.\n",
                 o.status, o.host, o.driver);
        return MPI_RET_IOCTL_FAIL;
    }
    *received = o.received;
    return MPI_RET_OK;
}

// Asks the device itself, whereas disk->wwid came from sysfs. Only the hex text in curWwn is
// stored; comparing the two is left to SCAN_CheckSessionDisks.
MPI_RESULT_E SCAN_GetDiskWwn(SCAN_DISK_T *disk)
{
    const int fd = UTIL_GetDevOps()->pfnOpen(disk->sgPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "open file{%s} fail!\n", VX_ESC(disk->sgPath));
        return MPI_RET_OPEN_FAIL;
    }
    // Zero-filled, so bytes the device did not send can never look like an answer.
    auto *buf = static_cast<uint8_t *>(calloc(1, SCAN_INQUIRY_LEN));
    if (buf == nullptr) {
        (void)UTIL_GetDevOps()->pfnClose(fd);
        SCAN_LOG(KLS_LOG_ERROR, "malloc length{%u} buffer fail!\n", SCAN_INQUIRY_LEN);
        return MPI_RET_NO_MEMORY;
    }
    uint32_t received = 0;
    MPI_RESULT_E ret = SCAN_IusseInquiry0x83(fd, buf, SCAN_INQUIRY_LEN, &received);
    if (ret == MPI_RET_OK) {
        // At least 24 bytes must have arrived, the 4-byte page header and one 20-byte descriptor.
        // SCAN_ParseDiskWwn reads no further than that.
        if (received < kVpdHeader + kNaaDescLen || buf[1] != kDeviceIdPage) {
            // A short or foreign answer says nothing about the volume behind the LUN.
            SCAN_LOG(KLS_LOG_ERROR, "get disk wwn fail with received{%u} page{0x%x}!\n", received, buf[1]);
            ret = MPI_RET_BAD_ANSWER;
        } else {
            const uint32_t pageLen = (uint32_t(buf[2]) << 8) | buf[3];
            ret = SCAN_ParseDiskWwn(disk, buf + kVpdHeader, pageLen + kVpdHeader);
        }
    }
    (void)UTIL_GetDevOps()->pfnClose(fd);
    free(buf);
    return ret;
}

MPI_RESULT_E SCAN_ParseDiskWwn(SCAN_DISK_T *disk, const uint8_t *desc, uint32_t len)
{
    if (len <= kNaaDescLen) {
        SCAN_LOG(KLS_LOG_ERROR, "get disk wwn fail with len{%u}!\n", len);
        return MPI_RET_BAD_ANSWER;
    }
    // Keeps the designator type in the low four bits and the association in the two above. 0x03 is
    // a NAA name of the logical unit itself; 0x13 would be one of the target port and is refused.
    const uint8_t type = desc[1] & 0x3f;
    if (type != kNaaLogicalUnit || desc[3] != kNaaExtendedLen) {
        SCAN_LOG(KLS_LOG_ERROR, "get disk wwn fail with type{0x%x}!\n", type);
        return MPI_RET_BAD_ANSWER;
    }
    if (UTIL_BytesToHexString(desc + 4, kNaaExtendedLen, disk->curWwn, sizeof(disk->curWwn)) != MPI_RET_OK) {
        SCAN_LOG(KLS_LOG_ERROR, "wwn transe string fail!\n");
        return MPI_RET_BAD_ANSWER;
    }
    return MPI_RET_OK;
}
