// The four commands of devpoke and their table: REPORT LUNS, the first identifier of the device
// identification page, the vendor and product of the standard INQUIRY data, and one that does
// nothing.
#include "sgp.h"

#include <cstdio>

namespace {

const uint8_t kInquiryStd[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
const uint8_t kInquiryDeviceId[6] = {0x12, 0x01, 0x83, 0x00, 0x18, 0x00};
const uint8_t kReportLuns[12] = {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};

// The list fits the transfer with its 8-byte header: at most 32760 bytes of entries.
constexpr uint64_t kMaxLunListLen = SG_XFER_LEN - 8;

// A device's text bytes go to the terminal: anything outside printable ASCII shows as '.'.
void PrintText(uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i <= to; i++) {
        const uint8_t c = g_sgDataBuf[i];
        (void)putchar(c >= 0x20 && c <= 0x7E ? c : '.');
    }
    (void)putchar('\n');
}

}  // namespace

int SG_CmdGetDevInfo(int fd, void *)
{
    (void)SG_SendCommand(fd, kInquiryStd, sizeof(kInquiryStd));
    printf("vendor: ");
    PrintText(8, 15);
    printf("product: ");
    PrintText(16, 31);
    return 0;
}

int SG_CmdGetWwn(int fd, void *)
{
    (void)SG_SendCommand(fd, kInquiryDeviceId, sizeof(kInquiryDeviceId));
    printf("Designation descriptor number\n");
    printf("[0x");
    for (uint32_t i = 8; i <= 23; i++) {
        printf("%02x", g_sgDataBuf[i]);
    }
    printf("]\n");
    return 0;
}

int SG_CmdReportLun(int fd, void *)
{
    const uint32_t received = SG_SendCommand(fd, kReportLuns, sizeof(kReportLuns));
    // The length is unsigned and compared in 64 bits, so no length can wrap past the check.
    const uint32_t len = (uint32_t(g_sgDataBuf[0]) << 24) | (uint32_t(g_sgDataBuf[1]) << 16) |
                         (uint32_t(g_sgDataBuf[2]) << 8) | g_sgDataBuf[3];
    const uint32_t count = len / 8;
    printf("Lun list length = %u which imples %u lun entr%s\n", len, count,
           count == 1 ? "y" : "ies");
    if (uint64_t(len) > kMaxLunListLen) {
        printf("too many luns.\n");
        SG_Exit(1);
    }
    // Entries are read only from the bytes the device sent.
    for (uint32_t i = 0; i < count && 16 + 8 * uint64_t(i) <= received; i++) {
        if (i == 0) {
            printf("Report luns [select_report=0x%x]:\n", 0);
        }
        const uint8_t *entry = g_sgDataBuf + 8 + 8 * i;
        for (uint32_t b = 0; b < 8; b++) {
            printf("%02x", entry[b]);
        }
        printf("\n");
        const uint32_t lun = (uint32_t(entry[0]) * 256 + entry[1]) + (uint32_t(entry[2]) << 24) +
                             (uint32_t(entry[3]) << 16);
        printf("    Peripheral device addressing: lun=%d\n", static_cast<int32_t>(lun));
    }
    return 0;
}

int SG_CmdGetWorkQueueCount(int, void *)
{
    printf("nothing to do.\n");
    return 0;
}

void SG_PrintUsage(void)
{
    printf("USAGE:devpoke command devicename.\n");
    printf("command\n");
    for (const SG_CMD_T &row : g_sgCmdTable) {
        printf("     %s\n", row.command);
    }
}

const SG_CMD_T g_sgCmdTable[SG_CMD_COUNT] = {
    {"REPORTLUN", SG_CmdReportLun},
    {"GETWWN", SG_CmdGetWwn},
    {"GETWORKQUEUECOUNT", SG_CmdGetWorkQueueCount},
    {"GETDEVINFO", SG_CmdGetDevInfo},
};
