// The vlun type filter: the "type=" word, the match rule, the list filter and the id checks of the
// I/O statistics view.
#include "mpcli_vlun_type.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_ids.h"
#include "mpi_usr.h"
#include "uil_disk_query.h"
#include "uil_object_query.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Decides which vluns a command works on and whether the ids it was given exist. A "type="
// argument becomes a filter number through the word table, and one match rule applies that number
// both when a list is trimmed and when single ids are looked up. The id checks query one object at
// a time and pair each successful start call with its end call. They warn about an id that fails
// and go on, so one run reports all of the bad ids; the existence check is silent and ends at the
// first hit.
struct TypeWord {
    const char *value;
    int32_t filter;
};

const TypeWord kTypeWords[] = {
    {"all", MPCLI_VLUN_TYPE_ALL},
    {"twinsite", MPCLI_VLUN_TYPE_TWINSITE},
    {"migration", MPCLI_VLUN_TYPE_MIGRATION},
    {"pe", MPCLI_VLUN_TYPE_PE},
};

// The comparison is exact and minds case, so "type=PE" is invalid where "type=pe" is not. A word
// that cannot be split gives the same answer as an unknown value.
int32_t FilterOfValue(const char *word)
{
    char acValue[MPCLI_KEY_BUF_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(word, acValue, MPCLI_PART_VALUE, sizeof(acValue))) {
        return MPCLI_VLUN_TYPE_INVALID;
    }
    for (const TypeWord &t : kTypeWords) {
        if (strcmp(acValue, t.value) == 0) {
            return t.filter;
        }
    }
    return MPCLI_VLUN_TYPE_INVALID;
}

}  // namespace

// The first type word decides, and later ones are not looked at. Absence gives the common filter
// but a bad value gives the invalid one, so a caller must test for the latter before filtering.
int32_t MPCLI_GetVlunTypeFromArgv(uint32_t argc, char **argv)
{
    if (argv == nullptr) {
        return MPCLI_VLUN_TYPE_COMMON;
    }
    for (uint32_t i = 0; i < argc; ++i) {
        const char *word = argv[i];
        if (word == nullptr) {
            continue;
        }
        // A key without a value is an error of its own; falling through here would treat it as if
        // no type had been given.
        if (strcmp(word, "type") == 0 || strcmp(word, MPCLI_TYPE_PREFIX) == 0) {
            return MPCLI_VLUN_TYPE_INVALID;
        }
        if (strstr(word, MPCLI_TYPE_PREFIX) == nullptr) {
            continue;
        }
        // The search above also finds the prefix inside a longer word. Splitting off the key
        // settles it: "mytype=pe" has the key "mytype" and is passed over.
        char acKey[MPCLI_KEY_BUF_LEN] = {0};
        if (!MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey)) ||
            strcmp(acKey, "type") != 0) {
            continue;
        }
        return FilterOfValue(word);
    }
    return MPCLI_VLUN_TYPE_COMMON;
}

// The PE flag only adds matches: a common vlun with the flag set to 1 passes the common filter as
// well as the PE one.
bool MPCLI_VlunPassesType(int32_t filter, uint8_t vlunType, uint8_t isPeLun)
{
    return filter == MPCLI_VLUN_TYPE_ALL || (int32_t)vlunType == filter ||
           (filter == MPCLI_VLUN_TYPE_PE && isPeLun == 1);
}

// The walk ends only on coming back to the head, so the list must be circular without a null link.
// Removed nodes are released with free and must be heap blocks that nobody else still uses.
uint32_t MPCLI_CheckVLUNListByType(UIL_LIST_HEAD_T *head, int32_t filter)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of vlun list is NULL");
        return 0;
    }
    uint32_t kept = 0;
    UIL_LIST_HEAD_T *next = nullptr;
    /* The next node is taken before a node is freed: a freed node's links are never followed. */
    for (UIL_LIST_HEAD_T *p = head->next; p != head; p = next) {
        next = p->next;
        const auto *node = reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(p);
        if (MPCLI_VlunPassesType(filter, node->ucVlunType, node->bIsPeLun)) {
            ++kept;
            continue;
        }
        // Unlinked while its links are still readable; freeing first would leave the neighbours
        // pointing at released memory.
        UIL_ListDel(p);
        free(reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(p));
    }
    return kept;
}

bool MPCLI_CheckObjectType(const uint32_t *ids, uint32_t count, int32_t filter, uint32_t kind,
                           const void *unused)
{
    (void)unused;
    if (kind == MPCLI_ID_KIND_VLUN) {
        return MPCLI_CheckVlunType(ids, count, filter, kind);
    }
    if (kind == MPCLI_ID_KIND_ARRAY) {
        return MPCLI_CheckArrayType(ids, count, kind);
    }
    return true;
}

// Another kind passes before the ids are looked at. A null list fails, while a count of 0 with a
// list passes.
bool MPCLI_CheckVlunType(const uint32_t *ids, uint32_t count, int32_t filter, uint32_t kind)
{
    if (kind != MPCLI_ID_KIND_VLUN) {
        return true;
    }
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The puiId is NULL.");
        return false;
    }
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        UIL_VLUN_INFO_T stInfo;
        (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
        if (INTF_UIL_GetVLunInfoStart(ids[i], &stInfo) != MPI_RET_OK) {
            (void)printf("\nwarning: Can't find IO performance information by id %u!\n", ids[i]);
            (void)fflush(stdout);
            all = false;
            // The start call failed, so there is no record to end.
            continue;
        }
        if (!MPCLI_VlunPassesType(filter, stInfo.ucVlunType, stInfo.bIsPeLun)) {
            MPCLI_WarnVlunTypeById(ids[i], filter);
            all = false;
        }
        // Reached for a vlun of the wrong type too, since its start call succeeded.
        INTF_UIL_GetVLunInfoEnd(&stInfo);
    }
    return all;
}

bool MPCLI_CheckArrayType(const uint32_t *ids, uint32_t count, uint32_t kind)
{
    // Null is tested before the kind here, so a null list fails whatever the kind, unlike in
    // MPCLI_CheckVlunType.
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The puiArrayId is NULL.");
        return false;
    }
    if (kind != MPCLI_ID_KIND_ARRAY) {
        return true;
    }
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        UIL_ARRAY_INFO_T stArray;
        (void)memset_s(&stArray, sizeof(stArray), 0, sizeof(stArray));
        if (INTF_UIL_GetArrayInfoStart(ids[i], &stArray) != MPI_RET_OK) {
            (void)printf("The disk array whose ID is %u does not exist.\n", ids[i]);
            (void)fflush(stdout);
            all = false;
            continue;
        }
        INTF_UIL_GetArrayInfoEnd(&stArray);
    }
    return all;
}

// One hit is enough, and the type filter plays no part. For the two known kinds a null or empty
// list gives false.
bool MPCLI_AnyObjectExists(const uint32_t *ids, uint32_t count, uint32_t kind)
{
    if (kind != MPCLI_ID_KIND_VLUN && kind != MPCLI_ID_KIND_ARRAY) {
        return true;
    }
    for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
        if (kind == MPCLI_ID_KIND_VLUN) {
            UIL_VLUN_INFO_T stInfo;
            (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
            if (INTF_UIL_GetVLunInfoStart(ids[i], &stInfo) == MPI_RET_OK) {
                // The record is ended before the early return, as no later step would do it.
                INTF_UIL_GetVLunInfoEnd(&stInfo);
                return true;
            }
            continue;
        }
        UIL_ARRAY_INFO_T stArray;
        (void)memset_s(&stArray, sizeof(stArray), 0, sizeof(stArray));
        if (INTF_UIL_GetArrayInfoStart(ids[i], &stArray) == MPI_RET_OK) {
            INTF_UIL_GetArrayInfoEnd(&stArray);
            return true;
        }
    }
    return false;
}
