// Control block of the test-double driver modules (basetest_drv_a / basetest_drv_b): what the
// base module called and how the double answers. The test reaches it in-process through the
// module's exported basetest_drv_<x>_ctl().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base_intf.h"
#include "khost/blk_mq.h"

namespace basetest {

// A driver vlun as the double keeps it: the base module hands it back with every call.
struct DrvVlun {
  uint8_t protocol = VHBA_PROTOCOL_NVME;
  uint32_t dispatch_index = 0;  // written into each request's command
};

struct DrvCtl {
  // Registration at load.
  std::atomic<int32_t> register_result{0};
  std::atomic<uint32_t> index{0xFFFFFFFF};

  // Management requests: each is answered with ioctl_result.
  std::atomic<int> ioctl_calls{0};
  std::atomic<uint32_t> last_ioctl_cmd{0};
  std::atomic<int32_t> ioctl_result{MPI_RET_OK};
  std::atomic<bool> block_ioctl{false};  // a request stays inside the driver while set
  std::atomic<int> ioctl_inside{0};

  // Physical devices: accepted ones are kept; the same block device twice is refused (1061).
  std::mutex mu;
  std::vector<kh::BlockDevice*> devices;
  std::vector<std::string> attach_texts;
  std::vector<std::string> removed;
  std::atomic<int> attach_calls{0};
  std::atomic<int> change_calls{0};
  std::atomic<int32_t> attach_result{MPI_RET_OK};
  std::atomic<int32_t> change_result{MPI_RET_OK};
  std::atomic<pid_t> pia_tid{0};  // the thread of the latest attach or removal

  // Virtual disks: requests are completed at once unless held.
  std::atomic<bool> hold_requests{false};
  std::atomic<int> dispatch_status{0};  // when not 0, requests are refused with this block status
  std::atomic<bool> block_dispatch{false};  // a dispatch stays inside the driver while set
  std::vector<kh::Request*> held;  // under mu
  std::atomic<int> init_requests{0};
  std::atomic<int> dispatched{0};
  std::atomic<pid_t> dispatch_tid{0};  // the thread of the latest dispatch
  std::atomic<int> completed{0};
  std::atomic<int> blk_ioctls{0};
  std::atomic<int> bind_updates{0};
  std::atomic<int> vlun_updates{0};
  std::atomic<int> alias_calls{0};
  char alias[32] = "vxdisk";  // the name given to the next disk

  // Online upgrade.
  std::atomic<int> clear_all_path_calls{0};
  std::atomic<int> sync_calls{0};
  std::atomic<int32_t> sync_result{MPI_RET_OK};
  std::atomic<int32_t> pre_sync_data_result{0};  // what the old module answered the new one
  std::atomic<int32_t> barrier_list_result{MPI_RET_OK};
  std::atomic<int> get_sync_calls{0};
};

// Completes the held requests through the block layer (they then end with status 0).
inline size_t ReleaseHeld(DrvCtl* ctl) {
  std::vector<kh::Request*> held;
  {
    std::lock_guard<std::mutex> g(ctl->mu);
    held.swap(ctl->held);
  }
  for (kh::Request* rq : held) kh::blk_mq_complete_request(rq);
  return held.size();
}

}  // namespace basetest
