// Stale disks of vxRescan_plus: classification of every disk (no connect, removed, changed), the
// report, the question of mutual mode and the deletion through the SCSI device's "delete".
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scan.h"
#include "util_dev_attr.h"
#include "vx_escape.h"

// Asks each session's target which LUNs it still presents and the disks for their current
// identifiers, and marks the disks that no longer match. The marked ones are then listed and,
// unless silent mode is on, deleted only after a yes. SCAN_CheckAllSessions has to run before
// SCAN_DeleteChangeMap, because it sets the states and both counters. The counters are only ever
// raised here, so they fit one check per run. Deletion leaves the nodes on their lists for the
// free functions.
int32_t g_scanRemovedCount = 0;
int32_t g_scanRemappedCount = 0;

namespace {

template <typename T>
T *Entry(SCAN_LIST_T *node)
{
    return reinterpret_cast<T *>(node);
}

// The if with an initializer gives the body a typed variable, while break and continue still act
// on the for. The next pointer is read after the body, so the body must not free or unlink the
// current entry. Nested loops need different variable names, since the node's name is made from
// them.
#define FOR_EACH_SESSION(s)                                                                  \
    for (SCAN_LIST_T *s##Node = g_scanSessionList.next; s##Node != &g_scanSessionList;       \
         s##Node = s##Node->next)                                                             \
        if (SCAN_SESSION_T *s = Entry<SCAN_SESSION_T>(s##Node); s != nullptr)
#define FOR_EACH_DISK(s, d)                                                                  \
    for (SCAN_LIST_T *d##Node = (s)->disks.next; d##Node != &(s)->disks; d##Node = d##Node->next) \
        if (SCAN_DISK_T *d = Entry<SCAN_DISK_T>(d##Node); d != nullptr)

const char *const kYes[] = {"yes", "y", "YES", "Y"};
const char *const kNo[] = {"no", "n", "NO", "N"};

bool OneOf(const char *text, const char *const (&words)[4])
{
    for (const char *w : words) {
        if (strcmp(text, w) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Counts the disks, then looks for one that answers REPORT LUNS, then judges each disk. The LUN
// list belongs to the target, so the first answer serves the whole session and the search stops
// there.
void SCAN_CheckSessionDisks(SCAN_SESSION_T *session)
{
    uint32_t total = 0, noLuns = 0, noWwn = 0;
    FOR_EACH_DISK(session, disk)
    {
        ++total;
        (void)disk;
    }
    FOR_EACH_DISK(session, disk)
    {
        if (SCAN_ReportLun(session, disk->sgPath) == MPI_RET_OK) {
            session->state = SCAN_SESSION_CONNECTED;
            break;
        }
        ++noLuns;
    }
    FOR_EACH_DISK(session, disk)
    {
        // Only a list that was really received can prove a LUN gone. Without one the disk goes on
        // to the identifier check and is not marked as removed.
        if (session->state == SCAN_SESSION_CONNECTED && !SCAN_IsLunReported(disk, session)) {
            disk->state = SCAN_DISK_REMOVED;
            ++g_scanRemovedCount;
            continue;
        }
        // An unreadable identifier is no proof of a change: the disk stays kept and counts only
        // towards the verdict on the session.
        if (SCAN_GetDiskWwn(disk) != MPI_RET_OK) {
            ++noWwn;
            continue;
        }
        // The kernel may record the identifier's digits in either case.
        if (strcasecmp(disk->curWwn, disk->wwid) != 0) {
            disk->state = SCAN_DISK_REMAPPED;
            ++g_scanRemappedCount;
        }
    }
    // The session is lost only if each disk failed both commands. With three disks, noLuns 3 and
    // noWwn 2 do not suffice, because one disk still gave its identifier.
    if (noLuns == total && noWwn == total) {
        session->state = SCAN_SESSION_NO_CONNECT;
    }
}

void SCAN_CheckAllSessions(void)
{
    FOR_EACH_SESSION(session)
    {
        SCAN_CheckSessionDisks(session);
    }
}

// Returns the number of disks printed, not of sessions, so that it can be added to the other two
// counts.
int32_t SCAN_PrintNoConnect(void)
{
    int32_t lines = 0;
    FOR_EACH_SESSION(session)
    {
        if (session->state != SCAN_SESSION_NO_CONNECT) {
            continue;
        }
        SCAN_SAY(KLS_LOG_WARN, "scsi session(%u:%u:%u) is no connect, include below scsi disk:\n",
                 session->host, session->channel, session->target);
        FOR_EACH_DISK(session, disk)
        {
            SCAN_SAY(KLS_LOG_WARN, "    %u:%u:%u:%u\n", disk->host, disk->channel, disk->target, disk->lun);
            ++lines;
        }
    }
    return lines;
}

int32_t SCAN_PrintRemoved(void)
{
    if (g_scanRemovedCount <= 0) {
        return g_scanRemovedCount;
    }
    SCAN_SAY(KLS_LOG_WARN, "there are many scsi disk removed, include below %d scsi disk:\n", g_scanRemovedCount);
    FOR_EACH_SESSION(session)
    {
        FOR_EACH_DISK(session, disk)
        {
            if (disk->state == SCAN_DISK_REMOVED) {
                SCAN_SAY(KLS_LOG_WARN, "    %u:%u:%u:%u\n", disk->host, disk->channel, disk->target, disk->lun);
            }
        }
    }
    return g_scanRemovedCount;
}

int32_t SCAN_PrintRemapped(void)
{
    if (g_scanRemappedCount <= 0) {
        return g_scanRemappedCount;
    }
    SCAN_SAY(KLS_LOG_WARN, "there are many scsi disk changed, include below %d scsi disk:\n", g_scanRemappedCount);
    FOR_EACH_SESSION(session)
    {
        FOR_EACH_DISK(session, disk)
        {
            if (disk->state == SCAN_DISK_REMAPPED) {
                SCAN_SAY(KLS_LOG_WARN, "    %u:%u:%u:%u [%s -> %s]\n", disk->host, disk->channel,
                         disk->target, disk->lun, disk->wwid, disk->curWwn);
            }
        }
    }
    return g_scanRemappedCount;
}

// Asks until it gets a listed word or the input ends. Single bytes are read so that nothing beyond
// the newline is taken from the input.
bool SCAN_ReadUserYesOrNo(void)
{
    for (;;) {
        char buf[SCAN_ANSWER_LEN] = {0};
        size_t got = 0;
        bool ended = false;
        while (got < sizeof(buf)) {
            char c = 0;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ended = true;
                break;
            }
            buf[got++] = c;
            if (c == '\n') {
                break;
            }
        }
        // One byte longer than buf, so the text is terminated even when the buffer was filled
        // completely.
        char shown[SCAN_ANSWER_LEN + 1] = {0};
        (void)memcpy(shown, buf, got);
        SCAN_LOG(KLS_LOG_INFO, "input {%s}\n", VX_ESC(shown));
        if (got == 0 && ended) {
            // Nothing more can be read: no answer is no, and nothing is deleted.
            SCAN_LOG(KLS_LOG_WARN, "input ended, take it as no.\n");
            return false;
        }
        // A completely filled buffer is never taken as an answer; what remains of such a line is
        // read as the next one. For "yes" and a newline got is 4, and clearing shown[3] leaves
        // "yes".
        if (got < sizeof(buf)) {
            shown[got - 1] = '\0';
            if (OneOf(shown, kYes)) {
                return true;
            }
            if (OneOf(shown, kNo)) {
                return false;
            }
        }
        SCAN_SAY(KLS_LOG_ERROR, "Error: Invalid input!\nRetry input [yes|no]: ");
        if (ended) {
            // The last line had no end and no more comes: asking again would never be answered.
            return false;
        }
    }
}

void SCAN_DeleteChangeDisk(void)
{
    SCAN_SAY(KLS_LOG_INFO, "delete all map view changed scsi disk:\n");
    FOR_EACH_SESSION(session)
    {
        FOR_EACH_DISK(session, disk)
        {
            // In a session without connection the disks are still marked as kept, so the session's
            // state has to be tested as well for them to be deleted.
            if (session->state != SCAN_SESSION_NO_CONNECT && disk->state == SCAN_DISK_KEPT) {
                continue;
            }
            // This makes the kernel drop its SCSI device; the volume on the array is not touched.
            // A failure is reported and the next disk follows.
            if (INTF_UTIL_Write(disk->devDir, "delete", "1", 1) > 0) {
                SCAN_SAY(KLS_LOG_INFO, "    delete %u:%u:%u:%u success.\n", disk->host, disk->channel,
                         disk->target, disk->lun);
            } else {
                SCAN_SAY(KLS_LOG_ERROR, "    delete %u:%u:%u:%u fail.\n", disk->host, disk->channel,
                         disk->target, disk->lun);
            }
        }
    }
}

void SCAN_DeleteChangeMap(void)
{
    const int32_t noConnect = SCAN_PrintNoConnect();
    const int32_t removed = SCAN_PrintRemoved();
    const int32_t remapped = SCAN_PrintRemapped();
    // No disk is counted twice: a session without connection gave neither a LUN list nor an
    // identifier, so none of its disks was marked as removed or changed.
    if (noConnect + removed + remapped == 0) {
        return;
    }
    // Any other value of g_scanSilent skips the question, and the listed disks are deleted at
    // once.
    if (g_scanSilent == 0) {
        SCAN_SAY(KLS_LOG_INFO,
                 "If you want delete all map view changed scsi disk, please input [yes], or input [no]:");
        if (!SCAN_ReadUserYesOrNo()) {
            return;
        }
    }
    SCAN_DeleteChangeDisk();
}
