// Result messages of the command handlers, the warnings about a vlun that is not of the type the
// view asks for, and the reminder to update the boot image after a support-array list change.
#include "mpcli_result.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mpi_usr.h"
#include "uil_object_query.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_root.h"

namespace {

// Prints the outcome texts shared by command handlers. The vlun warnings work in steps:
// MPCLI_WarnVlunTypeById fetches the type, MPCLI_WarnVlunType words the warning by it, and
// MPCLI_WarnVlunNotType takes over for a common vlun, naming the type that was asked for.
// Independently, MPCLI_PrintUpdateImageForLinux scans the packages file for a solution type
// beginning with 'm' and prints the reminder if it finds one.
constexpr uint8_t kVlunCommon = 0x25;
constexpr uint8_t kVlunTwinSite = 0x26;
constexpr uint8_t kVlunMigration = 0x27;
constexpr size_t kPackagesLineLen = 1024;
// The terminator is not counted. With a key of n characters the separator is at index n and the
// value at n + 1; a line must be longer than n, so index n + 1 is at worst its terminator.
constexpr size_t kSolutionKeyLen = sizeof(MPCLI_SOLUTION_TYPE_KEY) - 1;

}  // namespace

void MPCLI_PrintInternalError(void)
{
    (void)fputs(MPCLI_MSG_INTERNAL_ERROR, stdout);
    (void)fflush(stdout);
}

// The two "does not exist" codes are tested first and so win over perObject, which only chooses
// between a message naming the vlun and the general one.
void MPCLI_PrintResultByCode(int32_t code, const char *idText, uint8_t perObject)
{
    // A null pointer must not reach the %s conversions below, so it becomes an empty text.
    const char *id = idText != nullptr ? idText : "";
    if (code == MPI_RET_ARRAY_NOT_EXIST) {
        (void)printf("The disk array whose ID is %s does not exist.\n", id);
    } else if (code == MPI_RET_NOT_EXIST) {
        (void)printf("The VLUN whose ID is %s does not exist.\n", id);
    } else if (perObject == 1) {
        (void)printf("Failed in executing the command for vlun %s.\n", id);
    } else {
        (void)fputs(MPCLI_MSG_INTERNAL_ERROR, stdout);
    }
    (void)fflush(stdout);
}

// Leaves stdout unflushed; MPCLI_WarnVlunType flushes after calling it, and another caller has to
// do so itself.
void MPCLI_WarnVlunNotType(const char *idText, int32_t filter, const char *prefix)
{
    // A filter outside these three leaves the name null, and the warning then shows its number
    // instead.
    const char *name = filter == MPCLI_VLUN_TYPE_MIGRATION  ? "migration"
                       : filter == MPCLI_VLUN_TYPE_PE       ? "pe"
                       : filter == MPCLI_VLUN_TYPE_TWINSITE ? "twinsite"
                                                            : nullptr;
    if (name != nullptr) {
        (void)printf("warning: The type of VLUN %s is not %s. Use parameter \"%sall\" to fix this.\n",
                     idText, name, prefix);
    } else {
        (void)printf("warning: The type of VLUN %s is not %u. Use parameter \"%sall\" to fix this.\n",
                     idText, (uint32_t)filter, prefix);
    }
}

// A twinsite or migration vlun is described by its own type, and the user is offered that filter
// or "all". An unlisted type is printed in decimal, so 0x28 would show as 40.
void MPCLI_WarnVlunType(uint8_t vlunType, const char *idText, int32_t filter)
{
    if (vlunType == kVlunTwinSite || vlunType == kVlunMigration) {
        const char *name = vlunType == kVlunTwinSite ? "twinsite" : "migration";
        (void)printf("warning: The type of VLUN %s is %s. Use parameter \"%s%s\" or \"%sall\" to fix "
                     "this.\n",
                     idText, name, MPCLI_TYPE_PREFIX, name, MPCLI_TYPE_PREFIX);
    } else if (vlunType == kVlunCommon) {
        MPCLI_WarnVlunNotType(idText, filter, MPCLI_TYPE_PREFIX);
    } else {
        (void)printf("warning: The type of VLUN %s is %u. Use parameter \"%sall\" to fix this.\n",
                     idText, (uint32_t)vlunType, MPCLI_TYPE_PREFIX);
    }
    (void)fflush(stdout);
}

void MPCLI_WarnVlunTypeById(uint32_t vlunId, int32_t filter)
{
    UIL_VLUN_INFO_T stInfo;
    (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
    // On failure there is no info to release, so this branch returns without the end call.
    if (INTF_UIL_GetVLunInfoStart(vlunId, &stInfo) != MPI_RET_OK) {
        (void)printf("warning: Can not get the type of VLUN %u.\n", vlunId);
        (void)fflush(stdout);
        return;
    }
    char acId[33] = {0};
    if (sprintf_s(acId, sizeof(acId), "%d", (int32_t)vlunId) != -1) {
        MPCLI_WarnVlunType(stInfo.ucVlunType, acId, filter);
    }
    // Runs whether or not the id could be formatted, and only after the type has been read from
    // the info.
    INTF_UIL_GetVLunInfoEnd(&stInfo);
}

// The reminder is optional: if the path cannot be resolved or the file cannot be opened, the
// function returns without a message.
void MPCLI_PrintUpdateImageForLinux(void)
{
    std::string path;
    if (vxroot::resolve(MPCLI_PACKAGES_INFO_FILE, path) != 0) {
        return;
    }
    FILE *fp = UTIL_FixedOpenRead(path.c_str(), 0);
    if (fp == nullptr) {
        return;
    }
    // One read takes at most 1022 characters, since fgets is given 1023 and keeps one for the
    // terminator. The rest of a longer line arrives as if it were a new line.
    char acLine[kPackagesLineLen] = {0};
    while (fgets(acLine, sizeof(acLine) - 1, fp) != nullptr) {
        /* The key, one separator of any kind, then a value that begins with 'm'. */
        if (strlen(acLine) > kSolutionKeyLen &&
            strncmp(acLine, MPCLI_SOLUTION_TYPE_KEY, kSolutionKeyLen) == 0 &&
            acLine[kSolutionKeyLen + 1] == 'm') {
            (void)fputs("Configuration changed and effective, if you want to keep this change after "
                        "system reboot, please run \"vxLinux updateImage\".\n",
                        stdout);
            (void)fflush(stdout);
            // One match is enough, so the reminder appears once; leaving by break still reaches
            // fclose.
            break;
        }
        // A failure here is only logged, because the next successful fgets writes its own
        // terminator.
        if (memset_s(acLine, sizeof(acLine), 0, sizeof(acLine)) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "memset_s failed");
        }
    }
    (void)fclose(fp);
}
