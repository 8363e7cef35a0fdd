// Opening a physical device by its device-number text: exclusively for reading and writing
// when possible, else without exclusivity, else read-only.
#include <cerrno>

#include "khost/blk.h"
#include "khost/log.h"
#include "pia_base_path.h"
#include "vx_escape.h"

namespace {

// The exclusive holder of every device the base module opens.
const char g_piaBaseHolder[] = "I belong to varnex";

kh::BlockDevice *PIA_Open(uint32_t uiDev, uint32_t uiMode, int *piErr)
{
    // A holder identifies the owner of an exclusive claim, so it is passed only together with
    // FMODE_EXCL.
    void *pHolder = (uiMode & kh::FMODE_EXCL) != 0 ? const_cast<char *>(g_piaBaseHolder) : nullptr;
    return kh::blkdev_get_by_dev(uiDev, uiMode, pHolder, piErr);
}

}  // namespace

// On success the caller owns the open device and must close it with the mode returned in puiMode,
// which may be weaker than the first one tried. Both outputs are left unwritten on failure.
MPI_RESULT_E PIA_GetBlkDevByDevNumber(const char *pcDevNum, kh::BlockDevice **ppstBdev,
                                      uint32_t *puiMode)
{
    uint32_t uiDev = 0;
    // The text is tried as a device path first, then as a device name or number; 0 from the second
    // lookup means no device.
    if (kh::lookup_bdev(pcDevNum, &uiDev) != 0) {
        uiDev = kh::name_to_dev_t(pcDevNum);
        if (uiDev == 0) {
            kh::printk(kh::KERN_ERR, "name{%s} to dev_t failed!", VX_ESC(pcDevNum));
            return MPI_RET_NOTHING_DONE;
        }
    }
    uint32_t uiMode = kh::FMODE_READ | kh::FMODE_WRITE | kh::FMODE_EXCL;
    int iErr = 0;
    kh::BlockDevice *pstBdev = PIA_Open(uiDev, uiMode, &iErr);
    // -EBUSY means that someone else holds the device exclusively. If the shared retry fails as
    // well, its new iErr decides below whether read-only is worth a try.
    if (pstBdev == nullptr && iErr == -EBUSY) {
        uiMode &= ~kh::FMODE_EXCL;
        pstBdev = PIA_Open(uiDev, uiMode, &iErr);
        if (pstBdev != nullptr) {
            kh::printk(kh::KERN_WARNING,
                       "get block device by dev{%u} with number{%s} without FMODE_EXCL!", uiDev,
                       VX_ESC(pcDevNum));
        } else {
            kh::printk(kh::KERN_ERR, "get blkdev by dev{%u} with num{%s} failed{%ld}!", uiDev,
                       VX_ESC(pcDevNum), static_cast<long>(iErr));
        }
    }
    if (pstBdev == nullptr) {
        if (iErr != -EROFS && iErr != -EACCES) {
            kh::printk(kh::KERN_ERR, "get blkdev by dev{%u} with number{%s} failed{%ld}!", uiDev,
                       VX_ESC(pcDevNum), static_cast<long>(iErr));
            return MPI_RET_NOTHING_DONE;
        }
        // Only the write flag is dropped, so an earlier loss of exclusivity stays: -EBUSY followed
        // by -EROFS ends in a plain FMODE_READ open.
        uiMode &= ~kh::FMODE_WRITE;
        pstBdev = PIA_Open(uiDev, uiMode, &iErr);
        if (pstBdev == nullptr) {
            kh::printk(kh::KERN_ERR, "get block device by dev{%u} with number{%s} failed{%ld}!",
                       uiDev, VX_ESC(pcDevNum), static_cast<long>(iErr));
            return MPI_RET_NOTHING_DONE;
        }
    }
    if (pstBdev->bd_disk == nullptr) {
        kh::printk(kh::KERN_ERR, "find block device{0x%p} by devnum{%s}, but gendisk is null!",
                   static_cast<void *>(pstBdev), VX_ESC(pcDevNum));
        // Closed with the mode that finally succeeded, so that an exclusive claim is given up
        // exactly when one was taken.
        kh::blkdev_put(pstBdev, uiMode);
        return MPI_RET_NOTHING_DONE;
    }
    *ppstBdev = pstBdev;
    *puiMode = uiMode;
    return MPI_RET_OK;
}
