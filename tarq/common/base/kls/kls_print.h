// Log statements of the driver's own code: one line of the driver log, whose text begins with
// the calling routine and line ("[%s][%u]") and ends with a newline.
#ifndef KLS_PRINT_H
#define KLS_PRINT_H

#include <cstdarg>
#include <cstdint>

#include "kls_log_def.h"
#include "mpi_ratelimit.h"

void KLS_LogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                  const char *pcFunc, const char *pcFormat, ...)
    __attribute__((format(printf, 6, 7)));
void KLS_VLogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                   const char *pcFunc, const char *pcFormat, va_list ap);

// Whether the level set now lets a line of this level be written.
bool KLS_LogLevelOn(uint32_t uiLevel);

// A key event's serial number, its time and its place in the log queue are taken under one lock,
// so the driver's log holds the key events in the order of their serial numbers and times, as the
// key-event copy and "show event" read them. The line's statement takes it; a site that takes the
// serial before the statement holds a KLS_EVENT_ORDER_T of its own from before the serial to after
// the line (a thread enters the order once however deep it nests). Other lines take no lock.
void KLS_EventOrderEnter();
void KLS_EventOrderLeave();
// How many key-event serials were taken, or key-event lines written, by a thread that did not hold
// the order since the module was loaded: each one a site that can put its event out of order.
uint64_t KLS_EventsOutsideOrder();
struct KLS_EVENT_ORDER_T {
    explicit KLS_EVENT_ORDER_T(uint32_t uiModule) : bHeld(uiModule == KLS_MOD_EVENT)
    {
        if (bHeld) {
            KLS_EventOrderEnter();
        }
    }
    ~KLS_EVENT_ORDER_T()
    {
        if (bHeld) {
            KLS_EventOrderLeave();
        }
    }
    KLS_EVENT_ORDER_T(const KLS_EVENT_ORDER_T &) = delete;
    KLS_EVENT_ORDER_T &operator=(const KLS_EVENT_ORDER_T &) = delete;
    const bool bHeld;
};

// fmt is the message after the "[function][line]" part and without the final newline. The level
// decides before the arguments are evaluated, so a line the level drops escapes no text.
#define KLS_LOG(module, fileNo, level, fmt, ...)                                                  \
    do {                                                                                          \
        if (KLS_LogLevelOn(level)) {                                                              \
            const KLS_EVENT_ORDER_T stKlsEventOrder(module);                                      \
            KLS_LogPrint((module), (fileNo), static_cast<uint32_t>(__LINE__), (level), __func__, \
                         fmt __VA_OPT__(, ) __VA_ARGS__);                                         \
        }                                                                                         \
    } while (0)

// Whether a statement that callers can repeat at will (a request that fails, a line a query
// writes each time) writes its line now: the level decides first, so a line the level drops
// takes nothing of the window, then the statement's own window. When that window has just closed
// after leaving lines out, "N messages suppressed" is written first, at the statement's module,
// level and place.
bool KLS_LogRatelimit(MPI_RATELIMIT_T *pstState, uint32_t uiModule, uint32_t uiFileNo,
                      uint32_t uiLine, uint32_t uiLevel, const char *pcFunc);

// KLS_LOG for such a statement: its text is formatted only when the line is written.
#define KLS_LOG_RATELIMITED(module, fileNo, level, fmt, ...)                                        \
    do {                                                                                            \
        static MPI_RATELIMIT_T s_stKlsLogLimit{MPI_RATELIMIT_INTERVAL_MS, MPI_RATELIMIT_BURST};     \
        if (KLS_LogRatelimit(&s_stKlsLogLimit, (module), (fileNo), static_cast<uint32_t>(__LINE__), \
                             (level), __func__)) {                                                  \
            KLS_LOG((module), (fileNo), (level), fmt __VA_OPT__(, ) __VA_ARGS__);                   \
        }                                                                                           \
    } while (0)

#endif
