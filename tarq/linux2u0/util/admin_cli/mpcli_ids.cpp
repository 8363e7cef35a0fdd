// Id ranges and lists, and the range check of one id by the kind of object it names.
#include "mpcli_ids.h"

#include "mpcli_args.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

// Turns id text into numbers, checks one id against the limit of its object kind, and compacts
// array names in place. A text is tried as a range first and as a comma list only when it does not
// split into two numbers at "-". The parser does not apply the kind limits; those are separate
// checks that log each refusal.
int32_t MPCLI_ParseIdRange(const char *text, uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    if (count == nullptr) {
        return MPI_RET_FAIL;
    }
    *count = 0;
    if (text == nullptr || ids == nullptr) {
        return MPI_RET_FAIL;
    }
    uint32_t auiEnds[2] = {0};
    uint32_t ends = 0;
    if (MPCLI_StringSplit(text, "-", auiEnds, 2, &ends) && ends == 2) {
        const uint32_t first = auiEnds[0];
        const uint32_t last = auiEnds[1];
        // Both "7-3" and "5-5" are refused here and are not retried as a list; a single id has to
        // be written without "-".
        if (first >= last) {
            return MPI_RET_FAIL;
        }
        /* Compared before storing: a range wider than the array leaves it untouched. */
        if (last - first >= capacity) {
            return MPI_RET_FAIL;
        }
        // With capacity 4, "2-5" has a difference of 3 and fills 2, 3, 4, 5, while "2-6" was
        // refused above.
        for (uint32_t id = first, i = 0; id <= last; ++id, ++i) {
            ids[i] = id;
        }
        *count = last - first + 1;
        return MPI_RET_OK;
    }
    uint32_t n = 0;
    if (!MPCLI_StringSplit(text, ",", ids, capacity, &n)) {
        return MPI_RET_FAIL;
    }
    *count = n;
    return MPI_RET_OK;
}

// The id is signed, so an unsigned id above 2147483647 arrives negative and fails the lower bound.
bool MPCLI_ValueCheckByDigital(int32_t id)
{
    if (id >= 0 && id <= MPCLI_OBJECT_ID_MAX) {
        return true;
    }
    UIL_LOG(KLS_LOG_ERROR, "Parameter is {%d}, exceed the number range of disks.", id);
    return false;
}

bool MPCLI_ValueCheckByType(int32_t id, uint32_t kind)
{
    switch (kind) {
        case MPCLI_ID_KIND_VLUN:
            return MPCLI_ValueCheckByDigital(id);
        case MPCLI_ID_KIND_ARRAY:
        case MPCLI_ID_KIND_PATH:
            if (id >= 0 && id <= MPCLI_OBJECT_ID_MAX) {
                return true;
            }
            UIL_LOG(KLS_LOG_ERROR, "Parameter is {%d}, exceed the number range of %s.", id,
                    kind == MPCLI_ID_KIND_ARRAY ? "arrays" : "pathes");
            return false;
        case MPCLI_ID_KIND_TPG:
            if (id >= 0 && id <= MPCLI_TPG_ID_MAX) {
                return true;
            }
            UIL_LOG(KLS_LOG_ERROR, "Parameter is {%d}, exceed the number range of tpgs.", id);
            return false;
        default:
            return true;
    }
}

void MPCLI_ConvertArrayName(char *name, uint32_t size)
{
    if (name == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. ArrayName is NULL");
        return;
    }
    /* Only the caller's own bytes are read and written, however large the field it names. */
    const uint32_t span = size < MPCLI_ARRAY_NAME_LEN ? size : MPCLI_ARRAY_NAME_LEN;
    // The bytes are copied out first because the same span of name is zeroed before it is
    // refilled.
    char acWork[MPCLI_ARRAY_NAME_LEN] = {0};
    if (memcpy_s(acWork, sizeof(acWork), name, span) != EOK ||
        memset_s(name, size, 0, span) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return;
    }
    // The bytes 'A', NUL, 'B' become "AB". Bytes after the last one written stay zero from the
    // wipe, so the result is terminated only if the span held at least one NUL.
    uint32_t out = 0;
    for (uint32_t i = 0; i < span; ++i) {
        if (acWork[i] != '\0') {
            name[out++] = acWork[i];
        }
    }
}
