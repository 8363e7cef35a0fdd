// The SAN-boot parameters: the command line, the check of a boot LUN WWN and of a root partition
// name, and the usage text for a word that is an option.
#include "udev_sanboot.h"

#include <cstdio>
#include <cstring>

#include "udev_log.h"
#include "util_bounded.h"
#include "util_dev_attr.h"
#include "vx_escape.h"

UdevSanbootParam g_udevSanbootParam = {};

bool UDEV_CheckHexString(const char *text)
{
    if (text == nullptr || strlen(text) < UDEV_WWN_MIN_HEX) {
        return false;
    }
    if (strncmp(text, "0x", 2) == 0) {
        text += 2;
    }
    return UTIL_IsHexString(text);
}

namespace {

/* The digits of a WWN text after its "0x" or "0X", when it has one. */
const char *WwnDigits(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text;
}

/* A WWN no device can match would filter out every device, the boot LUN too, and the start would
 * give back every device the base module holds. The monitor rather takes over every supported
 * device, as in normal mode: refusing to start would leave the boot LUN without its virtual disk
 * and the host without its root device, while a device taken over beside it loses nothing. */
void ReportUnusableWwn(const char *text)
{
    static const char kWhy[] =
        "is not 32 hexadecimal digits (\"0x\" before them allowed) and matches no device: SAN-boot "
        "filtering is off, every supported device is taken over";
    UDEV_LOG(KLS_LOG_ERROR, "boot lun wwn {%s} %s.\n", VX_ESCL(text, 64), kWhy);
    (void)fprintf(stderr, "vxudev: boot lun wwn {%.64s} %s.\n", text, kWhy);
}

const char kUsage[] =
    "Usage: vxudev [BOOT_LUN_WWN [ROOT_PARTITION]]\n"
    "  Without arguments every supported device is taken over.\n"
    "  BOOT_LUN_WWN    boot from SAN: only this LUN is taken over (32 hexadecimal digits,\n"
    "                  alone or after \"0x\"); every log line goes to syslog.\n"
    "  ROOT_PARTITION  readiness waits until this partition (0-9 and a-z) is found under\n"
    "                  /dev/disk/by-uuid.\n";

/* The monitor takes no option: "--help" or "-x" taken as a boot LUN WWN would start it with
 * filtering off. Such a word gets the usage and nothing starts. */
bool HasOptionWord(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] == '-') {
            (void)fprintf(stderr, "vxudev: vxudev takes no option {%.64s}.\n%s", argv[i], kUsage);
            return true;
        }
    }
    return false;
}

}  // namespace

bool UDEV_SetBootLunWwn(const char *text, size_t length)
{
    if (text == nullptr || length > UDEV_BOOT_WWN_TEXT_LEN) {
        return false;
    }
    const char *digits = WwnDigits(text);
    if (strlen(digits) != UDEV_BOOT_WWN_DIGITS || !UTIL_IsHexString(digits)) {
        return false;
    }
    return strncpy_s(g_udevSanbootParam.bootLunWwn, sizeof(g_udevSanbootParam.bootLunWwn), text,
                     UDEV_BOOT_WWN_TEXT_LEN + 1) == EOK;
}

const char *UDEV_BootLunWwnDigits(void)
{
    return WwnDigits(g_udevSanbootParam.bootLunWwn);
}

bool UDEV_CheckPartitionName(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (!((*text >= '0' && *text <= '9') || (*text >= 'a' && *text <= 'z'))) {
            return false;
        }
    }
    return true;
}

MPI_RESULT_E UDEV_ProcessSanbootParameter(int argc, char **argv)
{
    if (HasOptionWord(argc, argv)) {
        return MPI_RET_FAIL;
    }
    if (argc >= UDEV_ARGC_LIMIT) {
        /* Before the log path exists and with syslog off: written nowhere. */
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "the number of input parameter is more than 3");
        return MPI_RET_FAIL;
    }
    UTIL_LogDisableSyslog();
    if (argc < 2) {
        return MPI_RET_OK;
    }
    UTIL_LogEnableSyslog();
    if (!UDEV_SetBootLunWwn(argv[1], strlen(argv[1]))) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "get the boot lun wwn failed");
        ReportUnusableWwn(argv[1]);
        g_udevSanbootParam.bootLunWwn[0] = '\0';
    }
    if (argc == 2) {
        return MPI_RET_OK;
    }
    if (!UDEV_CheckPartitionName(argv[2])) {
        UDEV_LOG(KLS_LOG_ERROR, "%s.\n", "get boot lun part name failed");
        return MPI_RET_FAIL;
    }
    if (strncpy_s(g_udevSanbootParam.rootPartName, sizeof(g_udevSanbootParam.rootPartName), argv[2],
                  strlen(argv[2])) != EOK) {
        UDEV_LOG(KLS_LOG_ERROR, "get the input parameter partition disk name %s failed.\n",
                 VX_ESC(argv[2]));
        return MPI_RET_FAIL;
    }
    g_udevSanbootParam.state = UDEV_READY_WAIT_ROOT;
    return MPI_RET_OK;
}
