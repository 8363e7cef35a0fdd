/* Built as C: the request header of the control device and the misc device record are usable by
 * C programs, with their size checks. */
#include "misc_ioctl_rec.h"
#include "uia_ioctl_head.h"

size_t khtest_boundary_record_sizes(void) {
  return sizeof(UIA_IOCTL_HEAD_ST) + sizeof(MISC_IOCTL_DEV_NUMER_ST);
}
