// Table of the programs' long waits with their defaults and overrides.
#include "util_waits.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "vx_root.h"

namespace {

struct WaitRow {
    const char *name;
    uint32_t defaultMs;
};

// Rows are picked by the UTIL_WAIT_E value, so their order must follow the enum. A row left out
// would leave a null name at the end, which ReadEnvironment would append to a string.
constexpr WaitRow kWaits[UTIL_WAIT_COUNT] = {
    {"FILE_OPEN_RETRY", 1000},
    {"SERVICE_CYCLE", 10000},
    {"UDEV_RETRY", 120000},
    {"CONF_LOCK", 10000},
    {"UDEV_TICK", 1000},
    {"UDEV_MONITOR_IDLE", 120000},
    {"UDEV_LVM_DELAY", 5000},
    {"TAKEOVER_POLL", 10000},
    {"PERF_REFRESH", 25000},
    {"PERF_WRITE", 295000},
    {"SCRIPT_LIMIT", 60000},
    {"SERVICE_RESTART", 60000},
    {"LOCK_SWAP", 10000},
};

// Zero means "not set" in both arrays. The direct settings are atomic because they may change
// while other threads read them; g_envMs is written only inside the call_once.
std::atomic<uint32_t> g_setMs[UTIL_WAIT_COUNT];
uint32_t g_envMs[UTIL_WAIT_COUNT];
std::once_flag g_envOnce;

constexpr uint64_t kPerfRecordCapBytes = 64ull << 20;
std::atomic<uint64_t> g_setCapBytes{0};
uint64_t g_envCapBytes = 0;
std::once_flag g_capOnce;

/* The overrides are a hook for installations in a temporary root: a variable that a daemon
 * inherits on a real host must not stretch or shrink its cycles and retry pauses. */
bool OverridesAllowed()
{
    return !vxroot::root().empty();
}

// With VX_WAIT_UDEV_RETRY_MS, "500" gives 500 ms, while "0", "5s" or an empty text leaves the
// entry 0 and so the default in force.
void ReadEnvironment()
{
    if (!OverridesAllowed()) {
        return;
    }
    for (int i = 0; i < UTIL_WAIT_COUNT; i++) {
        std::string var = std::string("VX_WAIT_") + kWaits[i].name + "_MS";
        const char *text = getenv(var.c_str());
        if (text == nullptr || *text == '\0') {
            continue;
        }
        char *end = nullptr;
        // strtoul reports overflow through errno but does not clear it on success, so an old error
        // would reject a good number.
        errno = 0;
        unsigned long value = strtoul(text, &end, 10);
        if (errno == 0 && end != nullptr && *end == '\0' && value > 0 && value <= UINT32_MAX) {
            g_envMs[i] = static_cast<uint32_t>(value);
        }
    }
}

} // namespace

// A direct setting wins over the environment, and that over the table. A value outside the table
// gives 0, which makes UTIL_SleepWait return without a pause.
uint32_t UTIL_WaitMs(UTIL_WAIT_E wait)
{
    if (wait < 0 || wait >= UTIL_WAIT_COUNT) {
        return 0;
    }
    uint32_t set = g_setMs[wait].load(std::memory_order_relaxed);
    if (set != 0) {
        return set;
    }
    std::call_once(g_envOnce, ReadEnvironment);
    return g_envMs[wait] != 0 ? g_envMs[wait] : kWaits[wait].defaultMs;
}

void UTIL_SetWaitMs(UTIL_WAIT_E wait, uint32_t ms)
{
    if (wait >= 0 && wait < UTIL_WAIT_COUNT) {
        g_setMs[wait].store(ms, std::memory_order_relaxed);
    }
}

void UTIL_SleepWait(UTIL_WAIT_E wait)
{
    uint32_t ms = UTIL_WaitMs(wait);
    // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part has to stay below one second or
    // nanosleep refuses it.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so the next round sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t UTIL_PerfRecordCapBytes(void)
{
    const uint64_t set = g_setCapBytes.load(std::memory_order_relaxed);
    if (set != 0) {
        return set;
    }
    // Has its own once flag, so the cap is read independently of the waits and only when no direct
    // setting has answered first.
    std::call_once(g_capOnce, [] {
        if (!OverridesAllowed()) {
            return;
        }
        const char *text = getenv("VX_PERF_RECORD_CAP_BYTES");
        if (text == nullptr || *text == '\0') {
            return;
        }
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = strtoull(text, &end, 10);
        if (errno == 0 && end != nullptr && *end == '\0' && value > 0) {
            g_envCapBytes = value;
        }
    });
    return g_envCapBytes != 0 ? g_envCapBytes : kPerfRecordCapBytes;
}

void UTIL_SetPerfRecordCapBytes(uint64_t bytes)
{
    g_setCapBytes.store(bytes, std::memory_order_relaxed);
}
