// "show iostat file_name=": the report file created, then one-second samples shown as the average
// of every interval on the screen and written as the average of every archive time into the
// report, until the duration ends, Ctrl-C, or the disk fills up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpcli_iostat.h"
#include "mpcli_iostat_hooks.h"
#include "mpcli_iostat_print.h"
#include "mpcli_iostat_run.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpi_usr.h"
#include "uil_perf_report.h"
#include "uil_util.h"

namespace {

// Records one-second samples into two running sums, one averaged for the screen after a number of
// passes, the other averaged for the report after a span of clock time. MPCLI_ShowIoPerfInfo picks
// between the screen-only loop and a recording, creates the report file and hands over to
// Recording::Run. The loop lives as long as the shared run counter is not 0, and once it has
// started each way out goes through Recording::End. Files are checked under their real paths but
// written under the names MPCLI_PerfPathForWriter gives, with an empty string where there is none.
std::string ForWriter(const char *real)
{
    char acPath[MPCLI_PERF_FILE_LEN] = {0};
    return MPCLI_PerfPathForWriter(real, acPath, sizeof(acPath)) ? std::string(acPath) : std::string();
}

const char kLowSpace[] = "The specified disk space is less than 180M or get disk space failed.";

/* The lists and buffer of one recording, released together on every way out. */
struct Recording {
    // The first five members are filled by position in ShowAndWrite, so their order must match
    // that initialiser; ids and info stay the caller's.
    const uint32_t *ids;
    uint32_t count;
    uint32_t kind;
    int32_t filter;
    MPCLI_PERF_SAMPLE_INFO_T *info;
    // Owned by the recording and freed in End; Format fills it and WriteRows sends it to the
    // report, in that order.
    char *rows = nullptr;
    UIL_LIST_HEAD_T sample = {};
    UIL_LIST_HEAD_T screen = {};
    UIL_LIST_HEAD_T file = {};
    // Initialisers run in order of declaration, so info must stay above the two paths built from
    // it.
    std::string dirForWriter = ForWriter(info->acPerfDir);
    std::string fileForWriter = ForWriter(info->acPerfFile);

    // The two kinds have different node types and need their own release call. A list may come
    // here twice, once after its average was shown or written and again from End, so its head must
    // still be usable after a release.
    void FreeList(UIL_LIST_HEAD_T *list)
    {
        if (kind == MPCLI_IOSTAT_OBJ_VLUN) {
            INTF_UIL_EnumeratePathPerfEnd(list);
        } else {
            INTF_UIL_EnumeratePhyPathPerfEnd(list);
        }
    }

    /* The loop's end: the counter back at 0 and everything released. */
    uint8_t End(uint8_t result)
    {
        MPCLI_EndIostatRun();
        FreeList(&sample);
        FreeList(&screen);
        FreeList(&file);
        free(rows);
        rows = nullptr;
        return result;
    }

    void Show(UIL_LIST_HEAD_T *list)
    {
        if (kind == MPCLI_IOSTAT_OBJ_VLUN) {
            (void)MPCLI_PrintVlunsIoPerfInfo(list, ids, count, filter);
        } else {
            (void)MPCLI_PrintArraysIoPerfInfo(list, ids, count);
        }
    }

    void Format(UIL_LIST_HEAD_T *list)
    {
        if (kind == MPCLI_IOSTAT_OBJ_VLUN) {
            (void)INTF_UIL_FormatVlunsIoPerfInfo(list, (uint32_t)filter, rows, UIL_PERF_REPORT_BUF_LEN);
        } else {
            (void)INTF_UIL_FormatArraysIoPerfInfo(list, rows, UIL_PERF_REPORT_BUF_LEN);
        }
    }

    void WriteHead() { INTF_UIL_InitPerfFileHead(dirForWriter.c_str(), fileForWriter.c_str(), kind); }
    void WriteRows() { (void)INTF_UIL_WriteFileByPath(dirForWriter.c_str(), fileForWriter.c_str(), rows); }

    uint8_t Run();
};

// The first sample is shown and written as it is and enters neither average. Later ones are added
// to both sums, which are reset independently. Returns 1 when Ctrl-C or the duration ended the
// run, 0 on a failure or low disk space.
uint8_t Recording::Run()
{
    // All three lists need valid heads before the loop, because End releases them even when the
    // first sample fails.
    UIL_ListInit(&sample);
    UIL_ListInit(&screen);
    UIL_ListInit(&file);
    rows = static_cast<char *>(MPCLI_ZMalloc(UIL_PERF_REPORT_BUF_LEN));
    if (rows == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", kind == MPCLI_IOSTAT_OBJ_VLUN
                                          ? "Allocate memory for \"paucPerfInfo\" fail"
                                          : "Malloc paucPerfInfo buffer fail");
        (void)fputs("error: some system errors happened! please try again\n", stdout);
        (void)fflush(stdout);
        // Returns without End, as the counter has not been raised and the lists are still empty.
        return 0;
    }
    /* Archive time and duration run on a clock that a change of the wall clock leaves alone. */
    const uint64_t start = MPCLI_IostatNow();
    uint64_t lastWrite = start;
    uint32_t screenCount = 0;
    uint32_t fileCount = 0;
    bool firstPass = true;
    MPCLI_IncIostatRunCount();
    while (MPCLI_GetIostatRunCount() != 0) {
        UIL_ListInit(&sample);
        if (MPCLI_IostatSample(ids, count, 1, kind, &sample) != MPI_RET_OK) {
            return End(0);
        }
        if (firstPass) {
            firstPass = false;
            Show(&sample);
            Format(&sample);
            WriteHead();
            WriteRows();
            FreeList(&sample);
            lastWrite = MPCLI_IostatNow();
            continue;
        }
        // Raised before the sums are updated, so each count passed along includes the current
        // sample and is 1 for the first one after a reset.
        ++screenCount;
        ++fileCount;
        if (INTF_UIL_AccumulatePerfList(&screen, &sample, kind, screenCount) != 1 ||
            INTF_UIL_AccumulatePerfList(&file, &sample, kind, fileCount) != 1) {
            return End(0);
        }
        // The screen goes by passes and not by the clock: with an interval of 5 the first average
        // covers passes 2 to 6, the next 7 to 11.
        if (screenCount == info->uiInterval) {
            INTF_UIL_AveragePerfList(&screen, kind, info->uiInterval);
            Show(&screen);
            FreeList(&screen);
            screenCount = 0;
        }
        const uint64_t now = MPCLI_IostatNow();
        if (now >= lastWrite + info->uiArchiveTime) {
            // Divides by the samples really taken, not by the archive time: if passes run a little
            // over a second, 60 seconds may hold only 58 of them.
            INTF_UIL_AveragePerfList(&file, kind, fileCount);
            Format(&file);
            if (access(info->acPerfDir, F_OK) != 0) {
                /* A new file in a recreated directory starts with its header lines. */
                WriteHead();
            }
            WriteRows();
            // Looked at after the write, so the rows just averaged are in the report before the
            // recording stops.
            if (MPCLI_IostatFreeSpace(info->acPerfDir) <= MPCLI_PERF_MIN_FREE_KB) {
                UIL_LOG(kind == MPCLI_IOSTAT_OBJ_VLUN ? KLS_LOG_ERROR : KLS_LOG_WARN, "%s", kLowSpace);
                (void)printf("\n%s\n", kLowSpace);
                (void)fflush(stdout);
                return End(0);
            }
            FreeList(&file);
            // The next span counts from this write and not from its due time: with an archive time
            // of 60, a write at second 63 makes the next one due at 123.
            lastWrite = now;
            fileCount = 0;
        }
        // Tested after the archive step, so an average due on the last pass is still written;
        // samples of an unfinished span are released unwritten.
        if (now >= start + info->uiDuration) {
            UIL_LOG(KLS_LOG_INFO, "%s", "[show iostat file_name] has reached the maximum running time.");
            return End(1);
        }
        FreeList(&sample);
    }
    return End(1);
}

// Both public entries share this check; badArgs is the condition text each of them wants in the
// log.
uint8_t ShowAndWrite(const uint32_t *ids, uint32_t count, uint32_t kind, int32_t filter,
                     MPCLI_PERF_SAMPLE_INFO_T *info, const char *badArgs)
{
    if (ids == nullptr || count == 0 || info == nullptr) {
        UIL_LOG_CONDITION(badArgs);
        return 0;
    }
    Recording rec{ids, count, kind, filter, info};
    return rec.Run();
}

}  // namespace

uint8_t MPCLI_ShowAndWriteVlunsIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind,
                                          int32_t filter, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    return ShowAndWrite(ids, count, kind, filter, info,
                        "NULL == puiIds || 0 == uiNumOfIds || NULL == stPerfSampleInfo");
}

uint8_t MPCLI_ShowAndWriteArraysIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind,
                                           int32_t filter, MPCLI_PERF_SAMPLE_INFO_T *info)
{
    return ShowAndWrite(ids, count, kind, filter, info,
                        "(NULL == puiIds) || (0 == uiNumOfIds) || (NULL == stPerfSampleInfo)");
}

// True means the run ended normally. Without a report it is the plain screen loop; with one, a
// kind other than vlun or array is refused before a file is created.
bool MPCLI_ShowIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t kind, int32_t filter,
                          MPCLI_PERF_SAMPLE_INFO_T *info)
{
    if (info == nullptr) {
        return false;
    }
    if (info->ucWritePerfFile != 1) {
        return MPCLI_GetIoStatusBySeconds(ids, count, info->uiInterval, kind, filter) == 1;
    }
    if (kind != MPCLI_IOSTAT_OBJ_VLUN && kind != MPCLI_IOSTAT_OBJ_ARRAY) {
        return false;
    }
    /* The file is made here, exclusively: a name someone put in its place since the check is
     * neither followed nor written. */
    struct stat st;
    // Null content asks for the file's creation alone. Its failure stops the command here if lstat
    // finds an entry under that name, which tells a taken name from other causes.
    if (INTF_UIL_WriteFileByPath(ForWriter(info->acPerfDir).c_str(), ForWriter(info->acPerfFile).c_str(),
                                 nullptr) != 1 &&
        lstat(info->acPerfFile, &st) == 0) {
        (void)printf("Performance report file {%s} already exists.\n", info->acPerfFile);
        (void)fflush(stdout);
        return false;
    }
    if (kind == MPCLI_IOSTAT_OBJ_VLUN) {
        return MPCLI_ShowAndWriteVlunsIoPerfInfo(ids, count, kind, filter, info) == 1;
    }
    return MPCLI_ShowAndWriteArraysIoPerfInfo(ids, count, kind, filter, info) == 1;
}
