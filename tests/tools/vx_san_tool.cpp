// Test tooling of the demo and the benchmarks, in place of the device event monitor: hands the
// simulated SAN's NVMe path devices to the base module through the misc device, and prints the
// driver's topology read with its own query requests on the control device.
// The SAN comes on stdin as khost's control socket describes it:
//   khostctl --root R json '{"cmd":"san","op":"show"}' | VARNEX_ROOT=R vx_san_tool attach
//   ... | VARNEX_ROOT=R vx_san_tool detach                          -> every device given back
//   VARNEX_ROOT=R vx_san_tool show                                  -> arrays, disks and paths
// Both use the user-space library's misc and control helpers, as the programs do.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "uil_init.h"
#include "util_misc_ioctl.h"
#include "util_uia_ioctl.h"
#include "vxioc_topology.h"

namespace {

// Names of the driver's path and disk states, by value.
const char *PathState(uint32_t v)
{
    static const char *const kNames[] = {"min",    "init",   "removing", "active",          "active(checking)",
                                         "timed out", "disabled", "failed", "failed(checking)", "max"};
    return v >= 8 && v <= 17 ? kNames[v - 8] : "unknown";
}
const char *DiskState(uint32_t v)
{
    static const char *const kNames[] = {"min", "alloc", "init", "active", "disabled", "removing"};
    return v >= 21 && v <= 26 ? kNames[v - 21] : "other";
}

int Send(uint64_t code, void *record, size_t size)
{
    return INTF_UIA_Ioctl(code, record, static_cast<int32_t>(size));
}

std::vector<uint32_t> Ids(uint64_t code, uint32_t header, uint32_t max, uint32_t count, uint32_t limit, uint32_t word0)
{
    std::vector<uint32_t> rec(header + limit, 0);
    rec[0] = word0;
    rec[max] = limit;
    if (Send(code, rec.data(), rec.size() * sizeof(uint32_t)) != 1024) {
        return {};
    }
    return std::vector<uint32_t>(rec.begin() + header, rec.begin() + header + rec[count]);
}

std::string Text(const char *p, size_t n)
{
    return std::string(p, strnlen(p, n));
}

// The attach text of every NVMe device in the SAN description ("major:minor nvme vendor product
// h:c:t:l"), as the device monitor builds it from udev.
int Attach(bool bDetach)
{
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    nlohmann::json san = nlohmann::json::parse(input, nullptr, false);
    if (!san.is_discarded() && san.contains("san")) {
        san = san.at("san");  // the control socket's answer around the description
    }
    if (san.is_discarded() || !san.contains("devices") || !san.contains("arrays")) {
        std::fprintf(stderr, "vx_san_tool: expected the SAN description (khostctl json '{\"cmd\":\"san\",\"op\":\"show\"}') on stdin\n");
        return 2;
    }
    if (INTF_UTIL_MiscIoctlInit() != 1024) {
        std::fprintf(stderr, "vx_san_tool: cannot open the misc device\n");
        return 1;
    }
    int failed = 0;
    int done = 0;
    for (const auto &d : san.at("devices")) {
        if (d.value("protocol", "") != "nvme") {
            continue;
        }
        std::string vendor, product;
        for (const auto &a : san.at("arrays")) {
            if (a.value("name", "") == d.value("array", "")) {
                vendor = a.value("vendor", "");
                product = a.value("product", "");
            }
        }
        const std::string text = d.value("dev", "") + " nvme " + vendor + " " + product + " " + d.value("hctl", "");
        const int rc = bDetach ? INTF_UTIL_MiscIoctlRemove(d.value("dev", "").c_str())
                               : INTF_UTIL_MiscIoctlAdd(text.c_str());
        std::printf("%s %-10s %-28s -> %d\n", bDetach ? "detach" : "attach", d.value("name", "").c_str(),
                    bDetach ? d.value("dev", "").c_str() : text.c_str(), rc);
        rc == 1024 ? ++done : ++failed;
    }
    INTF_UTIL_MiscIoctlFini();
    std::printf("%s %d device(s), %d refused\n", bDetach ? "detached" : "attached", done, failed);
    return failed == 0 ? 0 : 1;
}

int Show()
{
    if (UIA_OpenCtrlDevice() != 1024) {
        std::fprintf(stderr, "vx_san_tool: cannot open the control device\n");
        return 1;
    }
    for (uint32_t id : Ids(VXIOC_CMD_GET_ARRAY_IDS, 3, 0, 2, VXIOC_MAX_ARRAY_IDS, VXIOC_MAX_ARRAY_IDS)) {
        VXIOC_DATA_ARRAY_INFO_ST a;
        memset(&a, 0, sizeof(a));
        a.uiArrayId = id;
        if (Send(VXIOC_CMD_GET_ARRAY_INFO, &a, sizeof(a)) == 1024) {
            std::printf("array %u  sn %s  interface %u.%u\n", id, Text(a.szArraySn, sizeof(a.szArraySn)).c_str(),
                        a.ucIntfVersionMajor, a.ucIntfVersionMinor);
        }
    }
    for (uint32_t id : Ids(VXIOC_CMD_GET_DISK_IDS, 5, 2, 4, VXIOC_MAX_DISK_IDS, VXIOC_ALL_ARRAYS)) {
        VXIOC_DATA_DISK_INFO_ST d;
        memset(&d, 0, sizeof(d));
        d.uiDiskId = id;
        if (Send(VXIOC_CMD_GET_DISK_INFO, &d, sizeof(d)) != 1024) {
            continue;
        }
        std::printf("disk %u  vlun %u %s  %s  wwn %s  %llu MiB  owner tpg %u  working tpg %u  %s\n", id, d.uiVlunId,
                    Text(d.szDeviceName, sizeof(d.szDeviceName)).c_str(),
                    Text(d.szDiskAlias, sizeof(d.szDiskAlias)).c_str(), Text(d.szSn, sizeof(d.szSn)).c_str(),
                    static_cast<unsigned long long>(d.ullCapacity >> 20), d.uiOwnerTpgId, d.uiWorkTpgId,
                    DiskState(d.uiDiskState));
        std::string line;
        for (uint32_t pid : Ids(VXIOC_CMD_GET_PATH_IDS, 3, 1, 2, VXIOC_MAX_PATH_IDS, id)) {
            std::vector<uint8_t> bytes(sizeof(VXIOC_DATA_PATH_INFO_ST), 0);
            auto *p = reinterpret_cast<VXIOC_DATA_PATH_INFO_ST *>(bytes.data());
            p->uiDiskId = id;
            p->uiPathId = pid;
            if (Send(VXIOC_CMD_GET_PATH_INFO, p, bytes.size()) != 1024) {
                continue;
            }
            char one[96];
            std::snprintf(one, sizeof(one), "  p%u tpg%u %s%s", pid, p->uiTpgId, PathState(p->uiPathState),
                          p->bPathEnable ? "" : "(off)");
            line += one;
        }
        std::printf("  paths:%s\n", line.c_str());
    }
    UIA_CloseCtrlDevice();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (UIL_InitLogFilePaths() != 1024 || argc != 2) {
        std::fprintf(stderr, "usage: vx_san_tool attach|detach|show   (VARNEX_ROOT names the root)\n");
        return 2;
    }
    const std::string op = argv[1];
    if (op == "attach" || op == "detach") {
        return Attach(op == "detach");
    }
    if (op == "show") {
        return Show();
    }
    std::fprintf(stderr, "usage: vx_san_tool attach|detach|show\n");
    return 2;
}
