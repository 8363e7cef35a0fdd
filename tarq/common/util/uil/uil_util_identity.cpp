// Identity lookups by id: an array's serial number, a vlun's WWN and its kind.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "uil_object_query.h"
#include "uil_util.h"
#include "util_bounded.h"

// Each lookup here fetches a whole array or vlun record, copies one field of it into the caller's
// memory and gives the record back. A Start call that succeeds is paired with its End call on
// every path after it, while a failed Start is followed by no End. The two text lookups keep their
// record on the heap and must also free it, whereas the type lookup uses the stack. The caller's
// memory is checked at different points: the text lookups test it after the fetch, the type lookup
// before it.
MPI_RESULT_E UIL_GetArraySN(uint32_t arrayId, char *buf, uint32_t len)
{
    auto *info = static_cast<UIL_ARRAY_INFO_T *>(UIL_ZMalloc(sizeof(UIL_ARRAY_INFO_T)));
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc UIL_ARRAY_INFO_T failed");
        return MPI_RET_FAIL;
    }
    if (INTF_UIL_GetArrayInfoStart(arrayId, info) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get array info of ID(%u) failed.", arrayId);
        free(info);
        return MPI_RET_ARRAY_NOT_EXIST;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    // The whole serial field is copied, not just its text, so len must cover sizeof(szArraySn)
    // even for a short serial. A null buf ends here too, so that the record still passes through
    // End and free below.
    if (buf == nullptr || memcpy_s(buf, len, info->szArraySn, sizeof(info->szArraySn)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        ret = MPI_RET_FAIL;
    }
    INTF_UIL_GetArrayInfoEnd(info);
    free(info);
    return ret;
}

MPI_RESULT_E UIL_GetVLunWWN(uint32_t vlunId, char *buf, uint32_t len)
{
    auto *info = static_cast<UIL_VLUN_INFO_T *>(UIL_ZMalloc(sizeof(UIL_VLUN_INFO_T)));
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc UIL_VLUN_INFO_T failed");
        return MPI_RET_FAIL;
    }
    if (INTF_UIL_GetVLunInfoStart(vlunId, info) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get vlun info of ID(%u) failed.", vlunId);
        free(info);
        return MPI_RET_NOT_EXIST;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    // Unlike the serial, only the used length counts here: a WWN of 32 characters needs a len of
    // at least 33. strnlen stops at the end of the field if it holds no NUL.
    const size_t wwnLen = strnlen(info->szWwn, sizeof(info->szWwn));
    if (buf == nullptr || wwnLen + 1 > len) {
        UIL_LOG(KLS_LOG_ERROR, "Vlun WWN buffer(%u) too small.", len);
        ret = MPI_RET_FAIL;
    } else if (strncpy_s(buf, len, info->szWwn, len - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        ret = MPI_RET_FAIL;
    }
    INTF_UIL_GetVLunInfoEnd(info);
    free(info);
    return ret;
}

MPI_RESULT_E UIL_GetVLunTypeFlag(const char *vlunIdText, char *typeFlag)
{
    /* Only a plain decimal id: "abc" or "" must not become vlun 0. */
    if (vlunIdText == nullptr || typeFlag == nullptr || vlunIdText[0] == '\0' ||
        strspn(vlunIdText, "0123456789") != strlen(vlunIdText) || strlen(vlunIdText) > 10) {
        return MPI_RET_NOT_EXIST;
    }
    errno = 0;
    const unsigned long id = strtoul(vlunIdText, nullptr, 10);
    // Ten digits can still be too large: "2147483648" passes the length check and is refused here,
    // while "2147483647" goes on.
    if (errno != 0 || id > INT32_MAX) {
        return MPI_RET_NOT_EXIST;
    }
    UIL_VLUN_INFO_T info;
    if (INTF_UIL_GetVLunInfoStart(static_cast<uint32_t>(id), &info) != MPI_RET_OK) {
        return MPI_RET_NOT_EXIST;
    }
    *typeFlag = static_cast<char>(info.ucVlunType);
    INTF_UIL_GetVLunInfoEnd(&info);
    return MPI_RET_OK;
}
