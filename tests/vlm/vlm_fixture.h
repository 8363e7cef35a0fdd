// The vlun manager in-process on khost: started with its work queues, a path manager stand-in
// (an operations record over fake disks) and a virtual-disk stand-in (a hook whose attach and
// detach answers the test chooses).
#ifndef VLM_FIXTURE_H
#define VLM_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drv_test_util.h"
#include "lpm_topology.h"
#include "mpi_test_env.h"
#include "vlm_cmd.h"
#include "vlm_notify.h"
#include "vlm_vlun.h"

namespace vlmtest {

struct FakeDisk {
    LPM_DISK_T stDisk{};
    std::string sn;
    uint32_t priority = VLM_DISK_PRIORITY_GOOD;
    uint32_t special = 0;
    uint32_t id = 0;
    std::atomic<int> removeLockHeld{0};
    std::string deviceName;
};

// What the fakes saw and answer; reset for every test.
struct FakeState {
    std::mutex mu;
    std::deque<MPI_RESULT_E> attachAnswers;  // empty: 1024
    std::deque<MPI_RESULT_E> detachAnswers;
    std::atomic<int> attachCalls{0};
    std::atomic<int> detachCalls{0};
    std::vector<uint64_t> detachAtMs;
    std::vector<std::pair<LPM_DISK_T *, uint32_t>> createDone;
    std::vector<LPM_DISK_T *> removeDone;
    std::vector<VLM_CMD_T *> started;          // commands given to slot 0
    std::atomic<int> constructed{0};
    std::atomic<int> destructed{0};
    MPI_RESULT_E directAnswer = MPI_RET_OK;
    std::vector<std::pair<int, uint32_t>> apd;  // (mode or -1, ms or 0)
};

FakeState &Fake();
extern VLM_VLUN_OPS_T g_fakeOps;
extern VLM_VLUN_HOOK_T g_fakeHook;

void FakeCreateDone(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk, uint32_t uiResult);
void FakeRemoveDone(LPM_DISK_T *pstDisk);

class VlmTest : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;

    FakeDisk *Disk(const std::string &sn);
    // Creates a vlun for the disk and waits until its attach task has run.
    VLM_VLUN_T *CreateActive(FakeDisk *disk);
    // Removes the vlun and waits until it is VLUN_REMOVED.
    void RemoveAndWait(VLM_VLUN_T *pstVLun, FakeDisk *disk);
    static int32_t State(VLM_VLUN_T *pstVLun) { return MPI_AtomicRead(&pstVLun->stState); }
    // Waits (real time) for the notify queue to have nothing due.
    static bool WaitState(VLM_VLUN_T *pstVLun, int32_t state)
    {
        return drvtest::WaitUntil([&] { return State(pstVLun) == state; });
    }

    std::vector<std::unique_ptr<FakeDisk>> disks_;
    std::unique_ptr<drvtest::ClockSpeed> clock_;
};

}  // namespace vlmtest

#endif
