// Host configuration checks: the transport timeouts of the devices the driver has taken over
// against /etc/vxLinux.conf, the disks of supported arrays that the driver does not hold, and the
// configuration check that runs the installation's check script for the rest.
#ifndef UTIL_HOST_CHECK_H
#define UTIL_HOST_CHECK_H

#include "mpi_usr.h"

#include <libudev.h>
#include <stdbool.h>
#include <stdint.h>

#define UIA_SYS_PATH_LEN 64
#define UIA_CFG_VALUE_LEN 16
#define UIA_VENDOR_LEN 9
#define UIA_PRODUCT_LEN 17

#define UIA_CHECK_SCRIPT_PATH "/Varnex_NVMe/install/otherTools/check_status.sh"
#define UIA_CHECK_SCRIPT_ROWS 8
#define UIA_CHECK_ARG_LEN 16
#define UIA_CHECK_TEXT_LEN 128
#define UIA_CHECK_CMD_LEN 128

#ifdef __cplusplus
extern "C" {
#endif

/* Timeout check: 1024, or the first failing device's 1047, 1056, 1058 or 1030. */
MPI_RESULT_E INTF_UIA_CheckSysConfig(void);
MPI_RESULT_E UIA_CheckSysConfigByDevNumList(struct udev *udev, char *devNums);
MPI_RESULT_E UIA_CheckSysConfigByDevNumer(struct udev *udev, const char *devNum);
MPI_RESULT_E UIA_CheckCfgTimeoutByBlkudev(struct udev_device *dev, const char *devText);
MPI_RESULT_E UIA_CheckHbaCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                      const char *devText);
MPI_RESULT_E UIA_CheckRportCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                        const char *devText);
MPI_RESULT_E UIA_CheckSessionCfgByBlkudev(struct udev *udev, struct udev_device *dev,
                                          const char *devText);
/* The FC remote port or iSCSI session above a block device; the caller releases it. */
struct udev_device *UIA_GetRportudevByBlkudev(struct udev *udev, struct udev_device *dev,
                                              const char *devText);
struct udev_device *UIA_GetSessionudevByBlkudev(struct udev *udev, struct udev_device *dev,
                                                const char *devText);
MPI_RESULT_E UIA_CheckCfgWthVxAndSys(struct udev_device *dev, const char *attr,
                                     const char *devText);

/* Untaken-over check: 1024, 1055 at the first supported disk the driver does not hold, 1030. */
MPI_RESULT_E INTF_UIA_CheckUnTakenOver(void);
MPI_RESULT_E UIA_CheckUnTakenOver(struct udev *udev, const char *devNums);
MPI_RESULT_E UIA_CheckUnTakenOverHandle(struct udev_device *dev, void *devNums);
MPI_RESULT_E UIA_FilterUnsupportDevice(struct udev_device *dev);
/* Whether "major:minor" is one whole entry of the blank-separated list: 1024, 1055, 1030. */
MPI_RESULT_E UIA_CheckUntakenOverDevNum(const char *major, const char *minor,
                                        const char *devNums);

struct UIA_CHECK_SCRIPT_T {
    int32_t type;
    char arg[UIA_CHECK_ARG_LEN];
    char failText[UIA_CHECK_TEXT_LEN]; /* printed when the script finds the problem */
    char errText[UIA_CHECK_TEXT_LEN];  /* printed when the check did not run to its end */
};

extern const struct UIA_CHECK_SCRIPT_T g_uiaCheckScriptTable[UIA_CHECK_SCRIPT_ROWS];

/* true when every check passed; prints the text of each failing one. */
bool INTF_UIA_CheckConfig(void);
/* Prints "Pass" or what the timeout check found. */
void INTF_UIA_PrintSysConfigCheck(void);
MPI_RESULT_E UIA_HandleCheckScript(int32_t type);
MPI_RESULT_E UIA_ExecuteCheckScript(const struct UIA_CHECK_SCRIPT_T *row);
/* How many of the checks 1, 2 and 5 failed. */
uint32_t UIA_CheckInstallIntegrity(void);

#ifdef __cplusplus
}
#endif

#endif
