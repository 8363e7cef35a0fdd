// Compiled with the driver's include paths: the sizes of the records the driver allocates for
// every vlun (the vlun manager's vlun and its remove lock, the virtual-disk layer's vlun and its
// queue settings, the base module's vlun, its tag set and the tag set's holder, its minor range).
#include "vlun_driver_bytes.h"

#include "khost/blk_mq.h"
#include "mpi_percpu.h"
#include "mpi_percpu_remove_lock.h"
#include "vhba_base_vlun.h"
#include "vhba_ext.h"
#include "vlm_vlun.h"

namespace scalebench {

DriverVlunBytes DriverBytesPerVlun() {
  DriverVlunBytes b{};
  b.percpu = 2 * sizeof(MPI_PERCPU_COUNT_T);
  b.vlm = sizeof(VLM_VLUN_T) - b.percpu + sizeof(MPI_PERCPU_REMOVE_LOCK_T);
  b.vhba = sizeof(VHBA_EXT_VLUN_T) + sizeof(VHBA_EXT_MQ_SETUP_T);
  b.base = sizeof(VHBA_BASE_VLUN_T) + sizeof(kh::TagSet) + sizeof(kh::TagSet*) + sizeof(VHBA_BASE_DEV_MINOR_T);
  return b;
}

}  // namespace scalebench
