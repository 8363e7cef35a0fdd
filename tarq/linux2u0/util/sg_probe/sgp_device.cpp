// The device of devpoke: open and close through the device client helper, the program's end,
// and one SG_IO request.
#include "sgp.h"

#include <scsi/sg.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "khdev.h"
#include "util_bounded.h"
#include "vx_root.h"

// The request record the kernel (and khost) read on 64-bit hosts.
static_assert(std::is_standard_layout_v<sg_io_hdr_t> && sizeof(sg_io_hdr_t) == 88);
static_assert(offsetof(sg_io_hdr_t, dxferp) == 16 && offsetof(sg_io_hdr_t, status) == 64 &&
              offsetof(sg_io_hdr_t, resid) == 72);

int g_sgDevFd = 0;
uint8_t g_sgDataBuf[SG_DATA_BUF_LEN];

int SG_OpenDevice(const char *path, int flags)
{
    /* Every device path is taken under the installation's root; one named as it lies there
     * (<root>/dev/sdb, copied from a listing of the root) is that device, not a path under the
     * root twice. */
    const std::string system = vxroot::system_path(path);
    const int fd = KHDEV_Open(system.empty() ? path : system.c_str(), flags);
    if (fd < 0) {
        printf("open device failed.[%s]\n", path);
        exit(1);
    }
    printf("open dev:%s fd:%d\n", path, fd);
    return fd;
}

void SG_CloseDevice(int *fd)
{
    if (*fd > 0) {
        (void)KHDEV_Close(*fd);
    }
    *fd = 0;
}

void SG_Exit(int status)
{
    SG_CloseDevice(&g_sgDevFd);
    exit(status);
}

uint32_t SG_SendCommand(int fd, const uint8_t *cdb, uint8_t cdbLen)
{
    sg_io_hdr_t hdr;
    uint8_t sense[SG_SENSE_BUF_LEN];
    (void)memset_s(&hdr, sizeof(hdr), 0, sizeof(hdr));
    (void)memset_s(sense, sizeof(sense), 0, sizeof(sense));
    hdr.interface_id = 'S';
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.cmd_len = cdbLen;
    hdr.mx_sb_len = sizeof(sense);
    hdr.dxfer_len = SG_XFER_LEN;
    hdr.dxferp = g_sgDataBuf;
    hdr.cmdp = const_cast<unsigned char *>(cdb);
    hdr.sbp = sense;
    hdr.timeout = SG_TIMEOUT_MS;
    (void)memset_s(g_sgDataBuf, sizeof(g_sgDataBuf), 0, sizeof(g_sgDataBuf));

    if (KHDEV_Ioctl(fd, SG_IO, &hdr) < 0) {
        const int err = errno;
        printf("ioctl(SG_IO) failed: %s (errno=%d)\n", strerror(err), err);
        SG_Exit(1);
    }
    if (hdr.status != 0 || hdr.host_status != 0 || hdr.driver_status != 0) {
        printf("report lun failed.status:%d,host_status:%d,driver_status:%d\n", hdr.status,
               hdr.host_status, hdr.driver_status);
        SG_Exit(1);
    }
    // Only what the device sent is answer; the residual is what it left out.
    if (hdr.resid <= 0) {
        return SG_XFER_LEN;
    }
    return hdr.resid >= SG_XFER_LEN ? 0 : SG_XFER_LEN - static_cast<uint32_t>(hdr.resid);
}
