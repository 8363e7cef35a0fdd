// Discovery of vxRescan_plus: SCSI hosts, NVMe-over-Fabrics controllers and the SCSI disks of
// supported arrays (grouped by host, channel and target) from udev and sysfs, and their release.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scan.h"
#include "util_bounded.h"
#include "util_dev_attr.h"
#include "util_rule_reader.h"
#include "util_udev.h"
#include "vx_escape.h"
#include "vx_root.h"

// The udev callbacks cut each device path at a separator, parse what follows and append a
// calloc'ed node to one of three global lists. A disk takes more steps: its attributes are read
// from sysfs, and only when its vendor, its identifier and its sg node pass the checks is it
// linked into the session of its host, channel and target, which is created on demand. Duplicates
// are not looked for, so a second discovery without a release in between appends the same devices
// again. The lists own their nodes; the free functions empty them and leave the heads ready for
// reuse.
SCAN_LIST_T g_scanSessionList = {&g_scanSessionList, &g_scanSessionList};
// A head that points at itself is an empty list, so loops that stop on reaching the head again do
// nothing before discovery has run.
SCAN_LIST_T g_scanHostList = {&g_scanHostList, &g_scanHostList};
SCAN_LIST_T g_scanNvmeCtrlList = {&g_scanNvmeCtrlList, &g_scanNvmeCtrlList};

namespace {

// The host number follows directly after this text: ".../scsi_host/host7" leaves "7".
constexpr const char *kScsiHostSep = "/scsi_host/host";
// Ends in a slash so that the rest begins with the controller's name: ".../ctl/nvme2" leaves
// "nvme2".
constexpr const char *kNvmeFabricsSep = "/sys/devices/virtual/nvme-fabrics/ctl/";
constexpr const char *kScsiDiskSep = "/scsi_disk/";
constexpr const char *kNaaPrefix = "naa.";
constexpr const char *kScsiGenericSep = "scsi_generic/";
// A 16-byte NAA identifier written in hex. SCAN_GetDiskWwn also produces 16 bytes as hex, so both
// texts can be compared digit by digit.
constexpr size_t kWwidDigits = 32;
constexpr size_t kLinkLen = 128;

/* Whether a path fits a path buffer whole (at most 255 characters). A path is never cut: the
 * end of a cut device path could name another LUN, which could then be deleted. */
bool FitsPath(const char *path)
{
    return strnlen(path, SCAN_PATH_LEN) < SCAN_PATH_LEN;
}

/* The path in a zero-filled buffer: at most 255 bytes, a longer path leaves it empty. */
void CopyPath(const char *path, char (&buf)[SCAN_PATH_LEN])
{
    (void)memset_s(buf, sizeof(buf), 0, sizeof(buf));
    // An empty copy holds neither separator nor number, so the udev handlers turn an overlong path
    // away when they parse it and need no length check of their own.
    if (FitsPath(path)) {
        (void)memcpy_s(buf, sizeof(buf), path, strlen(path));
    }
}

// The cast subtracts no offset, so it is right only while the list link is the first member of
// each node type. Moving the link would break the walks and the frees that use it.
template <typename T>
T *ContainerOf(SCAN_LIST_T *node)
{
    return reinterpret_cast<T *>(node);
}

}  // namespace

// A failure of one search is reported but does not stop the other, so a machine without NVMe still
// gets its SCSI hosts listed.
void SCAN_GetAllScanTargets(void)
{
    if (INTF_UTIL_UdevGetDevice("scsi_host", SCAN_HandUdevScsiHost) != MPI_RET_OK) {
        SCAN_SAY(KLS_LOG_ERROR, "ERROR: get scsi host fail by udev.\n");
    }
    if (INTF_UTIL_UdevGetDevice("nvme", SCAN_HandUdevNvmeHost) != MPI_RET_OK) {
        SCAN_SAY(KLS_LOG_ERROR, "ERROR: get nvme ctrl fail by udev.\n");
    }
}

// The new node is not on a list yet: it belongs to the caller until it is appended to
// g_scanHostList. The full path is kept because SCAN_ScanScsiHost later writes to the "scan"
// attribute under it.
SCAN_HOST_T *SCAN_CreateScsiHost(int32_t hostNum, const char *path)
{
    auto *host = static_cast<SCAN_HOST_T *>(calloc(1, sizeof(SCAN_HOST_T)));
    if (host == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "malloc scsi host by num{%d} fail.\n", hostNum);
        return nullptr;
    }
    UIL_ListInit(&host->link);
    CopyPath(path, host->path);
    host->hostNum = hostNum;
    SCAN_LOG(KLS_LOG_INFO, "create scsi host{%d} finish.\n", hostNum);
    return host;
}

void SCAN_HandUdevScsiHost(const char *path, struct udev_device *)
{
    if (path == nullptr) {
        return;
    }
    char buf[SCAN_PATH_LEN];
    CopyPath(path, buf);
    char *cursor = buf;
    char *last = buf;
    // Steps past each occurrence of the separator, so the number is taken after the last one. For
    // ".../host3/scsi_host/host3" the first pass leaves cursor at "3"; the second finds no further
    // separator, returns that "3" and sets cursor to null, which ends the loop.
    while (cursor != nullptr) {
        last = UTIL_StrSplitBySeparator(&cursor, kScsiHostSep);
        if (cursor != nullptr) {
            last = cursor;
        }
    }
    int32_t num = -1;
    // Without any separator last is the whole path, which does not begin with a number, so the
    // parse fails and the device is dropped.
    if (sscanf_s(last, "%d", &num) != 1) {
        SCAN_LOG(KLS_LOG_ERROR, "get host num by scsi host path{%s} fail.\n", VX_ESC(path));
        return;
    }
    SCAN_HOST_T *host = SCAN_CreateScsiHost(num, path);
    if (host != nullptr) {
        UIL_ListAddTail(&host->link, &g_scanHostList);
    }
}

// Accepts "nvme" followed by nothing but digits: "nvme3" passes, "nvme0n1" and "nvme0/power" do
// not. The name later becomes "/dev/<name>" for the nvme program, so no slash, blank or option may
// slip into it.
MPI_RESULT_E SCAN_CheckNvmeCtrlName(const char *name)
{
    if (name == nullptr || strncmp(name, "nvme", 4) != 0) {
        return MPI_RET_FAIL;
    }
    for (const char *p = name + 4; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return MPI_RET_FAIL;
        }
    }
    return MPI_RET_OK;
}

SCAN_NVME_CTRL_T *SCAN_CreateNvmeCtrl(const char *name)
{
    // A null name is refused by this check too, which is why the message has to substitute an
    // empty text for it.
    if (SCAN_CheckNvmeCtrlName(name) != MPI_RET_OK) {
        SCAN_LOG(KLS_LOG_ERROR, "get the ctrl{%s} is invalid.\n", VX_ESC(name != nullptr ? name : ""));
        return nullptr;
    }
    auto *ctrl = static_cast<SCAN_NVME_CTRL_T *>(calloc(1, sizeof(SCAN_NVME_CTRL_T)));
    if (ctrl == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "malloc nvme ctrl fail\n");
        return nullptr;
    }
    UIL_ListInit(&ctrl->link);
    /* A name that does not fit whole is refused: cut, it would name another controller. */
    if (strnlen(name, SCAN_NVME_NAME_LEN) >= SCAN_NVME_NAME_LEN ||
        strncpy_s(ctrl->name, sizeof(ctrl->name), name, SCAN_NVME_NAME_LEN - 1) != EOK) {
        SCAN_LOG(KLS_LOG_ERROR, "strncpy_s ctrl failed by{%s}.\n", VX_ESC(name));
        free(ctrl);
        return nullptr;
    }
    SCAN_LOG(KLS_LOG_INFO, "create nvme ctrl{%s} finish.\n", VX_ESC(ctrl->name));
    return ctrl;
}

void SCAN_HandUdevNvmeHost(const char *path, struct udev_device *)
{
    if (path == nullptr) {
        return;
    }
    char buf[SCAN_PATH_LEN];
    CopyPath(path, buf);
    char *cursor = buf;
    (void)UTIL_StrSplitBySeparator(&cursor, kNvmeFabricsSep);
    // Locally attached controllers do not have the fabrics directory in their path. They leave
    // here and are therefore not rescanned.
    if (cursor == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "nvme strtok ctrl by path{%s} fail.\n", VX_ESC(path));
        return;
    }
    SCAN_NVME_CTRL_T *ctrl = SCAN_CreateNvmeCtrl(cursor);
    if (ctrl != nullptr) {
        UIL_ListAddTail(&ctrl->link, &g_scanNvmeCtrlList);
    }
}

// Fills g_scanSessionList: there is no separate list of disks, each accepted one hangs under its
// session.
void SCAN_GetAllScsiDisk(void)
{
    if (INTF_UTIL_UdevGetDevice("scsi_disk", SCAN_HandUdevScsiDisk) != MPI_RET_OK) {
        SCAN_SAY(KLS_LOG_ERROR, "ERROR: get scsi disk fail by udev.\n");
    }
}

void SCAN_HandUdevScsiDisk(const char *path, struct udev_device *)
{
    if (path == nullptr) {
        return;
    }
    char buf[SCAN_PATH_LEN] = {0};
    if (!FitsPath(path) || strncpy_s(buf, sizeof(buf), path, SCAN_PATH_LEN - 1) != EOK) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk path{%s} copy fail.\n", VX_ESC(path));
        return;
    }
    char *cursor = buf;
    // For ".../2:0:1:5/scsi_disk/2:0:1:5" dir becomes the SCSI device's directory ".../2:0:1:5"
    // and cursor the address "2:0:1:5". That directory holds the vendor, model, wwid, generic and
    // delete entries used later.
    char *dir = UTIL_StrSplitBySeparator(&cursor, kScsiDiskSep);
    if (cursor == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk strtok hctl by path{%s} fail.\n", VX_ESC(path));
        return;
    }
    SCAN_CreateScsiDisk(cursor, dir);
}

// The node belongs to this method until SCAN_AddDiskToSession has linked it. Each failure before
// that frees it here, so a rejected disk leaves nothing but a log line.
void SCAN_CreateScsiDisk(const char *hctl, const char *devDir)
{
    uint32_t h = 0, c = 0, t = 0, l = 0;
    if (sscanf_s(hctl, "%u:%u:%u:%u", &h, &c, &t, &l) != 4) {
        SCAN_LOG(KLS_LOG_ERROR, "get h:c:t:l{%s} by scsi disk path{%s} fail.\n", VX_ESC(hctl), VX_ESC(devDir));
        return;
    }
    auto *disk = static_cast<SCAN_DISK_T *>(calloc(1, sizeof(SCAN_DISK_T)));
    if (disk == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "malloc scsi disk fail by path{%s}.\n", VX_ESC(devDir));
        return;
    }
    if (!FitsPath(devDir) || strncpy_s(disk->devDir, sizeof(disk->devDir), devDir, SCAN_PATH_LEN - 1) != EOK) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get path{%s} copy fail.\n", VX_ESC(devDir));
        free(disk);
        return;
    }
    disk->host = h;
    disk->channel = c;
    disk->target = t;
    disk->lun = l;
    // The order matters: the session is looked up or created only after the disk has passed its
    // checks, so a session never exists without a disk.
    if (SCAN_InitScsiDisk(disk) != MPI_RET_OK || SCAN_AddDiskToSession(disk) != MPI_RET_OK) {
        free(disk);
        return;
    }
    SCAN_LOG(KLS_LOG_INFO, "create scsi disk{%u:%u:%u:%u, %s, %s, %s, %s} finish.\n", h, c, t, l,
             VX_ESC(disk->vendor), VX_ESC(disk->model), VX_ESC(disk->wwid), VX_ESC(disk->sgPath));
}

MPI_RESULT_E SCAN_InitScsiDisk(SCAN_DISK_T *disk)
{
    // A disk counts as kept until SCAN_CheckSessionDisks finds evidence against it. Disks in this
    // state are deleted only when their whole session is without connection.
    disk->state = SCAN_DISK_KEPT;
    UIL_ListInit(&disk->link);
    /* The reads keep a byte for the terminator: 8 vendor and 16 model characters. */
    if (INTF_UTIL_Read(disk->devDir, "vendor", disk->vendor, sizeof(disk->vendor)) < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get vendor fail by path{%s}.\n", VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    // Unlike the vendor, a missing model does not reject the disk: the support check then runs
    // with an empty model.
    if (INTF_UTIL_Read(disk->devDir, "model", disk->model, sizeof(disk->model)) < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get product fail by path{%s}.\n", VX_ESC(disk->devDir));
        disk->model[0] = '\0';
    }
    // SCSI pads these fields with blanks on the right, so "ABC     " has to become "ABC" before
    // the support check sees it.
    UTIL_TrimTailSpace(disk->vendor, sizeof(disk->vendor));
    UTIL_TrimTailSpace(disk->model, sizeof(disk->model));
    if (!UDEV_DeviceIsSupport(disk->vendor, disk->model)) {
        SCAN_LOG(KLS_LOG_INFO, "scsi disk{%u:%u:%u:%u} isn't support with vendor{%s} product{%s}.\n",
                 disk->host, disk->channel, disk->target, disk->lun, VX_ESC(disk->vendor),
                 VX_ESC(disk->model));
        return MPI_RET_FAIL;
    }
    if (SCAN_GetScsiDiskWwid(disk) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    return SCAN_GetScsiDiskSgName(disk);
}

// Stores the identifier that sysfs shows for the disk. SCAN_CheckSessionDisks compares it with the
// one the device itself gives later, to notice that another volume now sits behind the same
// address.
MPI_RESULT_E SCAN_GetScsiDiskWwid(SCAN_DISK_T *disk)
{
    char buf[SCAN_PATH_LEN] = {0};
    if (INTF_UTIL_Read(disk->devDir, "wwid", buf, sizeof(buf)) < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get wwid fail by path{%s}.\n", VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    char *cursor = buf;
    char *before = UTIL_StrSplitBySeparator(&cursor, kNaaPrefix);
    // Identifiers of another kind, such as "eui." or "t10.", lack the prefix and leave cursor
    // null. An 8-byte NAA identifier has only 16 digits. Both are refused, since the length must
    // be exactly 32.
    if (cursor == nullptr || strlen(cursor) != kWwidDigits) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get wwid{%s, %s} fail by path{%s}.\n", VX_ESC(before),
                 VX_ESC(cursor != nullptr ? cursor : ""), VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    if (!UTIL_IsHexString(cursor)) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get wwid{%s} fail by path{%s}.\n", VX_ESC(cursor),
                 VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    if (strncpy_s(disk->wwid, sizeof(disk->wwid), cursor, kWwidDigits) != EOK) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi disk get wwid{%s} copy fail by path{%s}.\n", VX_ESC(cursor),
                 VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The "generic" entry is a symbolic link that ends in the node's name: "scsi_generic/sg4" gives
// "/dev/sg4".
MPI_RESULT_E SCAN_GetScsiDiskSgName(SCAN_DISK_T *disk)
{
    char link[SCAN_PATH_LEN] = {0};
    // snprintf_s returns -1 when the text does not fit, so a path that is too long is refused and
    // never used in a cut form.
    if (snprintf_s(link, sizeof(link), sizeof(link) - 1, "%s/generic", disk->devDir) == -1) {
        SCAN_LOG(KLS_LOG_ERROR, "structure full name fail with path{%s}.\n", VX_ESC(disk->devDir));
        return MPI_RET_FAIL;
    }
    char target[kLinkLen] = {0};
    // readlink writes no terminator. The zero-filled buffer and the size less one make sure that
    // there is one.
    if (readlink(link, target, sizeof(target) - 1) < 0) {
        SCAN_LOG(KLS_LOG_ERROR, "full name{%s} read link fail.\n", VX_ESC(link));
        return MPI_RET_FAIL;
    }
    // Splitting cuts the text in target, so the message below needs an untouched copy of the link.
    char linkText[kLinkLen] = {0};
    (void)memcpy_s(linkText, sizeof(linkText), target, sizeof(target));
    char *cursor = target;
    (void)UTIL_StrSplitBySeparator(&cursor, kScsiGenericSep);
    if (cursor == nullptr || strncmp(cursor, "sg", 2) != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "full name{%s} read link{%s} sg name{%s} invalid.\n", VX_ESC(link),
                 VX_ESC(linkText), VX_ESC(cursor != nullptr ? cursor : ""));
        return MPI_RET_FAIL;
    }
    if (snprintf_s(disk->sgPath, sizeof(disk->sgPath), sizeof(disk->sgPath) - 2, "/dev/%s", cursor) == -1) {
        SCAN_LOG(KLS_LOG_ERROR, "structure sg name fail with name{%s}.\n", VX_ESC(cursor));
        return MPI_RET_FAIL;
    }
    /* The node's literal name is kept; it is found under the root prefix. */
    std::string real;
    // Both REPORT LUNS and the inquiry open this node for reading. A disk whose node cannot be
    // read could not be judged, so it is left out here.
    if (vxroot::resolve(disk->sgPath, real) != 0 || access(real.c_str(), R_OK) != 0) {
        SCAN_LOG(KLS_LOG_ERROR, "sg{%s} check read authority fail.\n", VX_ESC(disk->sgPath));
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Host, channel and target form the key: 2:0:1:0 and 2:0:1:5 share a session, 2:0:2:0 gets
// another. A new session is put on the global list at once, and the list owns it.
SCAN_SESSION_T *SCAN_SessionLookupCreate(SCAN_DISK_T *disk)
{
    for (SCAN_LIST_T *n = g_scanSessionList.next; n != &g_scanSessionList; n = n->next) {
        auto *s = ContainerOf<SCAN_SESSION_T>(n);
        if (s->host == disk->host && s->channel == disk->channel && s->target == disk->target) {
            return s;
        }
    }
    // The zero fill matters: luns starts null and lunCount 0, which SCAN_IsLunReported,
    // SCAN_ParseReportLunids and the release rely on.
    auto *s = static_cast<SCAN_SESSION_T *>(calloc(1, sizeof(SCAN_SESSION_T)));
    if (s == nullptr) {
        SCAN_LOG(KLS_LOG_ERROR, "scsi session malloc fail by sg{%s}.\n", VX_ESC(disk->sgPath));
        return nullptr;
    }
    UIL_ListInit(&s->link);
    UIL_ListInit(&s->disks);
    s->host = disk->host;
    s->channel = disk->channel;
    s->target = disk->target;
    UIL_ListAddTail(&s->link, &g_scanSessionList);
    SCAN_LOG(KLS_LOG_INFO, "create scsi session{%u:%u:%u} finish.\n", s->host, s->channel, s->target);
    return s;
}

// On failure the disk is not linked and stays the caller's to free.
MPI_RESULT_E SCAN_AddDiskToSession(SCAN_DISK_T *disk)
{
    SCAN_SESSION_T *s = SCAN_SessionLookupCreate(disk);
    if (s == nullptr) {
        return MPI_RET_FAIL;
    }
    UIL_ListAddTail(&disk->link, &s->disks);
    return MPI_RET_OK;
}

// Takes the first node until none is left, so next is never read from a node that has been freed.
void SCAN_FreeSessionDisks(SCAN_SESSION_T *session)
{
    while (!UIL_ListEmpty(&session->disks)) {
        SCAN_LIST_T *n = session->disks.next;
        UIL_ListDel(n);
        free(ContainerOf<SCAN_DISK_T>(n));
    }
}

void SCAN_FreeSessionList(void)
{
    while (!UIL_ListEmpty(&g_scanSessionList)) {
        SCAN_LIST_T *n = g_scanSessionList.next;
        UIL_ListDel(n);
        auto *s = ContainerOf<SCAN_SESSION_T>(n);
        // The head of the disk list lies inside the session, so the disks must go before the
        // session itself is freed.
        SCAN_FreeSessionDisks(s);
        // Still null when no LUN list was stored or the last one was empty; free accepts that.
        free(s->luns);
        free(s);
    }
}

void SCAN_FreeHostList(void)
{
    while (!UIL_ListEmpty(&g_scanHostList)) {
        SCAN_LIST_T *n = g_scanHostList.next;
        UIL_ListDel(n);
        free(ContainerOf<SCAN_HOST_T>(n));
    }
}

void SCAN_FreeNvmeCtrlList(void)
{
    while (!UIL_ListEmpty(&g_scanNvmeCtrlList)) {
        SCAN_LIST_T *n = g_scanNvmeCtrlList.next;
        UIL_ListDel(n);
        free(ContainerOf<SCAN_NVME_CTRL_T>(n));
    }
}
