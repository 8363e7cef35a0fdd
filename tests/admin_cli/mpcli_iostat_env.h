// Test environment of "show iostat": the fake driver of the command line, a sampler that hands
// out prepared performance lists and counts its calls, a clock that the sampler moves one second
// per sample, and free space the test sets.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../tarq/common/inc/vxioc_topology.h"
#include "mpcli_iostat.h"
#include "mpcli_iostat_hooks.h"
#include "mpcli_iostat_run.h"
#include "mpcli_shell.h"
#include "mpcli_test_env.h"
#include "uil_fake_topology.h"
#include "uil_path_perf.h"

namespace mpclitest {

// The nine interval figures of a path that the screen and the report show.
struct Rates {
    uint64_t readIops = 0, writeIops = 0, readKB = 0, writeKB = 0, readRt = 0, writeRt = 0, totalRt = 0;
};

struct VlunPath {
    uint32_t vlun, disk, array, tpg, path;
    Rates rates;
    uint32_t type = 37;
    uint32_t flags = 0;
    uint32_t shared = 0;
    const char *sn = "SN";
};

struct PhyPath {
    uint32_t array, tpg, path;
    Rates rates;
    uint32_t shared = 0;
};

inline void SetRates(UIL_IO_PERF_T &p, const Rates &r)
{
    p.ullReadIops = r.readIops;
    p.ullWriteIops = r.writeIops;
    p.ullReadKBps = r.readKB;
    p.ullWriteKBps = r.writeKB;
    p.ullReadResponseTime = r.readRt;
    p.ullWriteResponseTime = r.writeRt;
    p.ullTotalResponseTime = r.totalRt;
}

// Nodes allocated as the library allocates them, so its release routines free them.
inline void Append(UIL_LIST_HEAD_T *head, const VlunPath &v)
{
    auto *n = static_cast<UIL_PATH_PERF_INFO_T *>(calloc(1, sizeof(UIL_PATH_PERF_INFO_T)));
    n->uiVlunId = v.vlun;
    n->uiDiskId = v.disk;
    n->uiArrayId = v.array;
    n->uiTpgId = v.tpg;
    n->uiPathId = v.path;
    n->uiVlunType = v.type;
    n->uiCapability = v.flags;
    n->uiSharedCard = v.shared;
    strncpy(n->aucArraySn, v.sn, sizeof(n->aucArraySn) - 1);
    SetRates(n->stPerf, v.rates);
    UIL_ListAddTail(&n->stList, head);
}

inline void Append(UIL_LIST_HEAD_T *head, const PhyPath &p)
{
    auto *n = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(calloc(1, sizeof(UIL_PHY_PATH_PERF_INFO_T)));
    n->uiArrayId = p.array;
    n->uiTpgId = p.tpg;
    n->uiPhyPathId = p.path;
    n->uiSharedCard = p.shared;
    SetRates(n->stPerf, p.rates);
    UIL_ListAddTail(&n->stList, head);
}

struct SampleCall {
    std::vector<uint32_t> ids;
    uint32_t seconds, kind;
};

class IostatEnv : public uiltest::FakeTopologyEnv {
 protected:
    void SetUp() override
    {
        FakeTopologyEnv::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
        current_ = this;
        static const MPCLI_IOSTAT_HOOKS_T hooks = {
            [](const char *) { return current_->free_; },
            []() { return current_->now_; },
            [](const uint32_t *ids, uint32_t count, uint32_t seconds, uint32_t kind, UIL_LIST_HEAD_T *head) {
                return current_->Sample(ids, count, seconds, kind, head);
            }};
        MPCLI_SetIostatHooks(&hooks);
        // Array 0 with one disk and one controller; vlun records as vlunTypes_ says.
        arrays_ = {{0, {10}}};
        tpgs_ = {{0, 0}};
        const uiltest::DriverFn topology = driver_;
        driver_ = [this, topology](uint32_t code, std::vector<uint8_t> &rec) {
            if (code != VXIOC_CMD_GET_VLUN_INFO) return topology(code, rec);
            auto &info = *reinterpret_cast<VXIOC_DATA_VLUN_INFO_ST *>(rec.data());
            auto it = vlunTypes_.find(info.uiVlunId);
            if (it == vlunTypes_.end()) return 1039;
            info.ucVlunType = it->second;
            return 1024;
        };
    }
    void TearDown() override
    {
        MPCLI_SetIostatHooks(nullptr);
        MPCLI_EndIostatRun();
        current_ = nullptr;
        MPCLI_SetIdHooks(nullptr, nullptr);
        FakeTopologyEnv::TearDown();
    }

    int32_t Sample(const uint32_t *ids, uint32_t count, uint32_t seconds, uint32_t kind, UIL_LIST_HEAD_T *head)
    {
        calls_.push_back({std::vector<uint32_t>(ids, ids + count), seconds, kind});
        now_ += seconds;
        const size_t n = calls_.size();
        if (onSample_) onSample_(n);
        if (n > 1000) {
            ADD_FAILURE() << "the loop does not end";
            MPCLI_DecIostatRunCount();
        }
        if (refuseFrom_ != 0 && n >= refuseFrom_) return 1030;
        UIL_ListInit(head);
        for (const VlunPath &v : vlunList_) Append(head, v);
        for (const PhyPath &p : phyList_) Append(head, p);
        return 1024;
    }

    // Runs "show iostat" through the handler with the words after "show".
    std::string Iostat(const std::string &line, uint8_t *result)
    {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
        Words w(words);
        return Output([&] { *result = MPCLI_ShowIostateById(w.argc(), w.argv()); });
    }

    std::vector<SampleCall> calls_;
    std::vector<VlunPath> vlunList_;
    std::vector<PhyPath> phyList_;
    std::function<void(size_t call)> onSample_;  // runs inside each sample, numbered from 1
    size_t refuseFrom_ = 0;                        // samples from this one on are refused
    uint64_t now_ = 1000;
    uint64_t free_ = 1u << 30;
    std::map<uint32_t, uint8_t> vlunTypes_;        // vlun info answers; others do not exist

    static inline IostatEnv *current_ = nullptr;
};

// The shell's real SIGINT handler for as long as the object lives.
class ShellSigint {
 public:
    ShellSigint()
    {
        struct sigaction act = {};
        act.sa_handler = MPCLI_ControlC;
        sigemptyset(&act.sa_mask);
        EXPECT_EQ(sigaction(SIGINT, &act, &saved_), 0);
    }
    ~ShellSigint() { sigaction(SIGINT, &saved_, nullptr); }
    ShellSigint(const ShellSigint &) = delete;
    ShellSigint &operator=(const ShellSigint &) = delete;

    // SIGINT while a loop runs (with none running the handler would end the test program).
    static void Interrupt()
    {
        if (MPCLI_GetIostatRunCount() > 0) {
            raise(SIGINT);
        } else {
            ADD_FAILURE() << "no loop runs";
        }
        EXPECT_GE(MPCLI_GetIostatRunCount(), 0);
    }

 private:
    struct sigaction saved_ = {};
};

}  // namespace mpclitest
