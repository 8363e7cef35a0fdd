// A fake control device that answers the topology requests of the driver from a small model:
// arrays with their disks, TPGs, physical paths and the logical paths of disks over them. Id lists
// come back in the model's order (not sorted) and are enlarged by their capacity word as the
// driver's size routines do; a request of a set of failing ids or codes is refused.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../tarq/common/inc/vxioc_topology.h"
#include "uil_fake_driver.h"

namespace uiltest {

// Ties disks to an array by id only. Logical paths live in a separate list, so a test that adds a
// disk here and a path for it must keep the two in step itself.
struct TopoArray {
    uint32_t id;
    std::vector<uint32_t> disks;
    std::string sn = "2102354VXS10N7000001";
    std::string name = "array";
    std::string driverName = "kq-default";
    uint8_t major = 2, minor = 19;
    uint32_t capability = 0;  // the array's flags as its path records carry them
};

// What the disk record says of a disk; a disk without an entry answers "wwn<id>" and its array's SN.
struct TopoDisk {
    // An entry replaces the default answer as a whole. With only wwnChanged set, both strings stay
    // empty, nothing is copied for them, and those record fields keep what the request held.
    std::string wwn;
    std::string arraySn;
    uint8_t wwnChanged = 0;
};

// Keyed by the pair of array and id, so two arrays may both have a TPG 1.
struct TopoTpg {
    uint32_t array, id;
    uint32_t enable = 1;
    uint8_t remote = 0;
    std::string name = {};  // at most 16 characters
};

// Refers to its array by id. If that array is not in the model the record is still answered, but
// without array name and capability.
struct TopoPhyPath {
    uint32_t id, array, tpg;
    // Reported as set, not counted from the logical paths: a physical path with two of them still
    // says 4 unless the test changes this.
    uint32_t lunNum = 4;
    uint32_t status = 1;  // 1 active, else failed
    uint32_t ioState = 19;
    uint32_t busy = 0;    // the driver's own busy count
    uint32_t shared = 0;
    uint8_t enable = 1;
    uint32_t portType = 0;  // 3 iSCSI, 6 RoCE
};

// One disk seen over one physical path. The pair is the key of the path record, and both id lists,
// disks of a physical path and paths of a disk, are built from these entries.
struct TopoPath {
    uint32_t disk, phyPath;
    uint32_t state = 11;  // active
    uint32_t ioState = 19;
    uint8_t enable = 1;
    uint32_t specialLun = 0;
    uint32_t lunState = 0;  // 12: the LUN answered with a fault
};

class FakeTopologyEnv : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        // The base goes first because it installs the device and opens it. The two hooks are set
        // afterwards, so a test that wants its own driver_ must assign it after this SetUp, or it
        // is overwritten.
        FakeDriverEnv::SetUp();
        recordSize_ = [](uint32_t code, const uint8_t *user) { return SizeOf(code, user); };
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return Answer(code, r); };
    }

    // The bytes an id list is copied in and back with: header and capacity.
    static uint32_t SizeOf(uint32_t code, const uint8_t *user)
    {
        // The capacity word sits at a different index in each request, and the constant added is
        // the number of header words before the ids. An array id list with capacity 8 is (8 + 3) *
        // 4 = 44 bytes.
        const auto *w = reinterpret_cast<const uint32_t *>(user);
        switch (code) {
            case VXIOC_CMD_GET_ARRAY_IDS: return (w[0] + 3) * 4;
            case VXIOC_CMD_GET_DISK_IDS:
            case VXIOC_CMD_GET_PHYPATH_DISK_IDS: return (w[2] + 5) * 4;
            case VXIOC_CMD_GET_PHYPATH_IDS: return (w[1] + 4) * 4;
            case VXIOC_CMD_GET_PATH_IDS: return (w[1] + 3) * 4;
            case VXIOC_CMD_GET_TPG_IDS: return (w[1] + 3) * 4;
            case VXIOC_CMD_GET_TPG_INFO: return (w[2] + 6) * 4;
            default: return UIA_IOCTL_RECORD_SIZE(code);
        }
    }

    int32_t Answer(uint32_t code, std::vector<uint8_t> &r)
    {
        // Checked before everything else, so a code listed here is refused even where the model or
        // pathIdsAnswer_ would have answered otherwise.
        if (failCodes_.count(code) != 0) return 1031;
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        // Writes the count, then the ids from the given word on, in the order passed. The record
        // was sized from the request's capacity word, so the model must hold no more ids than the
        // caller made room for.
        const auto list = [&](uint32_t countWord, uint32_t first, const std::vector<uint32_t> &ids) {
            w[countWord] = static_cast<uint32_t>(ids.size());
            for (size_t i = 0; i < ids.size(); ++i) w[first + i] = ids[i];
            return 1024;
        };
        switch (code) {
            case VXIOC_CMD_GET_ARRAY_IDS: {
                std::vector<uint32_t> ids;
                for (const TopoArray &a : arrays_) ids.push_back(a.id);
                return list(2, 3, ids);
            }
            case VXIOC_CMD_GET_ARRAY_INFO: return ArrayInfo(r);
            // An array that is not in the model gives an empty list with 1024, not an error; the
            // array record request is the one that answers 1030 for it.
            case VXIOC_CMD_GET_DISK_IDS: {
                const TopoArray *a = FindArray(w[0]);
                return list(4, 5, a != nullptr ? a->disks : std::vector<uint32_t>{});
            }
            // Same layout as the disk list of an array, but the selector is the physical path id
            // in word 1 instead of the array id in word 0.
            case VXIOC_CMD_GET_PHYPATH_DISK_IDS: {
                std::vector<uint32_t> ids;
                for (const TopoPath &p : paths_)
                    if (p.phyPath == w[1]) ids.push_back(p.disk);
                return list(4, 5, ids);
            }
            case VXIOC_CMD_GET_PATH_INFO: return PathInfo(r);
            case VXIOC_CMD_GET_PATH_IDS: {
                // Returned as it is, before the record is touched, so a test can choose the exact
                // result the library sees.
                if (pathIdsAnswer_ != 0) return pathIdsAnswer_;
                std::vector<uint32_t> ids;
                for (const TopoPath &p : paths_)
                    if (p.disk == w[0]) ids.push_back(p.phyPath);
                return list(2, 3, ids);
            }
            case VXIOC_CMD_GET_DISK_INFO: return DiskInfo(r);
            case VXIOC_CMD_GET_PATH_SPEC:
                std::memcpy(r.data(), &spec_, sizeof(spec_));
                return 1024;
            case VXIOC_CMD_GET_PHYPATH_IDS: {
                if (failPhyPathIdArrays_.count(w[0]) != 0) return 1031;
                std::vector<uint32_t> ids;
                for (const TopoPhyPath &p : phy_)
                    if (p.array == w[0]) ids.push_back(p.id);
                // The ids begin at word 4 although the count is in word 2; word 3 keeps what the
                // request held.
                return list(2, 4, ids);
            }
            case VXIOC_CMD_GET_PHYPATH_INFO: return PhyPathInfo(r);
            case VXIOC_CMD_GET_TPG_IDS: {
                std::vector<uint32_t> ids;
                for (const TopoTpg &t : tpgs_)
                    if (t.array == w[0]) ids.push_back(t.id);
                return list(2, 3, ids);
            }
            case VXIOC_CMD_GET_TPG_INFO: {
                TopoTpg *t = FindTpg(w[0], w[1]);
                // An unknown TPG is refused with 1026 here, whereas the name request below accepts
                // it.
                if (t == nullptr) return 1026;
                std::vector<uint32_t> ids;
                for (const TopoPhyPath &p : phy_)
                    if (p.array == w[0] && p.tpg == w[1]) ids.push_back(p.id);
                auto &rec = *reinterpret_cast<VXIOC_DATA_TPG_INFO_ST *>(r.data());
                rec.unOut.stInfo.uiEnable = t->enable;
                rec.unOut.stInfo.bIsRemote = t->remote;
                return list(4, 6, ids);
            }
            case VXIOC_CMD_GET_TPG_NAME: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_TPG_INFO_ST *>(r.data());
                TopoTpg *t = FindTpg(rec.uiArrayId, rec.uiTpgId);
                // Only an id of 32 or more or an unknown array is refused. TPG 5 missing from a
                // known array succeeds with an empty name.
                if (rec.uiTpgId >= 32 || FindArray(rec.uiArrayId) == nullptr) return 1030;
                // Cleared first, so nothing the caller left in the field shows behind a shorter
                // name or in place of a missing one.
                std::memset(rec.unOut.szName, 0, sizeof(rec.unOut.szName));
                if (t != nullptr) std::memcpy(rec.unOut.szName, t->name.data(), t->name.size());
                return 1024;
            }
            // Any other request is accepted with its record unchanged; a test checks what was sent
            // through sent_.
            default: return 1024;
        }
    }

    // Returns the first match. The pointer goes into arrays_, so it must not be kept across a
    // change of that vector.
    TopoArray *FindArray(uint32_t id)
    {
        for (TopoArray &a : arrays_)
            if (a.id == id) return &a;
        return nullptr;
    }
    TopoTpg *FindTpg(uint32_t array, uint32_t id)
    {
        for (TopoTpg &t : tpgs_)
            if (t.array == array && t.id == id) return &t;
        return nullptr;
    }

    // The order of the entries in these four vectors is the order of the ids in the lists answered
    // from them.
    std::vector<TopoArray> arrays_;
    std::vector<TopoTpg> tpgs_;
    std::vector<TopoPhyPath> phy_;
    std::vector<TopoPath> paths_;
    // The record sets (this one, failPathDisks_ and failDisks_) refuse with 1030, while failCodes_
    // and failPhyPathIdArrays_ refuse with 1031. The id lists still name a refused item, which
    // lets a test fail the step after the listing.
    std::set<uint32_t> failPhyPaths_;  // physical path records refused
    std::set<uint32_t> failPathDisks_; // logical path records of these disks refused
    std::set<uint32_t> failCodes_;     // requests refused whatever they carry
    std::set<uint32_t> failDisks_;     // disk records refused
    std::set<uint32_t> failPhyPathIdArrays_; // physical path id lists of these arrays refused
    // Keyed by disk id. An entry alone does not make a disk exist: it must also be in some array's
    // disks.
    std::map<uint32_t, TopoDisk> diskInfo_;
    VXIOC_DATA_PATH_SPEC_ST spec_{};   // the over-limit record
    int32_t pathIdsAnswer_ = 0;        // when set, every path id list of a disk is refused with it

 private:
    int32_t ArrayInfo(std::vector<uint8_t> &r)
    {
        auto &rec = *reinterpret_cast<VXIOC_DATA_ARRAY_INFO_ST *>(r.data());
        const TopoArray *a = FindArray(rec.uiArrayId);
        if (a == nullptr) return 1030;
        std::memcpy(rec.szArrayName, a->name.data(), std::min(a->name.size(), sizeof(rec.szArrayName)));
        // Padded with blanks to the full 8 characters, and the product below to 16; no terminating
        // zero is copied.
        std::memcpy(rec.szVendorId, "VARNEX  ", 8);
        std::memcpy(rec.szProductId, "VX5600          ", 16);
        std::memcpy(rec.szRevisionId, "1000", 4);
        std::memcpy(rec.szArraySn, a->sn.data(), std::min(a->sn.size(), sizeof(rec.szArraySn)));
        std::memcpy(rec.szVendorDriverName, a->driverName.data(), a->driverName.size());
        rec.uiIoRetryTimes = 10;
        rec.ucIntfVersionMajor = a->major;
        rec.ucIntfVersionMinor = a->minor;
        rec.uiCapability = a->capability;
        return 1024;
    }
    const TopoPhyPath *FindPhyPath(uint32_t id) const
    {
        for (const TopoPhyPath &p : phy_)
            if (p.id == id) return &p;
        return nullptr;
    }
    // Port names of a physical path: "ini<id>" and "tgt<id>".
    static void Ports(uint32_t id, char *ini, char *tgt)
    {
        // The names depend on the id alone, so physical path 7 is "ini7" and "tgt7" in its own
        // record and in each logical path record over it. Only the characters are copied, without
        // a terminating zero.
        const std::string i = "ini" + std::to_string(id), t = "tgt" + std::to_string(id);
        std::memcpy(ini, i.data(), i.size());
        std::memcpy(tgt, t.data(), t.size());
    }
    int32_t DiskInfo(std::vector<uint8_t> &r)
    {
        auto &rec = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
        if (failDisks_.count(rec.uiDiskId) != 0) return 1030;
        for (const TopoArray &a : arrays_) {
            // The first array that lists the disk owns it, and the record's array id and default
            // SN come from there.
            if (std::find(a.disks.begin(), a.disks.end(), rec.uiDiskId) == a.disks.end()) continue;
            TopoDisk d{"wwn" + std::to_string(rec.uiDiskId), a.sn};
            if (auto it = diskInfo_.find(rec.uiDiskId); it != diskInfo_.end()) d = it->second;
            rec.uiArrayId = a.id;
            std::memcpy(rec.szSn, d.wwn.data(), std::min(d.wwn.size(), sizeof(rec.szSn)));
            std::memcpy(rec.szArraySn, d.arraySn.data(), std::min(d.arraySn.size(), sizeof(rec.szArraySn)));
            rec.bWwnChanged = d.wwnChanged;
            return 1024;
        }
        return 1030;
    }
    int32_t PathInfo(std::vector<uint8_t> &r)
    {
        auto &rec = *reinterpret_cast<VXIOC_DATA_PATH_INFO_ST *>(r.data());
        // Refuses by disk, so all paths of that disk fail while other disks over the same physical
        // path still answer.
        if (failPathDisks_.count(rec.uiDiskId) != 0) return 1030;
        for (const TopoPath &p : paths_) {
            if (p.disk != rec.uiDiskId || p.phyPath != rec.uiPathId) continue;
            // Array, TPG, shared flag and port names come from the physical path. Without a
            // matching entry those fields stay as the request had them and the path's own states
            // are still answered.
            if (const TopoPhyPath *phy = FindPhyPath(p.phyPath); phy != nullptr) {
                rec.uiArrayId = phy->array;
                rec.uiTpgId = phy->tpg;
                rec.uiSharedCardFlag = phy->shared;
                if (const TopoArray *a = FindArray(phy->array); a != nullptr) {
                    rec.uiCapability = a->capability;
                    std::memcpy(rec.szArrayName, a->name.data(), std::min(a->name.size(), sizeof(rec.szArrayName)));
                }
                Ports(p.phyPath, rec.szInitiatorWWN, rec.szTargetWWN);
            }
            rec.uiLunState = p.lunState;
            rec.uiPathState = p.state;
            rec.uiIoState = p.ioState;
            rec.bPathEnable = p.enable;
            // Fixed at 1: TopoPhyPath::enable shows only in the physical path record.
            rec.bPhyPathEnable = 1;
            rec.uiSpecialLun = p.specialLun;
            return 1024;
        }
        return 1030;
    }
    int32_t PhyPathInfo(std::vector<uint8_t> &r)
    {
        auto &rec = *reinterpret_cast<VXIOC_DATA_PHYPATH_INFO_ST *>(r.data());
        if (failPhyPaths_.count(rec.uiPhyPathId) != 0) return 1030;
        for (const TopoPhyPath &p : phy_) {
            if (p.id != rec.uiPhyPathId) continue;
            rec.uiArrayId = p.array;
            rec.uiTpgId = p.tpg;
            rec.uiState = p.status;
            Ports(p.id, rec.szInitiatorWWN, rec.szTargetWWN);
            if (const TopoArray *a = FindArray(p.array); a != nullptr) {
                rec.uiCapability = a->capability;
                std::memcpy(rec.szArrayName, a->name.data(), std::min(a->name.size(), sizeof(rec.szArrayName)));
            }
            rec.uiIoState = p.ioState;
            // Taken from the model as set, not worked out from the states of the logical paths.
            rec.uiBusyPathNum = p.busy;
            rec.uiLunNum = p.lunNum;
            rec.uiSharedCardFlag = p.shared;
            rec.bPhyPathEnable = p.enable;
            rec.uiPortType = p.portType;
            return 1024;
        }
        return 1030;
    }
};

}  // namespace uiltest
