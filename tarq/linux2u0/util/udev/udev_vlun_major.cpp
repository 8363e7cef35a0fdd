// The base module's virtual disks: their block major from /proc/devices (cached once found), and
// the add event of such a disk, which asks for the volume groups on it to be activated.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "udev_event_queue.h"
#include "udev_log.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

constexpr const char *kProcDevices = "/proc/devices";
constexpr const char *kVlunBlockName = "varnex";

char g_udevVlunMajor[UDEV_VLUN_MAJOR_LEN] = {0};

/* The major of a line "<major> <name>" whose name is the whole rest of the line, or "". */
std::string MajorOfLine(const char *line, const char *name)
{
    const char *p = line;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    const char *digits = p;
    while (isdigit(static_cast<unsigned char>(*p)) != 0) {
        ++p;
    }
    if (p == digits || (*p != ' ' && *p != '\t')) {
        return "";
    }
    std::string number(digits, static_cast<size_t>(p - digits));
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    size_t len = strcspn(p, "\r\n");
    return (len == strlen(name) && strncmp(p, name, len) == 0) ? number : "";
}

}  // namespace

void UDEV_ClearVlunMajorCache(void)
{
    g_udevVlunMajor[0] = '\0';
}

const char *UDEV_GetVlunMajorFromFile(void)
{
    if (g_udevVlunMajor[0] != '\0') {
        return g_udevVlunMajor;
    }
    std::string path;
    FILE *fp = vxroot::resolve(kProcDevices, path) == 0 ? UTIL_FixedOpenRead(path.c_str(), 0) : nullptr;
    if (fp == nullptr) {
        UDEV_LOG(KLS_LOG_ERROR, "read file{%s} failed.\n", kProcDevices);
        return nullptr;
    }
    /* Only the block section: a character device of the same name is not the disks' major. */
    bool block = false;
    char line[256];
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (strncmp(line, "Block devices:", 14) == 0) {
            block = true;
            continue;
        }
        if (!block) {
            continue;
        }
        std::string major = MajorOfLine(line, kVlunBlockName);
        if (!major.empty() && major.size() < sizeof(g_udevVlunMajor)) {
            (void)strcpy_s(g_udevVlunMajor, sizeof(g_udevVlunMajor), major.c_str());
            break;
        }
    }
    (void)fclose(fp);
    UDEV_LOG(KLS_LOG_INFO, "get major{%s} form /proc/devices.\n", VX_ESC(g_udevVlunMajor));
    return g_udevVlunMajor;
}

bool UDEV_IsVlunAddEvent(UdevEventNode *node)
{
    UDEV_CHECK_RET(node != nullptr, false);
    if (node->retry == 1 || node->udevDev == nullptr) {
        return false;
    }
    const char *major = udev_device_get_property_value(node->udevDev, "MAJOR");
    if (major == nullptr) {
        return false;
    }
    const char *action = udev_device_get_action(node->udevDev);
    if (action == nullptr || strcmp(action, "add") != 0) {
        return false;
    }
    const char *vlunMajor = UDEV_GetVlunMajorFromFile();
    return vlunMajor != nullptr && strcmp(vlunMajor, major) == 0;
}
