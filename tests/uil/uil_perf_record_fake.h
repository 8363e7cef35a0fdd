// A fake driver for the performance record and the report: arrays with physical paths that carry
// live totals and a snapshot with its extremes, vluns whose member disks' logical paths do the
// same, and the performance-record settings. Tests change the counters between calls and steer
// the library's clocks and waits.
#pragma once

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../tarq/common/inc/vxioc_perf.h"
#include "uil_fake_topology.h"
#include "uil_path_perf.h"
#include "uil_perf_record.h"

namespace uiltest {

// Counters of one path as the driver keeps them: the live totals and the last snapshot.
struct RecCounters {
    // The two blocks are independent: changing one never updates the other, so a test sets
    // whichever its query will read.
    VXIOC_PERF_BLOCK_ST live{};
    VXIOC_PERF_BLOCK_ST snap{};
};

// `array` ties the path to an entry made with `AddArray`, from which the capability is taken.
// `ini` is copied byte for byte into the initiator name, so it must fit that field.
struct RecPhy {
    uint32_t id, array, tpg;
    std::string ini;
    uint32_t shared = 0;
    RecCounters c{};
};

// `disk` and `path` together form the key. The vlun is not stored here but worked out from the
// disk lists in `vluns_`.
struct RecPath {
    uint32_t disk, path, array, tpg;
    uint32_t shared = 0;
    RecCounters c{};
};

// Give each vlun at least one disk: the disk id list takes the first one with `at(0)`, which
// throws on an empty vector.
struct RecVlun {
    uint8_t type = 37;
    std::vector<uint32_t> disks;
};

// Snapshot totals of a block: reads, writes, bytes and response times.
inline VXIOC_PERF_BLOCK_ST Block(uint64_t reads, uint64_t writes, uint64_t bytesRead, uint64_t bytesWritten,
                                 uint64_t readMs, uint64_t writeMs, uint64_t statMs = 0)
{
    // Value initialisation zeroes all other counters and extremes, so only the seven arguments can
    // be non-zero.
    VXIOC_PERF_BLOCK_ST b{};
    b.ullNumOfReadsSuccess = reads;
    b.ullNumOfWritesSuccess = writes;
    b.ullBytesOfReadsSuccess = bytesRead;
    b.ullBytesOfWritesSuccess = bytesWritten;
    b.ullTotalResonseTimeOfReads = readMs;
    b.ullTotalResonseTimeOfWrites = writeMs;
    b.stExtremes.ullStatTime = statMs;
    return b;
}

// Requests go to `RecordAnswer` first, which serves the performance codes from the model below and
// passes the others to the inherited `Answer`. The model is read on each request, so changes made
// between calls or in `between_` show up in the next answer.
class PerfRecordEnv : public FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        // The base comes first, since the lines below take over its `recordSize_` and replace its
        // `driver_`.
        FakeTopologyEnv::SetUp();
        current_ = this;
        // The function is copied out before the member is overwritten. A lambda that called
        // `recordSize_` itself would call itself without end.
        const auto size = recordSize_;
        recordSize_ = [size](uint32_t code, const uint8_t *user) { return size(code, user); };
        driver_ = [this](uint32_t code, std::vector<uint8_t> &r) { return RecordAnswer(code, r); };
        UIL_SetPathPerfSleepHook([](uint32_t s) {
            current_->slept_.push_back(s);
            if (current_->between_) current_->between_();
        });
        // Both clocks stand still unless a test changes `wall_` or `steady_`, so elapsed time is
        // exactly what the test sets.
        UIL_SetPerfRecordTimeHooks([] { return current_->wall_; }, [] { return current_->steady_; });
    }
    void TearDown() override
    {
        // All hooks are removed before `current_` is cleared, because they use it without a null
        // check.
        UIL_SetPathPerfSleepHook(nullptr);
        UIL_SetPerfRecordTimeHooks(nullptr, nullptr);
        current_ = nullptr;
        FakeTopologyEnv::TearDown();
    }

    void AddArray(uint32_t id, uint32_t capability = 0)
    {
        // The array starts with an empty second member; its physical paths for the performance
        // queries live in `recPhy_` and are matched by array id.
        TopoArray a{id, {}};
        a.capability = capability;
        arrays_.push_back(a);
    }
    // Points into `recPhy_`, so a counter changed through it shows in the next answer. Adding
    // another path may invalidate the pointer.
    RecPhy *Phy(uint32_t id)
    {
        for (RecPhy &p : recPhy_)
            if (p.id == id) return &p;
        return nullptr;
    }
    RecPath *Path(uint32_t disk, uint32_t path)
    {
        for (RecPath &p : recPaths_)
            if (p.disk == disk && p.path == path) return &p;
        return nullptr;
    }
    std::string ReadFile(const std::string &literal) const
    {
        // A file that cannot be opened gives an empty string, the same as an empty file.
        std::ifstream in(Under(literal));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<RecPhy> recPhy_;
    std::vector<RecPath> recPaths_;
    std::map<uint32_t, RecVlun> vluns_;
    std::map<uint32_t, VXIOC_PERF_BLOCK_ST> diskSnap_;  // type 0 answers by disk
    std::set<uint32_t> failPhyPerf_;                    // physical path performance refused
    std::set<uint32_t> failDiskPerf_;                   // the disk query refused
    VXIOC_DATA_PERF_RECORD_ST record_{};
    // Returned together with `record_`, which is copied out even when this is set to a failure.
    int32_t recordAnswer_ = 1024;
    std::function<void()> between_;
    std::vector<uint32_t> slept_;
    int64_t wall_ = 1700000000;
    uint64_t steady_ = 1000;

 private:
    uint32_t VlunOf(uint32_t disk) const
    {
        for (const auto &[id, v] : vluns_)
            for (uint32_t d : v.disks)
                if (d == disk) return id;
        // Stands for a disk in no vlun. The disk info request turns it into a refusal, while the
        // performance queries pass it on as the vlun id.
        return 16384;
    }
    // What a snapshot query leaves of the extremes: the time of the last run only.
    static void ResetExtremes(VXIOC_PERF_EXTREMES_ST *e)
    {
        // The time is saved first because the next line wipes the whole block. With a time of 5000
        // and a maximum of 80, 5000 stays and the maximum becomes 0.
        const uint64_t t = e->ullStatTime;
        *e = {};
        e->ullStatTime = t;
    }
    static void Fill(VXIOC_PERF_BLOCK_ST *out, const RecCounters &c, bool snapshot)
    {
        *out = snapshot ? c.snap : c.live;
        // Each kind of answer lacks one part: a snapshot has no retry count and live totals have
        // no extremes. The change is made to the copy, so the stored counters keep both.
        if (snapshot) {
            out->ullRetrytimes = 0;
        } else {
            out->stExtremes = {};
        }
    }
    int32_t RecordAnswer(uint32_t code, std::vector<uint8_t> &r)
    {
        auto *w = reinterpret_cast<uint32_t *>(r.data());
        switch (code) {
            case VXIOC_CMD_GET_PERF_RECORD:
                std::memcpy(r.data(), &record_, sizeof(record_));
                return recordAnswer_;
            case VXIOC_CMD_GET_PHYPATH_IDS: {
                uint32_t n = 0;
                // This list has its ids from word 4 on, one word later than the logical path list,
                // though both keep the count in word 2.
                for (const RecPhy &p : recPhy_)
                    if (p.array == w[0]) w[4 + n++] = p.id;
                w[2] = n;
                return 1024;
            }
            case VXIOC_CMD_GET_PHYPATH_PERF: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_PHYPATH_PERF_ST *>(r.data());
                RecPhy *p = Phy(rec.uiPhyPathId);
                if (p == nullptr || failPhyPerf_.count(p->id) != 0) return 1030;
                rec.uiArrayId = p->array;
                rec.uiTpgId = p->tpg;
                // For an array not in the topology the field keeps what the request brought.
                if (TopoArray *a = FindArray(p->array)) rec.uiCapability = a->capability;
                std::memcpy(rec.szVenDriverName, "kq-default", 11);
                std::memcpy(rec.szInitiatorWWN, p->ini.data(), p->ini.size());
                Fill(&rec.stPerf, p->c, rec.ucQueryType == 1);
                if (rec.ucQueryType != 1) rec.uiSharedCard = p->shared;
                // Must follow `Fill`, which has already copied the extremes out. The next snapshot
                // query then finds only the time, as if the extremes were handed over once; the
                // totals stay.
                if (rec.ucQueryType == 1) ResetExtremes(&p->c.snap.stExtremes);
                return 1024;
            }
            case VXIOC_CMD_GET_PATH_IDS: {
                uint32_t n = 0;
                for (const RecPath &p : recPaths_)
                    if (p.disk == w[0]) w[3 + n++] = p.path;
                w[2] = n;
                return 1024;
            }
            case VXIOC_CMD_GET_PATH_PERF: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_PATH_PERF_ST *>(r.data());
                // Handled before the path lookup, because a disk query is answered by disk id
                // alone and needs no entry in `recPaths_`.
                if (rec.uiQueryType == VXIOC_PERF_QUERY_DISK) {
                    if (failDiskPerf_.count(rec.uiDiskId) != 0) return 1030;
                    rec.uiVlunId = VlunOf(rec.uiDiskId);
                    rec.uiCapability = 1;
                    auto it = diskSnap_.find(rec.uiDiskId);
                    // A disk without a stored snapshot is still a success, with the performance
                    // block left as it was sent.
                    if (it != diskSnap_.end()) {
                        rec.stPerf = it->second;
                        // Works on the stored block after the copy, so a second query of the same
                        // disk gets the totals and time but no extremes.
                        ResetExtremes(&it->second.stExtremes);
                    }
                    // Counts answered queries only, as a refused disk has returned above.
                    ++diskQueries_[rec.uiDiskId];
                    return 1024;
                }
                RecPath *p = Path(rec.uiDiskId, rec.uiPathId);
                if (p == nullptr) return 1030;
                rec.uiVlunId = VlunOf(p->disk);
                rec.uiArrayId = p->array;
                rec.uiTpgId = p->tpg;
                std::memcpy(rec.szVenDriverName, "kq-default", 11);
                std::memcpy(rec.aucArraySn, "2102354VXS10N7000001", 20);
                // Every type but the plain one reads the snapshot. The stored extremes are not
                // reset here, so repeated queries of a logical path give the same figures.
                Fill(&rec.stPerf, p->c, rec.uiQueryType != VXIOC_PERF_QUERY_PLAIN);
                if (rec.uiQueryType == VXIOC_PERF_QUERY_PLAIN) rec.uiSharedCard = p->shared;
                return 1024;
            }
            case VXIOC_CMD_GET_VLUN_INFO: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(r.data());
                auto it = vluns_.find(rec.uiVlunId);
                if (it == vluns_.end()) return 1039;
                rec.ucVlunType = it->second.type;
                rec.uiDiskCount = static_cast<uint32_t>(it->second.disks.size());
                for (size_t i = 0; i < it->second.disks.size() && i < 2; ++i) rec.auiDiskId[i] = it->second.disks[i];
                return 1024;
            }
            case VXIOC_CMD_GET_DISK_IDS: {
                uint32_t n = 0;
                // One id per vlun, its first disk, in ascending order of vlun id. Ids start at
                // word 5 and the count is in word 4.
                for (const auto &[id, v] : vluns_) w[5 + n++] = v.disks.at(0);
                w[4] = n;
                return 1024;
            }
            case VXIOC_CMD_GET_DISK_INFO: {
                auto &rec = *reinterpret_cast<VXIOC_DATA_DISK_INFO_ST *>(r.data());
                rec.uiVlunId = VlunOf(rec.uiDiskId);
                // Success depends on membership alone: a disk is known once some vlun lists it,
                // and nothing but the vlun id is filled in.
                return rec.uiVlunId == 16384 ? 1030 : 1024;
            }
            default: return Answer(code, r);
        }
    }

 protected:
    // Disk queries answered, by disk id. A disk that was never asked for has no entry, and reading
    // it with `[]` gives 0.
    std::map<uint32_t, uint32_t> diskQueries_;

 private:
    static inline PerfRecordEnv *current_ = nullptr;
};

}  // namespace uiltest
