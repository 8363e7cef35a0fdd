// A fake control device for the statistics queries: vluns with their member disks, logical paths
// with live counters, latency and I/O counts, and physical paths. Tests change the model between
// the two samples of a measurement through the library's sleep hook.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../tarq/common/inc/vxioc_perf.h"
#include "../../tarq/common/inc/vxioc_topology.h"
#include "uil_fake_driver.h"
#include "uil_path_perf.h"

namespace uiltest {

// The vlun answer reports the full number of `disks` but carries only the first two ids.
struct PerfVlun {
    uint8_t type = 37;
    std::vector<uint32_t> disks;
};

// The counters are running totals that `PathPerf` hands out as they stand. A measurement sees a
// difference only if the test raises them between its two samples.
struct PerfPath {
    uint32_t disk, path, tpg = 0;
    uint32_t shared = 0;
    uint64_t reads = 0, writes = 0, bytesRead = 0, bytesWritten = 0, readMs = 0, writeMs = 0;
    // I/O counts (type 1) and latency figures (type 0) of the reliability request.
    uint64_t errorIo = 0, queued = 0, latest = 0, maxLatency = 0, latencySum = 0, latencyCount = 0;
};

// `retries` and `shared` are given out by the query types other than 1; type 1 returns a fixed
// minimum instead.
struct PerfPhyPath {
    uint32_t id, array, tpg;
    uint32_t shared = 0;
    uint64_t reads = 0, retries = 0;
    size_t targetNameLen = 241;  // bytes of the target port name the driver fills
};

// A test fills the model, calls the library, and every request lands in `Answer`, which reads the
// model at that moment. Changing the model in `between_` therefore changes the second sample and
// not the first.
class PerfFakeEnv : public FakeDriverEnv {
 protected:
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        // The sleep hook captures nothing and reaches the fixture through this pointer, so it has
        // to be set before the library can call the hook.
        current_ = this;
        // No time passes: the requested seconds are noted and the test's change runs at once. If
        // `between_` adds 100 reads and the call asked for 2 seconds, the samples differ by 100
        // and `slept_` holds 2.
        UIL_SetPathPerfSleepHook([](uint32_t seconds) {
            current_->slept_.push_back(seconds);
            if (current_->between_) current_->between_();
        });
        recordSize_ = [](uint32_t code, const uint8_t *user) {
            // The path id list has no fixed size: word 1 is the room for ids, after a header of
            // three words. Room for 4 ids makes (4 + 3) * 4 = 28 bytes.
            const auto *w = reinterpret_cast<const uint32_t *>(user);
            return code == VXIOC_CMD_GET_PATH_IDS ? (w[1] + 3) * 4 : UIA_IOCTL_RECORD_SIZE(code);
        };
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return Answer(code, r); };
    }
    void TearDown() override
    {
        // The hook goes first because it uses `current_` without a null check.
        UIL_SetPathPerfSleepHook(nullptr);
        current_ = nullptr;
        FakeDriverEnv::TearDown();
    }

    // The pointer leads into `paths_`, so adding a path may invalidate it. Look the path up again
    // after changing the vector.
    PerfPath *Find(uint32_t disk, uint32_t path)
    {
        for (PerfPath &p : paths_)
            if (p.disk == disk && p.path == path) return &p;
        return nullptr;
    }
    // Takes the lowest vlun id that lists the disk, since the map is ordered. The result 0 stands
    // for no vlun, so give the vluns of the model other ids.
    uint32_t VlunOf(uint32_t disk) const
    {
        for (const auto &[id, v] : vluns_)
            if (std::find(v.disks.begin(), v.disks.end(), disk) != v.disks.end()) return id;
        return 0;
    }

    std::map<uint32_t, PerfVlun> vluns_;
    std::vector<PerfPath> paths_;
    std::vector<PerfPhyPath> phy_;
    std::set<uint32_t> failIdDisks_;                   // path id lists refused
    // A reliability request for a whole disk is looked up here as (disk, 0).
    std::set<std::pair<uint32_t, uint32_t>> failPaths_; // (disk, path) performance refused
    std::set<uint32_t> failDiskInfo_;
    std::function<void()> between_;                    // runs in place of the measurement's wait
    std::vector<uint32_t> slept_;

 private:
    int32_t Answer(uint32_t code, std::vector<uint8_t> &r)
    {
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        switch (code) {
            case VXIOC_CMD_GET_VLUN_INFO: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
                auto it = vluns_.find(rec.uiVlunId);
                if (it == vluns_.end()) return 1039;
                rec.ucVlunType = it->second.type;
                // The count is not cut to match the ids: a vlun with three disks reports 3 and
                // fills two entries.
                rec.uiDiskCount = static_cast<uint32_t>(it->second.disks.size());
                for (size_t i = 0; i < it->second.disks.size() && i < 2; ++i) rec.auiDiskId[i] = it->second.disks[i];
                return 1024;
            }
            case VXIOC_CMD_GET_PATH_IDS: {
                if (failIdDisks_.count(w[0]) != 0) return 1030;
                uint32_t n = 0;
                // Ids start at word 3, behind the header, in the order of `paths_`; word 2 gets
                // their number. A disk without paths is a success with a count of 0.
                for (const PerfPath &p : paths_)
                    if (p.disk == w[0]) w[3 + n++] = p.path;
                w[2] = n;
                return 1024;
            }
            case VXIOC_CMD_GET_DISK_INFO: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
                if (failDiskInfo_.count(rec.uiDiskId) != 0) return 1030;
                const std::string alias = "disk" + std::to_string(rec.uiDiskId);
                // The extra byte copies the terminator along with the alias.
                std::memcpy(rec.szDiskAlias, alias.c_str(), alias.size() + 1);
                return 1024;
            }
            case VXIOC_CMD_GET_PATH_INFO: return 1030;  // disk records come without their paths
            case VXIOC_CMD_GET_PATH_PERF: return PathPerf(*reinterpret_cast<VXIOC_DATA_PATH_PERF_ST *>(r.data()));
            case VXIOC_CMD_GET_PHYPATH_PERF:
                return PhyPathPerf(*reinterpret_cast<VXIOC_DATA_PHYPATH_PERF_ST *>(r.data()));
            case VXIOC_CMD_GET_IO_RELIABILITY:
                return Reliability(*reinterpret_cast<VXIOC_DATA_IO_RELIABILITY_ST *>(r.data()));
            default: return 1028;
        }
    }
    int32_t PathPerf(VXIOC_DATA_PATH_PERF_ST &rec)
    {
        PerfPath *p = Find(rec.uiDiskId, rec.uiPathId);
        // An unknown path and a path set to fail give the same answer, and the record is left
        // unfilled in both cases.
        if (p == nullptr || failPaths_.count({rec.uiDiskId, rec.uiPathId}) != 0) return 1030;
        rec.uiVlunId = VlunOf(p->disk);
        rec.uiArrayId = 4;
        rec.uiTpgId = p->tpg;
        std::memcpy(rec.szVenDriverName, "kq-default", 11);
        rec.uiCapability = 0x1000000;
        std::memcpy(rec.aucArraySn, "2102354VXS10N7000001", 20);  // all 20 bytes, no terminator
        rec.stPerf.ullNumOfReadsSuccess = p->reads;
        rec.stPerf.ullNumOfWritesSuccess = p->writes;
        rec.stPerf.ullBytesOfReadsSuccess = p->bytesRead;
        rec.stPerf.ullBytesOfWritesSuccess = p->bytesWritten;
        rec.stPerf.ullTotalResonseTimeOfReads = p->readMs;
        rec.stPerf.ullTotalResonseTimeOfWrites = p->writeMs;
        // Each query type fills something the other does not: the shared card for the plain one, a
        // fixed maximum of 77 for the rest. A test can tell from the result which query was made.
        if (rec.uiQueryType == VXIOC_PERF_QUERY_PLAIN) {
            rec.uiSharedCard = p->shared;
        } else {
            rec.stPerf.stExtremes.ullMaxIops = 77;
        }
        return 1024;
    }
    int32_t PhyPathPerf(VXIOC_DATA_PHYPATH_PERF_ST &rec)
    {
        for (const PerfPhyPath &p : phy_) {
            if (p.id != rec.uiPhyPathId) continue;
            rec.uiArrayId = p.array;
            rec.uiTpgId = p.tpg;
            // The names are filled to the last byte with no terminator, so code that reads them
            // must stop at the field size.
            std::memset(rec.szVenDriverName, 'v', sizeof(rec.szVenDriverName));
            std::memset(rec.szInitiatorWWN, 'i', sizeof(rec.szInitiatorWWN));
            std::memset(rec.szTargetWWN, 't', p.targetNameLen);
            rec.stPerf.ullNumOfReadsSuccess = p.reads;
            if (rec.ucQueryType == 1) {
                rec.stPerf.stExtremes.ullMinIops = 3;
            } else {
                rec.stPerf.ullRetrytimes = p.retries;
                rec.uiSharedCard = p.shared;
            }
            return 1024;
        }
        return 1030;
    }
    int32_t Reliability(VXIOC_DATA_IO_RELIABILITY_ST &rec)
    {
        std::vector<const PerfPath *> on;
        // Scope 1 selects the single path named in the record; with another scope all paths of the
        // disk take part.
        for (const PerfPath &p : paths_)
            if (p.disk == rec.uiDiskId && (rec.ucScope != 1 || p.path == rec.uiPathId)) on.push_back(&p);
        if (on.empty() || failPaths_.count({rec.uiDiskId, rec.ucScope == 1 ? rec.uiPathId : 0u}) != 0) return 1030;
        // Figures are added to what the record already holds, so the request must arrive with them
        // at zero. For kind 0, two paths with maxima 5 and 9 and sums 10 and 30 give a maximum of
        // 9 and a sum of 40, while the latest latency is that of the last path in `paths_`.
        for (const PerfPath *p : on) {
            if (rec.uiKind == 1) {
                rec.ullFailedIo += p->errorIo;
                rec.ullSDInFlight += p->queued;
            } else if (rec.uiKind == 0) {
                rec.ullLastLatency = p->latest;
                rec.ullMaxLatency = std::max(rec.ullMaxLatency, p->maxLatency);
                rec.ullLatencySum += p->latencySum;
                rec.ullLatencyCount += p->latencyCount;
            }
        }
        return 1024;
    }
    // Static because the hook has no other way to the object; it is valid only between `SetUp` and
    // `TearDown`.
    static inline PerfFakeEnv *current_ = nullptr;
};

}  // namespace uiltest
