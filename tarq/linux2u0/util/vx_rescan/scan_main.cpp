// vxRescan_plus: deletes stale SCSI disks of supported arrays, then rescans every SCSI host and
// every NVMe-over-Fabrics controller.
//   vxRescan_plus [-nc|--nocheck] [-m|--mutual]
#include "scan.h"

int main(int argc, char *argv[])
{
    return SCAN_Main(argc, argv);
}
