// Block devices of the base virtual disks: the "varnex" block major, ranges of 16 minors, the
// gendisk of each disk with its open, release and ioctl entries and its read-only attributes
// "wwid", "protocol" and "wwntype".
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "khost/blk.h"
#include "khost/log.h"
#include "vhba_base.h"
#include "vhba_base_vlun.h"

namespace {

const char *const VHBA_BLK_NAME = "varnex";
const char *const VHBA_BAD_PARAM = "invalid parameter, the system may have a bug";
constexpr uint64_t VHBA_SECTOR_BYTES = 512;  // the capacity counts 512-byte sectors

// Zero means that no major is registered; the cleanup tests for it before unregistering.
uint32_t g_vhbaBaseBlkDriverMajor = 0;
BASE_LIST_T g_vhbaBaseDevMinorListEntry;  // used under the vlun semaphore

// Gives null once the disk's private_data has been cleared, which is how the entries below notice
// a disk that is being taken down.
VHBA_BASE_VLUN_T *VHBA_VlunOfDisk(const kh::Gendisk *pstDisk)
{
    return pstDisk != nullptr ? static_cast<VHBA_BASE_VLUN_T *>(pstDisk->private_data) : nullptr;
}

// ---- Minor ranges ----
// Ranges are never taken off the list before the module stops, and a new one always starts past
// the last one added: counting the free ranges and keeping the next start spares a walk of
// thousands of ranges for every new disk when none is free.
uint32_t g_uiVhbaBaseFreeMinors = 0;  // ranges on the list with ucFree set, under the vlun semaphore
uint32_t g_uiVhbaBaseNextMinor = 0;   // the start of the next new range, under the vlun semaphore

// Reuses the first free range on the list and makes a new one only when none is free. With ranges
// of 16 minors the starts run 0, 16, 32; if the disk at 16 goes, the next disk gets 16 again and
// the next new start stays 48. The caller holds the vlun semaphore.
MPI_RESULT_E VHAB_BASE_VLunGetDeviceMinor(VHBA_BASE_DEV_MINOR_T **ppstMinor)
{
    if (g_uiVhbaBaseFreeMinors != 0) {
        BASE_LIST_T *pstPos;
        BASE_LIST_T *pstTmp;
        BASE_LIST_FOR_EACH_SAFE(pstPos, pstTmp, &g_vhbaBaseDevMinorListEntry)
        {
            auto *pstMinor = BASE_LIST_ENTRY(pstPos, VHBA_BASE_DEV_MINOR_T, stList);
            if (pstMinor->ucFree != 0) {
                pstMinor->ucFree = 0;
                --g_uiVhbaBaseFreeMinors;
                *ppstMinor = pstMinor;
                return MPI_RET_OK;
            }
        }
    }
    const uint32_t uiFirst = g_uiVhbaBaseNextMinor;
    // The test is on the end of the range, so a range that ends exactly at the limit is still
    // given out.
    if (uiFirst + VHBA_DISK_MINORS > VHBA_MINOR_LIMIT) {
        kh::printk(kh::KERN_ERR, "%s.", "alloc new device minor is too big");
        return MPI_RET_FAIL;
    }
    // The zeroed memory leaves ucFree at 0: a new range is born in use and must not be added to
    // the free count.
    auto *pstMinor = static_cast<VHBA_BASE_DEV_MINOR_T *>(
        MPI_ZMemAlloc(sizeof(VHBA_BASE_DEV_MINOR_T), kh::GFP_KERNEL));
    if (pstMinor == nullptr) {
        kh::printk(kh::KERN_ERR, "%s.", "alloc device minor fail for vlun");
        return MPI_RET_FAIL;
    }
    pstMinor->uiFirstMinor = uiFirst;
    BASE_ListAddTail(&pstMinor->stList, &g_vhbaBaseDevMinorListEntry);
    // The next start moves only after the allocation succeeded, so a failed attempt leaves no gap
    // in the minors.
    g_uiVhbaBaseNextMinor = uiFirst + VHBA_DISK_MINORS;
    kh::printk(kh::KERN_INFO, "alloc new device minor{%d} is success.", static_cast<int>(uiFirst));
    *ppstMinor = pstMinor;
    return MPI_RET_OK;
}

// Gives the range back for reuse; its memory stays on the list. Clearing pstMinor makes a second
// call for the same vlun do nothing.
void VHBA_BASE_PutDeviceMinor(VHBA_BASE_VLUN_T *pstVlun)
{
    if (pstVlun->pstMinor != nullptr) {
        // The count rises only when the range really changes from used to free; otherwise it would
        // no longer match the flags on the list.
        if (pstVlun->pstMinor->ucFree == 0) {
            ++g_uiVhbaBaseFreeMinors;
        }
        pstVlun->pstMinor->ucFree = 1;
        pstVlun->pstMinor = nullptr;
    }
}

// ---- Block device operations ----
int VHBA_BASE_VlunBlkDeviceOpen(kh::BlockDevice *pstBdev, uint32_t)
{
    VHBA_BASE_VLUN_T *pstVlun = pstBdev != nullptr ? VHBA_VlunOfDisk(pstBdev->bd_disk) : nullptr;
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        return -ENXIO;
    }
    // The state test and both counts share one hold of the lock, so a change to removing made
    // under this lock cannot fall between them.
    MPI_SpinLockEnter(&pstVlun->stLock);
    if (MPI_AtomicRead(&pstVlun->stState) == VHBA_VLUN_STATE_REMOVING) {
        MPI_SpinLockLeave(&pstVlun->stLock);
        kh::printk(kh::KERN_WARNING, "vlun{%s} open fail with in removing.", pstVlun->acSn);
        return -ENXIO;
    }
    MPI_AtomicInc(&pstVlun->stOpenCount);
    MPI_AtomicInc(&pstVlun->stRefCount);
    MPI_SpinLockLeave(&pstVlun->stLock);
    return 0;
}

// Takes back the two counts that a successful open added, under the same lock.
void VHBA_BASE_VlunBlkDeviceClose(kh::Gendisk *pstDisk, uint32_t)
{
    VHBA_BASE_VLUN_T *pstVlun = VHBA_VlunOfDisk(pstDisk);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_WARNING, "%s.", VHBA_BAD_PARAM);
        return;
    }
    MPI_SpinLockEnter(&pstVlun->stLock);
    MPI_AtomicDec(&pstVlun->stOpenCount);
    MPI_AtomicDec(&pstVlun->stRefCount);
    MPI_SpinLockLeave(&pstVlun->stLock);
}

int VHBA_BASE_VlunBlkDeviceIoctl(kh::BlockDevice *pstBdev, uint32_t uiMode, unsigned int uiCmd,
                                 unsigned long ulArg)
{
    VHBA_BASE_VLUN_T *pstVlun = pstBdev != nullptr ? VHBA_VlunOfDisk(pstBdev->bd_disk) : nullptr;
    if (pstVlun == nullptr) {
        return -ENOTTY;
    }
    return VHBA_BaseAdptBlkIoctl(pstVlun, uiMode, uiCmd, ulArg);
}

const kh::BlockDeviceOps g_vhbaBaseBlkDevceFops = {
    VHBA_BASE_VlunBlkDeviceOpen, VHBA_BASE_VlunBlkDeviceClose, VHBA_BASE_VlunBlkDeviceIoctl};

// ---- Attributes ----
// Runs fill on the disk's base vlun under its spin lock; 0 bytes without a disk or vlun.
ssize_t VHBA_BASE_ShowAttr(kh::Device *pstDev, char *pcBuf,
                           ssize_t (*pfnFill)(const VHBA_BASE_VLUN_T *, char *))
{
    kh::Gendisk *pstDisk = kh::dev_to_disk(pstDev);
    if (pstDisk == nullptr) {
        kh::printk(kh::KERN_ERR, "%s.", "disk is NULL");
        return 0;
    }
    VHBA_BASE_VLUN_T *pstVlun = VHBA_VlunOfDisk(pstDisk);
    if (pstVlun == nullptr) {
        kh::printk(kh::KERN_ERR, "%s.", "vlun is NULL");
        return 0;
    }
    // The fill callback runs with a spin lock held, so it must be short and must not sleep.
    MPI_SpinLockEnter(&pstVlun->stLock);
    ssize_t lLen = pfnFill(pstVlun, pcBuf);
    MPI_SpinLockLeave(&pstVlun->stLock);
    return lLen;
}

ssize_t wwid_show(kh::Device *pstDev, const kh::DeviceAttribute *, char *pcBuf)
{
    return VHBA_BASE_ShowAttr(pstDev, pcBuf, [](const VHBA_BASE_VLUN_T *pstVlun, char *pcOut) {
        // The serial is copied at full width, whatever its real length, and the returned size is
        // fixed and includes the terminator. The buffer must therefore hold VHBA_SERIAL_LEN bytes.
        memcpy(pcOut, pstVlun->acSn, VHBA_SERIAL_LEN - 1);
        pcOut[VHBA_SERIAL_LEN - 1] = '\0';
        return static_cast<ssize_t>(VHBA_SERIAL_LEN);
    });
}

ssize_t protocol_show(kh::Device *pstDev, const kh::DeviceAttribute *, char *pcBuf)
{
    return VHBA_BASE_ShowAttr(pstDev, pcBuf, [](const VHBA_BASE_VLUN_T *pstVlun, char *pcOut) {
        // The remainder keeps the output to one digit: 3 shows as "3", and 12 would show as "2".
        // The size of 2 counts the terminator.
        pcOut[0] = static_cast<char>('0' + pstVlun->ucProtocol % 10);
        pcOut[1] = '\0';
        return static_cast<ssize_t>(2);
    });
}

ssize_t wwntype_show(kh::Device *pstDev, const kh::DeviceAttribute *, char *pcBuf)
{
    return VHBA_BASE_ShowAttr(pstDev, pcBuf, [](const VHBA_BASE_VLUN_T *pstVlun, char *pcOut) {
        pcOut[0] = static_cast<char>('0' + pstVlun->ucWwnType % 10);
        pcOut[1] = '\0';
        return static_cast<ssize_t>(2);
    });
}

const kh::DeviceAttribute g_vhbaAttrWwid = {"wwid", 0444, wwid_show};
const kh::DeviceAttribute g_vhbaAttrProtocol = {"protocol", 0444, protocol_show};
const kh::DeviceAttribute g_vhbaAttrWwntype = {"wwntype", 0444, wwntype_show};
// The null at the end marks where the list stops; a new attribute goes before it.
const kh::DeviceAttribute *const g_vhbaBaseVlunAttrs[] = {&g_vhbaAttrWwid, &g_vhbaAttrProtocol,
                                                          &g_vhbaAttrWwntype, nullptr};

uint16_t VHBA_BASE_AttrsAreVisible(kh::Device *, const kh::DeviceAttribute *pstAttr, int)
{
    return pstAttr->mode;
}

const kh::AttributeGroup g_vlunAttrGroup = {nullptr, g_vhbaBaseVlunAttrs, VHBA_BASE_AttrsAreVisible};

// Undoes a disk that was never added or whose add failed, so there is no del_gendisk here. Once
// add_disk has succeeded, VHBA_BASE_VlunDeleteBlkDevice must be used instead. A queue already set
// up has to be released by the caller first.
void VHBA_BASE_DropDisk(VHBA_BASE_VLUN_T *pstVlun)
{
    VHBA_BASE_PutDeviceMinor(pstVlun);
    kh::put_disk(pstVlun->pstDisk);
    pstVlun->pstDisk = nullptr;
}

}  // namespace

// Builds the disk in steps: minor range, gendisk, name, queue, add, attributes, block device. A
// failing step undoes the earlier ones before returning, so the vlun is left without a disk or a
// minor range.
MPI_RESULT_E VHBA_BASE_VlunCreateBlkDevice(VHBA_BASE_VLUN_T *pstVlun,
                                           const VHBA_BASE_VLUN_PARAM_T *pstParam)
{
    MPI_RESULT_E eRet = VHAB_BASE_VLunGetDeviceMinor(&pstVlun->pstMinor);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    // The node -1 states no preference for a memory node.
    kh::Gendisk *pstDisk = kh::alloc_disk_node(VHBA_DISK_MINORS, -1);
    if (pstDisk == nullptr) {
        VHBA_BASE_PutDeviceMinor(pstVlun);
        kh::printk(kh::KERN_ERR, "alloc disk fail for vlun sn{%s}.", pstVlun->acSn);
        return MPI_RET_FAIL;
    }
    pstVlun->pstDisk = pstDisk;

    VHBA_BaseAdptGetAlias(pstVlun->acSn, pstDisk->disk_name, sizeof(pstDisk->disk_name));
    pstDisk->disk_name[sizeof(pstDisk->disk_name) - 1] = '\0';
    // Copies a fixed VHBA_ALIAS_LEN bytes, so disk_name must be at least that long.
    memcpy(pstVlun->acName, pstDisk->disk_name, VHBA_ALIAS_LEN);
    pstVlun->acName[VHBA_ALIAS_LEN - 1] = '\0';
    // A disk needs a name to be added; without a driver to give one it is not made.
    if (pstVlun->acName[0] == '\0') {
        kh::printk(kh::KERN_ERR, "no disk name for vlun sn{%s}.", pstVlun->acSn);
        VHBA_BASE_DropDisk(pstVlun);
        return MPI_RET_FAIL;
    }

    eRet = VHBA_BaseInitQueue(pstVlun, pstParam);
    if (eRet != MPI_RET_OK) {
        VHBA_BASE_DropDisk(pstVlun);
        return eRet;
    }
    // All fields are filled in before add_disk, because the disk can be opened and receive
    // requests as soon as it is added.
    pstDisk->major = g_vhbaBaseBlkDriverMajor;
    pstDisk->first_minor = pstVlun->pstMinor->uiFirstMinor;
    pstDisk->minors = VHBA_DISK_MINORS;
    pstDisk->fops = &g_vhbaBaseBlkDevceFops;
    pstDisk->flags |= kh::GENHD_FL_EXT_DEVT;
    pstDisk->queue = pstVlun->pstQueue;
    pstDisk->private_data = pstVlun;
    kh::set_capacity(pstDisk, pstVlun->ullCapacity);
    const int iErr = kh::add_disk(pstDisk);
    if (iErr != 0) {
        kh::printk(kh::KERN_ERR, "add disk fail(%d) for vlun sn{%s}.", iErr, pstVlun->acSn);
        // Cleared before the queue goes, so that the disk no longer leads to the vlun while it is
        // being dismantled.
        pstDisk->private_data = nullptr;
        VHBA_BaseReleaseQueue(pstVlun);
        VHBA_BASE_DropDisk(pstVlun);
        return MPI_RET_FAIL;
    }
    // The disk is live from here on, so failures take the full delete path. ucGroupCreated is
    // still 0 at this point, which keeps that path from removing a group that was not made.
    if (kh::sysfs_create_group(pstDisk, &g_vlunAttrGroup) != 0) {
        kh::printk(kh::KERN_WARNING, "create sysfs group failed{%s}.", pstVlun->acName);
        VHBA_BASE_VlunDeleteBlkDevice(pstVlun);
        return MPI_RET_FAIL;
    }
    pstVlun->ucGroupCreated = 1;
    pstVlun->pstBdev = kh::bdget_disk(pstDisk, 0);
    if (pstVlun->pstBdev == nullptr) {
        VHBA_BASE_VlunDeleteBlkDevice(pstVlun);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Takes down a disk that was added. Without a disk it does nothing, so a repeated call is
// harmless. The caller must hold the vlun semaphore throughout, since the minor range counts as
// free before the gendisk is gone.
void VHBA_BASE_VlunDeleteBlkDevice(VHBA_BASE_VLUN_T *pstVlun)
{
    kh::Gendisk *pstDisk = pstVlun->pstDisk;
    if (pstDisk == nullptr) {
        return;
    }
    VHBA_BASE_PutDeviceMinor(pstVlun);
    MPI_SpinLockEnter(&pstVlun->stLock);
    // From here on open, ioctl and the attributes find no vlun behind the disk and refuse or
    // return nothing.
    pstDisk->private_data = nullptr;
    MPI_SpinLockLeave(&pstVlun->stLock);
    if (pstVlun->ucGroupCreated != 0) {
        kh::sysfs_remove_group(pstDisk, &g_vlunAttrGroup);
        pstVlun->ucGroupCreated = 0;
    }
    kh::del_gendisk(pstDisk);
    kh::put_disk(pstDisk);
    pstVlun->pstDisk = nullptr;
    // The queue outlives del_gendisk, which may still have requests to finish through it.
    VHBA_BaseReleaseQueue(pstVlun);
    kh::bdput(pstVlun->pstBdev);
    pstVlun->pstBdev = nullptr;
}

// Programs see the size of the block device (BLKGETSIZE64, the data file), which the gendisk's
// capacity alone does not change.
void VHBA_BASE_SetDiskCapacity(VHBA_BASE_VLUN_T *pstVlun)
{
    if (pstVlun->pstDisk != nullptr) {
        kh::set_capacity(pstVlun->pstDisk, pstVlun->ullCapacity);
        // The block device takes bytes where the gendisk takes sectors: 2048 sectors become
        // 1048576 bytes.
        kh::bd_set_size(pstVlun->pstBdev, pstVlun->ullCapacity * VHBA_SECTOR_BYTES);
    }
}

MPI_RESULT_E INTF_VHBA_BaseDeviceInit()
{
    BASE_ListInit(&g_vhbaBaseDevMinorListEntry);
    g_uiVhbaBaseFreeMinors = 0;
    g_uiVhbaBaseNextMinor = 0;
    if (VHBA_BASE_VlunListInit() != MPI_RET_OK) {
        kh::printk(kh::KERN_ERR, "mutex init fail.");
        return MPI_RET_FAIL;
    }
    // Major 0 asks the kernel to pick a free one, which comes back as a positive number; a
    // negative value is an error.
    const int iMajor = kh::register_blkdev(0, VHBA_BLK_NAME);
    if (iMajor < 0) {
        kh::printk(kh::KERN_ERR, "register block driver fail.");
        return MPI_RET_FAIL;
    }
    g_vhbaBaseBlkDriverMajor = static_cast<uint32_t>(iMajor);
    return MPI_RET_OK;
}

void INTF_VHBA_BaseDeviceFini()
{
    // The vluns go first because their pstMinor points into the ranges freed below.
    VHBA_BASE_VlunListFini();
    while (!BASE_ListEmpty(&g_vhbaBaseDevMinorListEntry)) {
        BASE_LIST_T *pstNode = g_vhbaBaseDevMinorListEntry.pstNext;
        BASE_ListDel(pstNode);
        (void)MPI_MemFree(BASE_LIST_ENTRY(pstNode, VHBA_BASE_DEV_MINOR_T, stList),
                          sizeof(VHBA_BASE_DEV_MINOR_T));
    }
    if (g_vhbaBaseBlkDriverMajor != 0) {
        kh::unregister_blkdev(g_vhbaBaseBlkDriverMajor, VHBA_BLK_NAME);
        g_vhbaBaseBlkDriverMajor = 0;
    }
}

MPI_RESULT_E INTF_VHBA_BaseInit()
{
    if (INTF_VHBA_BaseDeviceInit() != MPI_RET_OK) {
        kh::printk(kh::KERN_ERR, "vhba init device fail.");
        return MPI_RET_FAIL;
    }
    // The queue setup comes second, so its failure has to undo the device part; a failure of the
    // device part returns before any queue setup.
    if (VHBA_BASE_QueueInit() != MPI_RET_OK) {
        INTF_VHBA_BaseDeviceFini();
        kh::printk(kh::KERN_ERR, "vhba init queue fail.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_VHBA_BaseFini()
{
    // Disks a driver left behind go before their queue operations do.
    VHBA_BASE_VlunListFini();
    VHBA_BASE_QueueFini();
    // This runs VHBA_BASE_VlunListFini a second time, so that function must cope with a list it
    // has already emptied.
    INTF_VHBA_BaseDeviceFini();
}
