// The working build's disks, read with the path manager's own queries, grouped by vlun.
#include "upgrade_vlun_paths.h"

#include <cstring>
#include <map>

#include "util_uia_ioctl.h"
#include "vxioc_topology.h"

namespace upgradepaths {
namespace {

constexpr int kOk = 1024;
// The disk id list: five header words (array selector, physical path, capacity, reserved,
// count), then the ids.
constexpr size_t kIdsHeader = 5;

std::string Text(const char *p, size_t n)
{
    return std::string(p, strnlen(p, n));
}

bool DiskIds(std::vector<uint32_t> *ids)
{
    std::vector<uint32_t> rec(kIdsHeader + VXIOC_MAX_DISK_IDS, 0);
    rec[0] = VXIOC_ALL_ARRAYS;
    rec[2] = VXIOC_MAX_DISK_IDS;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_DISK_IDS, rec.data(), static_cast<int32_t>(rec.size() * sizeof(uint32_t))) !=
        kOk) {
        return false;
    }
    const uint32_t count = rec[4] < VXIOC_MAX_DISK_IDS ? rec[4] : VXIOC_MAX_DISK_IDS;
    ids->assign(rec.begin() + kIdsHeader, rec.begin() + kIdsHeader + count);
    return true;
}

}  // namespace

bool WithoutWorkingPath(std::vector<Vlun> *out, std::string *why)
{
    out->clear();
    std::vector<uint32_t> ids;
    if (!DiskIds(&ids)) {
        *why = "the driver does not list its disks";
        return false;
    }
    // A vlun works while any of its disks (two for a mirrored pair) has a usable path.
    std::map<uint32_t, std::pair<Vlun, bool>> vluns;
    for (const uint32_t id : ids) {
        VXIOC_DATA_DISK_INFO_ST d;
        std::memset(&d, 0, sizeof(d));
        d.uiDiskId = id;
        if (INTF_UIA_Ioctl(VXIOC_CMD_GET_DISK_INFO, &d, sizeof(d)) != kOk) {
            continue;  // removed since the list was read
        }
        if (d.uiVlunId == VXIOC_NO_VLUN_ID) {
            continue;
        }
        auto &entry = vluns[d.uiVlunId];
        if (entry.first.name.empty()) {
            entry.first = {d.uiVlunId, Text(d.szDeviceName, sizeof(d.szDeviceName)), Text(d.szSn, sizeof(d.szSn))};
        }
        entry.second = entry.second || (d.uiUsablePathCount != 0 && d.bWwnChanged == 0);
    }
    for (const auto &[id, entry] : vluns) {
        if (!entry.second) {
            out->push_back(entry.first);
        }
    }
    return true;
}

std::string Describe(const std::vector<Vlun> &vluns)
{
    std::string text;
    for (const Vlun &v : vluns) {
        if (!text.empty()) {
            text += ", ";
        }
        const std::string id = "vlun " + std::to_string(v.id) + (v.wwn.empty() ? "" : ", wwn " + v.wwn);
        text += v.name.empty() ? id : v.name + " (" + id + ")";
    }
    return text;
}

}  // namespace upgradepaths
