// The recorded cause of the last configuration file failure.
#include "uil_cfg_cause.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "mpi_usr.h"
#include "util_fixed_open.h"
#include "vx_escape.h"

namespace {

std::mutex g_causeLock;
// Guarded by g_causeLock. An empty string means that no cause is recorded, which is also the state
// at start.
char g_cause[UIL_CFG_CAUSE_LEN];

}  // namespace

// The text is built before the lock is taken, which keeps formatting out of the locked part. A
// NULL path leaves just ": " and the message.
void UIL_CfgCauseSet(const char *literalPath, const char *fmt, ...)
{
    char what[UIL_CFG_CAUSE_LEN];
    va_list ap;
    va_start(ap, fmt);
    (void)vsnprintf(what, sizeof(what), fmt, ap);
    va_end(ap);
    const std::string text = std::string(literalPath != nullptr ? literalPath : "") + ": " + what;
    {
        std::lock_guard<std::mutex> guard(g_causeLock);
        // Path and message together can exceed the buffer, so the copy is cut to leave room for
        // the terminator; the log line below gets the uncut text.
        const size_t n = text.size() < sizeof(g_cause) - 1 ? text.size() : sizeof(g_cause) - 1;
        (void)memcpy(g_cause, text.data(), n);
        g_cause[n] = '\0';
    }
    UIL_LOG(KLS_LOG_ERROR, "%s", VX_ESC(text.c_str()));
}

void UIL_CfgCauseSetErrno(const char *literalPath, int err)
{
    if (err == ENOSPC || err == EDQUOT) {
        UIL_CfgCauseSet(literalPath, "%s", UIL_CFG_CAUSE_NO_SPACE);
    } else {
        UIL_CfgCauseSet(literalPath, "%s", UTIL_FixedOpenCause(err));
    }
}

void UIL_CfgCauseClear(void)
{
    std::lock_guard<std::mutex> guard(g_causeLock);
    g_cause[0] = '\0';
}

// With no cause recorded the buffer is still written, as an empty string; it stays untouched only
// for a NULL buffer or size 0.
bool UIL_CfgCauseGet(char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_causeLock);
    (void)snprintf(buf, size, "%s", g_cause);
    return g_cause[0] != '\0';
}

void UIL_CfgCausePrint(void)
{
    char text[UIL_CFG_CAUSE_LEN];
    if (!UIL_CfgCauseGet(text, sizeof(text))) {
        return;
    }
    // Cleared so that a second call does not print the same cause again.
    UIL_CfgCauseClear();
    (void)fflush(stdout);
    (void)fprintf(stderr, "%s\n", text);
    (void)fflush(stderr);
}
