// The virtual-disk layer in-process on khost over the real vlun manager: a path manager stand-in
// (operations record over fake disks, whose device walks answer as the physical path adapter
// would) and a base-module stand-in that records its calls and asks the driver for aliases.
#ifndef VHBA_FIXTURE_H
#define VHBA_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drv_test_util.h"
#include "lpm_topology.h"
#include "mpi_test_env.h"
#include "vhba_ext.h"
#include "vlm_cmd.h"
#include "vlm_vlun.h"

namespace vhbatest {

struct Disk {
    LPM_DISK_T stDisk{};
    std::string sn;
    uint32_t priority = VLM_DISK_PRIORITY_GOOD;
    std::string deviceName;
};

struct BaseCall {
    uint32_t type;
    std::string sn;
    uint64_t capacity;
    uint8_t protocol;
    uint32_t queueType;
};

// The base module stand-in and the physical answers.
struct World {
    std::mutex mu;
    std::vector<BaseCall> calls;
    std::map<std::string, std::string> names;  // serial -> block device name
    std::map<std::string, void *> extVluns;    // serial -> the driver's record
    std::map<uint32_t, std::deque<int32_t>> answers;  // per type; empty: 1024
    uint32_t queueType = VHBA_QUEUE_TYPE_MQ;
    uint8_t protocol = VHBA_PROTOCOL_NVME;
    std::atomic<int> busy{0};
    std::atomic<int> holdOff{0};
    std::atomic<int> holdOn{0};
    // The vlun operations of the command and direct roads.
    MPI_RESULT_E directAnswer = MPI_RET_OK;
    std::vector<void *> directSent;
    bool requeueAtOnce = false;  // slot 0 answers driver status 24 before it returns
    // Run once by slot 0 in place of recording the command (before it returns).
    std::function<void(VLM_CMD_T *)> onStart;
    std::vector<VLM_CMD_T *> started;
};

World &W();
extern VLM_VLUN_OPS_T g_ops;

class VhbaTest : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the layers (again, for a restart).
    void Start();
    void Stop();
    Disk *NewDisk(const std::string &sn);
    // Creates the vlun and waits until its attach task ended in ACTIVE.
    VLM_VLUN_T *Attach(Disk *d);
    int Calls(uint32_t type);
    void Answer(uint32_t type, std::initializer_list<int32_t> list);
    static std::string BindFile();
    static void WriteBindFile(const std::string &text);

    std::vector<std::unique_ptr<Disk>> disks_;
    std::unique_ptr<drvtest::ClockSpeed> clock_;
    bool started_ = false;
};

}  // namespace vhbatest

#endif
