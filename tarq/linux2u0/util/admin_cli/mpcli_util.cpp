// Small utilities of the command line's printers, parsers and statistics commands.
#include "mpcli_util.h"

#include <sys/vfs.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_shell.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Prints padded cells and rule lines to stdout, tidies strings in place, and asks the system for
// the time, free space and canonical paths. The public printing calls go through two local
// helpers, one repeating a character and one centring text. No state is kept between calls, and
// the functions that change text write into the caller's buffer, which must be writable.
void PrintRepeated(char c, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        (void)putchar(c);
    }
    (void)fflush(stdout);
}

void PrintCentred(const char *text, uint32_t width)
{
    const size_t len = strlen(text);
    // Besides passing long text through unchanged, this keeps the unsigned subtraction below from
    // wrapping.
    if (len >= width) {
        (void)fputs(text, stdout);
        return;
    }
    const uint32_t free = width - (uint32_t)len;
    // Integer division leaves the odd blank for the right side: 3 characters in a width of 10
    // leave 7 free, so 3 go before and 4 after.
    const uint32_t before = free / 2;
    (void)printf("%*s%s%*s", (int)before, "", text, (int)(free - before), "");
}

}  // namespace

void MPCLI_ClearStrEndSpace(char *text)
{
    if (text == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter, it's NULL");
        return;
    }
    size_t len = strlen(text);
    // The length test stops an all-blank string at index 0, leaving it empty. Only blanks are cut;
    // a trailing tab or newline ends the loop.
    while (len > 0 && text[len - 1] == ' ') {
        text[--len] = '\0';
    }
}

void MPCLI_CoutStrInMiddleSpace(const char *text, uint32_t width)
{
    if (text == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter, it's NULL");
        return;
    }
    PrintCentred(text, width);
}

void MPCLI_PrintCentredFormat(uint32_t width, const char *format, ...)
{
    char acText[512] = {0};
    va_list ap;
    va_start(ap, format);
    const int written = vsnprintf_s(acText, sizeof(acText), sizeof(acText) - 1, format, ap);
    va_end(ap);
    if (written == -1) {
        return;
    }
    PrintCentred(acText, width);
}

void MPCLI_PrintDashLine(uint32_t count)
{
    PrintRepeated('-', count);
}

void MPCLI_PrintEqualLine(uint32_t count)
{
    PrintRepeated('=', count);
}

uint32_t MPCLI_GetDigit(int32_t value)
{
    // Ten digits and the terminator fit the largest unsigned value, 4294967295, which is also what
    // -1 is counted as.
    char acDigits[11] = {0};
    const int written = snprintf_s(acDigits, sizeof(acDigits), sizeof(acDigits) - 1, "%u",
                                   (uint32_t)value);
    if (written == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return 0;
    }
    return (uint32_t)written;
}

time_t MPCLI_GetCurTime(void)
{
    return time(nullptr);
}

uint64_t MPICLI_GetDiskFreeSpace(const char *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "The filepath is null.");
        return 0;
    }
    struct statfs stFs;
    const int ret = statfs(path, &stFs);
    if (ret != 0) {
        UIL_LOG(KLS_LOG_INFO, "Read filesystem space of [%s] failed, return value[%d]. ",
                VX_ESC(path), ret);
        return 0;
    }
    // Both factors are widened before multiplying so large file systems don't overflow. The shift
    // turns bytes into KiB: 1000 blocks of 4096 bytes give 4000.
    return ((uint64_t)stFs.f_bavail * (uint64_t)stFs.f_bsize) >> 10;
}

void MPCLI_StrToLower(char *text, uint32_t length)
{
    if (text == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < length && text[i] != '\0'; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') {
            text[i] = (char)(text[i] - 'A' + 'a');
        }
    }
}

int32_t MPCLI_CanonicalizeFilePath(char *path, int32_t size)
{
    // The cast makes a negative size huge, so this one test refuses it too.
    if ((uint32_t)size > MPCLI_PATH_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "File path length is too long");
        return MPI_RET_FAIL;
    }
    auto *work = static_cast<char *>(MPCLI_ZMalloc(MPCLI_PATH_MAX + 1));
    if (work == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Failed to alloc memory");
        return MPI_RET_FAIL;
    }
    int32_t result = MPI_RET_OK;
    // realpath writes to a separate buffer, so path keeps its old text until resolution has
    // succeeded.
    if (path == nullptr || realpath(path, work) == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Canonicalize the file path failed");
        result = MPI_RET_FAIL;
    } else if (strncpy_s(path, (size_t)size, work, strlen(work)) != EOK) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Copy canonicalized file name failed");
        result = MPI_RET_FAIL;
    }
    free(work);
    return result;
}
