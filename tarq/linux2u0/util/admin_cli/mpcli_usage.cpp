// The usage text of the administration program.
#include "mpcli_usage.h"

#include <cstdio>
#include <string_view>

// The help texts word some defaults instead of quoting them; the words must name the built-in
// default (a switch "on" for 1, "off" for 0; no TwinSite mode is automatic; no remote list leaves
// every controller remote; 262144 sectors are 128 MB).
static_assert(std::string_view(VX_UCFG_DEFAULT_LUNTRESPASS) == "0", "\"off\" in luntrespass help");
// string_view compares the characters at compile time; comparing the bare literals would compare
// addresses. A changed default stops the build here until the help entry is reworded with it.
static_assert(std::string_view(VX_UCFG_DEFAULT_ALARMENABLE) == "1", "\"on\" in alarmenable help");
static_assert(std::string_view(VX_UCFG_DEFAULT_RELIABILITYENABLE) == "1",
              "\"on\" in path_reliability_enable help");
static_assert(std::string_view(VX_UCFG_DEFAULT_SHORTEST_IOPATH) == "1",
              "\"on\" in shortest_iopath help");
static_assert(std::string_view(VX_UCFG_DEFAULT_PERFORMANCE_RECORD) == "0",
              "\"off\" in performance_record help");
static_assert(std::string_view(VX_UCFG_DEFAULT_TW_MODE).empty(),
              "\"auto\" in twinsite workingmode help");
static_assert(std::string_view(VX_UCFG_DEFAULT_QGW_REMOTE).empty(),
              "\"remote\" in remote_controller help");
// The default is stored in sectors of 512 bytes: 262144 * 512 = 134217728 bytes, which is 128 MB.
static_assert(std::string_view(VX_UCFG_DEFAULT_TW_SPLIT_SIZE) == "262144",
              "128MB in twinsite split_size help");

// The position decides the printing order, so a new entry goes where it is to appear and the
// macros after it are renumbered. The size is fixed by MPCLI_USAGE_ENTRIES: a row too many does
// not compile, but a row too few leaves a null pointer at the end, which MPCLI_PrintUsage would
// pass to fputs.
const char *const g_mpcliUsageEntry[MPCLI_USAGE_ENTRIES] = {
    MPCLI_USAGE_E01,
    MPCLI_USAGE_E02,
    MPCLI_USAGE_E03,
    MPCLI_USAGE_E04,
    MPCLI_USAGE_E05,
    MPCLI_USAGE_E06,
    MPCLI_USAGE_E07,
    MPCLI_USAGE_E08,
    MPCLI_USAGE_E09,
    MPCLI_USAGE_E10,
    MPCLI_USAGE_E11,
    MPCLI_USAGE_E12,
    MPCLI_USAGE_E13,
    MPCLI_USAGE_E14,
    MPCLI_USAGE_E15,
    MPCLI_USAGE_E16,
    MPCLI_USAGE_E17,
    MPCLI_USAGE_E18,
    MPCLI_USAGE_E19,
    MPCLI_USAGE_E20,
    MPCLI_USAGE_E21,
    MPCLI_USAGE_E22,
    MPCLI_USAGE_E23,
    MPCLI_USAGE_E24,
    MPCLI_USAGE_E25,
    MPCLI_USAGE_E26,
    MPCLI_USAGE_E27,
    MPCLI_USAGE_E28,
    MPCLI_USAGE_E29,
    MPCLI_USAGE_E30,
    MPCLI_USAGE_E31,
    MPCLI_USAGE_E32,
    MPCLI_USAGE_E33,
    MPCLI_USAGE_E34,
    MPCLI_USAGE_E35,
    MPCLI_USAGE_E36,
    MPCLI_USAGE_E37,
    MPCLI_USAGE_E38,
    MPCLI_USAGE_E39,
    MPCLI_USAGE_E40,
    MPCLI_USAGE_E41,
    MPCLI_USAGE_E42,
    MPCLI_USAGE_E43,
    MPCLI_USAGE_E44,
    MPCLI_USAGE_E45,
    MPCLI_USAGE_E46,
    MPCLI_USAGE_E47,
    MPCLI_USAGE_E48,
    MPCLI_USAGE_E49,
    MPCLI_USAGE_E50,
    MPCLI_USAGE_E51,
    MPCLI_USAGE_E52,
    MPCLI_USAGE_E53,
    MPCLI_USAGE_E54,
    MPCLI_USAGE_E55,
    MPCLI_USAGE_E56,
    MPCLI_USAGE_E57,
    MPCLI_USAGE_E58,
    MPCLI_USAGE_E59,
    MPCLI_USAGE_E60,
    MPCLI_USAGE_E61,
    MPCLI_USAGE_E62,
    MPCLI_USAGE_E63,
    MPCLI_USAGE_E64,
    MPCLI_USAGE_E65,
    MPCLI_USAGE_E66,
    MPCLI_USAGE_E67,
    MPCLI_USAGE_E68,
    MPCLI_USAGE_E69,
    MPCLI_USAGE_E70,
    MPCLI_USAGE_E71,
    MPCLI_USAGE_E72,
    MPCLI_USAGE_E73,
    MPCLI_USAGE_E74,
    MPCLI_USAGE_E75,
    MPCLI_USAGE_E76,
    MPCLI_USAGE_E77,
    MPCLI_USAGE_E78,
    MPCLI_USAGE_E79,
};

// The parts are written with fputs, so a percent sign in a help text would be printed as it
// stands. The flushes push the heading, the entries and the closing empty line out in turn.
void MPCLI_PrintUsage(void)
{
    (void)fputs(MPCLI_USAGE_HEAD, stdout);
    (void)fflush(stdout);
    // Each entry carries its own line ends, so nothing is added between them.
    for (const char *entry : g_mpcliUsageEntry) {
        (void)fputs(entry, stdout);
    }
    (void)fflush(stdout);
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
}
