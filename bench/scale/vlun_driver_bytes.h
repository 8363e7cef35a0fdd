// The driver's own records of one vlun, from their allocation sizes.
#pragma once

#include <cstddef>

namespace scalebench {

struct DriverVlunBytes {
  size_t vlm;      // the vlun manager's vlun (without its per-processor counts) and remove lock
  size_t vhba;     // the virtual-disk layer's vlun and its queue settings
  size_t base;     // the base module's vlun, its tag set and holder, its minor range
  size_t percpu;   // the per-processor counts in the vlun manager's vlun (references, in flight)
  size_t Records() const { return vlm + vhba + base; }
};
DriverVlunBytes DriverBytesPerVlun();

}  // namespace scalebench
