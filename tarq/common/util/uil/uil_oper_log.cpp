// Operation log entries as plain lines:
// "<serial>|<date>|<uid>|<origin>|0x<event>|<command>|<message>|<description>|<result>".
#include "uil_oper_log.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mpi_usr.h"
#include "uil_init.h"
#include "uil_trace_log.h"
#include "vx_root.h"

namespace {

struct OperEventRow {
    uint32_t eventId;
    const char *english; /* "%s" places take the value text's parts split at ';' */
};

const OperEventRow g_uilOperEventTable[] = {
    {UIL_OPER_EVENT_GEN_PR_KEY, "Generate PR key"},
    {UIL_OPER_EVENT_SCSI2_TO_SCSI3, "Set scis2 to scsi3 switch."},
    {UIL_OPER_EVENT_ADD_VENDOR, "Add a support array vendorid=%s,proudctid=%s"},
    {UIL_OPER_EVENT_DEL_VENDOR, "Delete a support array vendorid=%s,proudctid=%s"},
};

std::mutex g_uilOperLogLock; /* one serial number per line within the process */

std::string Describe(uint32_t eventId, const UIL_OPER_LOG_PARA_T *para)
{
    for (const OperEventRow &row : g_uilOperEventTable) {
        if (row.eventId != eventId) {
            continue;
        }
        std::string text = row.english;
        std::string value = para != nullptr ? std::string(para->szValue, strnlen(para->szValue,
                                                                 sizeof(para->szValue)))
                                            : std::string();
        for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s")) {
            const size_t semi = value.find(';');
            text.replace(at, 2, value.substr(0, semi));
            value = semi == std::string::npos ? std::string() : value.substr(semi + 1);
        }
        return text;
    }
    return "Unknown event";
}

/* The serial number of the last line, 0 for a missing or empty log. */
unsigned long LastSerial(FILE *f)
{
    unsigned long last = 0;
    char line[1024];
    rewind(f);
    while (fgets(line, sizeof(line), f) != nullptr) {
        unsigned long serial = 0;
        if (sscanf(line, "%lu|", &serial) == 1) {
            last = serial;
        }
    }
    return last;
}

}  // namespace

void INTF_UIL_WriteOperLog(const char *origin, const char *command, const char *message,
                           uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para)
{
    std::string path;
    if (g_uilOperLogFile[0] == '\0' || vxroot::resolve(g_uilOperLogFile, path) != 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get oper log file path failed");
        return;
    }
    std::lock_guard<std::mutex> guard(g_uilOperLogLock);
    FILE *f = fopen(path.c_str(), "a+");
    if (f == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open oper log {%s} fail.", g_uilOperLogFile);
        return;
    }
    char date[UIL_DATE_LEN] = {0};
    UIL_GetDate(date, sizeof(date));
    const unsigned long serial = LastSerial(f) + 1;
    if (fprintf(f, "%lu|%s|%u|%s|0x%08X|%s|%s|%s|%u\n", serial, date,
                static_cast<unsigned>(getuid()), origin != nullptr ? origin : "",
                eventId, command != nullptr ? command : "", message != nullptr ? message : "",
                Describe(eventId, para).c_str(), static_cast<unsigned>(result)) < 0) {
        UIL_LOG(KLS_LOG_ERROR, "Write oper log {%s} fail.", g_uilOperLogFile);
    }
    (void)fclose(f);
}
