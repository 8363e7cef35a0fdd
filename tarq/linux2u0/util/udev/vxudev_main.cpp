// vxudev: the device event monitor that keeps the base module's physical devices in step with the
// host's NVMe block devices. Runs in the foreground as a notify service.
//   vxudev [BOOT_LUN_WWN [ROOT_PARTITION]]
#include "udev_daemon.h"

int main(int argc, char **argv)
{
    return UDEV_Main(argc, argv);
}
