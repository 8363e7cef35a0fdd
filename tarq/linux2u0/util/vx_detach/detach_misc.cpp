// Misc-device requests of vx_detach: the device-number list (asked again with a larger record
// while it does not fit) and one detach request per device number.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "detach.h"
#include "util_bounded.h"
#include "util_dev_ops.h"
#include "vx_escape.h"

// Turns the base module's space-separated device-number list into one detach request per number.
// Both kinds of request go through the one descriptor kept here, so the device must be opened
// first and closed last. The list call sizes a blank record, sends it, and copies the answer out
// as a string the caller frees; the detach call then cuts that same string into tokens and sends a
// filled record for each. A failure at any step ends the work with a log line.
int g_detachMiscFd = -1;

namespace {

// The record is both request and answer: after a list request its result and length fields are
// read back from the same memory, so it must stay allocated until they have been used.
int MiscIoctl(unsigned long cmd, MISC_IOCTL_DEV_NUMER_ST *record)
{
    return UTIL_GetDevOps()->pfnIoctl(g_detachMiscFd, cmd, record);
}

}  // namespace

MPI_RESULT_E DETACH_OpenMiscDevice(void)
{
    if (g_detachMiscFd > 0) {
        DETACH_LOG(KLS_LOG_WARN, "already open /dev/%s.\n", DETACH_MISC_DEV_NAME);
        return MPI_RET_OK;
    }
    g_detachMiscFd = UTIL_GetDevOps()->pfnOpen(DETACH_MISC_DEV_PATH, O_RDWR | O_CLOEXEC);
    if (g_detachMiscFd < 0) {
        DETACH_LOG(KLS_LOG_ERROR, "Open the misc device {%s} failed.\n", DETACH_MISC_DEV_PATH);
        g_detachMiscFd = -1;
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Resets the descriptor to -1, so a second call closes nothing and a later open starts afresh.
void DETACH_CloseMiscDevice(void)
{
    if (g_detachMiscFd >= 0) {
        (void)UTIL_GetDevOps()->pfnClose(g_detachMiscFd);
    }
    g_detachMiscFd = -1;
}

// With text, its own length sets the size and the length argument is ignored; without text, a
// blank record of the given length is built to receive an answer. A zero or negative length ends
// as n == 0 and is refused. The caller frees the record.
MISC_IOCTL_DEV_NUMER_ST *DETACH_AllocIoctlDataInfo(const char *text, int length)
{
    const size_t n = text != nullptr ? strlen(text) : (length > 0 ? static_cast<size_t>(length) : 0);
    if (n == 0 || n > VX_MISC_MAX_DATA_LEN) {
        DETACH_LOG(KLS_LOG_ERROR, "Get the para devNumLen invalid.\n");
        return nullptr;
    }
    auto *record = static_cast<MISC_IOCTL_DEV_NUMER_ST *>(malloc(n + VX_MISC_REC_HEAD_SIZE));
    if (record == nullptr) {
        DETACH_LOG(KLS_LOG_ERROR, "Alloc the ioctrl data failed.\n");
        return nullptr;
    }
    (void)memset_s(record, VX_MISC_REC_HEAD_SIZE, 0, VX_MISC_REC_HEAD_SIZE);
    // The data length counts the terminator: a request for 1023 characters announces 1024 bytes.
    record->uiDataLen = static_cast<uint32_t>(n + 1);
    if (text == nullptr) {
        (void)memset_s(record->acData, n + 1, 0, n + 1);
        return record;
    }
    if (memcpy_s(record->acData, n + 1, text, n) != EOK) {
        free(record);
        DETACH_LOG(KLS_LOG_ERROR, "Copy the devinfo{%s} to ioctrl data failed.\n", VX_ESC(text));
        return nullptr;
    }
    record->acData[n] = '\0';
    return record;
}

char *DETACH_AllocDeviceNums(const MISC_IOCTL_DEV_NUMER_ST *record)
{
    if (record->iResult != MPI_RET_OK) {
        DETACH_LOG(KLS_LOG_ERROR, "Check the para ctrlParam is invalid.\n");
        return nullptr;
    }
    // Never more than the record holds, whatever length came back with it.
    const uint32_t len = record->uiRetLen < record->uiDataLen ? record->uiRetLen : record->uiDataLen;
    auto *out = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (out == nullptr) {
        DETACH_LOG(KLS_LOG_ERROR, "Alloc the output String failed.\n");
        return nullptr;
    }
    (void)memset_s(out, static_cast<size_t>(len) + 1, 0, static_cast<size_t>(len) + 1);
    // No devices gives an empty string, not NULL, so the caller can tell an empty list from a
    // failure.
    if (len == 0) {
        return out;
    }
    if (memcpy_s(out, static_cast<size_t>(len) + 1, record->acData, len) != EOK) {
        free(out);
        DETACH_LOG(KLS_LOG_ERROR, "Copy the information to output string failed.\n");
        return nullptr;
    }
    out[len] = '\0';
    return out;
}

char *DETACH_GetAllDeviceForDetach(void)
{
    uint32_t length = DETACH_FIRST_LIST_LEN;
    for (int pass = 1;; ++pass) {
        MISC_IOCTL_DEV_NUMER_ST *record = DETACH_AllocIoctlDataInfo(nullptr, static_cast<int>(length));
        if (record == nullptr) {
            return nullptr;
        }
        const int ret = MiscIoctl(VX_MISC_GET_CMD, record);
        if (ret < 0) {
            free(record);
            DETACH_LOG(KLS_LOG_ERROR, "Send ioctl cmd VX_MISC_GET_CMD failed ret{%d}.\n", ret);
            return nullptr;
        }
        // The ioctl itself can succeed while the record reports a list that did not fit, so this
        // result is tested apart from ret.
        if (record->iResult == MPI_RET_BUFFER_TOO_SMALL) {
            // The needed length is taken before the record is freed. If the first pass asks for
            // 1023 and the answer needs 5000, the second pass allocates for 5000; an eighth answer
            // that still does not fit gives up.
            length = record->uiNeedLen;
            free(record);
            // A list that keeps growing, or one larger than the base module can ever send, ends
            // the request instead of asking again without end.
            if (pass >= DETACH_MAX_LIST_PASSES || length == 0 || length > VX_MISC_MAX_DATA_LEN) {
                DETACH_LOG(KLS_LOG_ERROR, "Get the device list failed with need len{%u} after %d passes.\n",
                           length, pass);
                return nullptr;
            }
            continue;
        }
        char *list = DETACH_AllocDeviceNums(record);
        free(record);
        return list;
    }
}

// Cuts the list in place, so its text is spent afterwards. "A B" sends A, then B; if A fails, B is
// never sent, and devices detached earlier stay detached.
MPI_RESULT_E DETACH_SendDeviveToDetach(char *list)
{
    if (list == nullptr || list[0] == '\0') {
        DETACH_LOG(KLS_LOG_WARN, "Check input pare is invalid.\n");
        return MPI_RET_INVALID_PARAM;
    }
    char *context = nullptr;
    for (char *token = strtok_s(list, " ", &context); token != nullptr; token = strtok_s(nullptr, " ", &context)) {
        MISC_IOCTL_DEV_NUMER_ST *record = DETACH_AllocIoctlDataInfo(token, static_cast<int>(strlen(token)));
        if (record == nullptr) {
            DETACH_LOG(KLS_LOG_ERROR, "Alloc ioctl data for specific device detach failed.\n");
            return MPI_RET_FAIL;
        }
        const int ret = MiscIoctl(VX_MISC_DETACH_CMD, record);
        free(record);
        if (ret < 0) {
            DETACH_LOG(KLS_LOG_ERROR, "Send ioctl cmd VX_MISC_DETACH_CMD failed ret{%d}.\n", ret);
            return MPI_RET_FAIL;
        }
    }
    return MPI_RET_OK;
}
