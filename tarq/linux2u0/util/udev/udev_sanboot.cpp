// The SAN-boot parameters and the check of a boot LUN WWN argument.
#include "udev_sanboot.h"

#include <cstring>

#include "util_bounded.h"
#include "util_dev_attr.h"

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

bool UDEV_SetBootLunWwn(const char *text, size_t length)
{
    if (text == nullptr || length != UDEV_BOOT_WWN_TEXT_LEN || !UDEV_CheckHexString(text)) {
        return false;
    }
    return strncpy_s(g_udevSanbootParam.bootLunWwn, sizeof(g_udevSanbootParam.bootLunWwn), text,
                     UDEV_BOOT_WWN_TEXT_LEN + 1) == EOK;
}
