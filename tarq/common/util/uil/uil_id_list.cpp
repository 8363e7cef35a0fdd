// Id lists of the driver's objects: one frame (allocate for the kind's capacity, send, check the
// count, sort) and the members, each with its own results and trace texts.
#include "uil_id_list.h"

#include <cstdlib>
#include <initializer_list>

#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

/* What the request failure line carries besides its text. */
enum class RequestArg { kNone, kResult, kArrayId };

/* How one member answers its failures. A result of 0 passes the request's own result on; a NULL
 * text logs nothing. */
struct IdListMember {
    uint32_t code;
    uint32_t capacity;
    // Words in front of the first id. The number both sizes the allocation and tells the sort
    // where the ids begin, so it must match the record's layout.
    uint32_t headerWords;
    uint32_t capacityWord;
    uint32_t countWord;
    const char *allocText;
    int32_t zeroFillResult;
    const char *zeroFillText;
    int32_t requestResult;
    // With kResult or kArrayId this is itself the format string and needs exactly one matching
    // conversion: signed for the result, unsigned for the array id. With kNone it is plain text
    // and the full stop is added when it is logged.
    const char *requestText; /* with the argument requestArg names */
    RequestArg requestArg;
    // Used as a format string too, with an unsigned conversion for the count first and a signed
    // one for the capacity second.
    const char *overText; /* the count and the capacity */
    bool sorted;
};

/* What the member's header carries besides the capacity. */
struct Selector {
    // An index into the record's 32-bit words. It must lie in the header and differ from
    // capacityWord, which is written after the selectors and would replace the value.
    uint32_t word;
    uint32_t value;
};

uint32_t *Words(void *record)
{
    return static_cast<uint32_t *>(record);
}

// Clearing the pointer along with the free keeps a caller from freeing the record again through
// its End function.
void Release(void **out)
{
    free(*out);
    *out = nullptr;
}

/* The frame of every allocating member: the caller's pointer is NULL after any failure. */
int32_t Enumerate(const IdListMember &m, std::initializer_list<Selector> selectors, void **out)
{
    // Room for the header and a full list of ids: with a 3-word header and a capacity of 100 this
    // would be 103 words, or 412 bytes.
    const uint32_t bytes = (m.capacity + m.headerWords) * sizeof(uint32_t);
    *out = UIL_ZMalloc(static_cast<int32_t>(bytes));
    if (*out == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(m.allocText));
        return MPI_RET_NO_MEMORY;
    }
    if (memset_s(*out, bytes, 0, bytes) != EOK) {
        Release(out);
        if (m.zeroFillText != nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s", VX_ESC(m.zeroFillText));
        }
        return m.zeroFillResult;
    }
    uint32_t *words = Words(*out);
    for (const Selector &s : selectors) {
        words[s.word] = s.value;
    }
    // Tells the driver how many ids the record has room for, so it has to equal the capacity used
    // for the allocation.
    words[m.capacityWord] = m.capacity;
    const int32_t ret = INTF_UIA_Ioctl(m.code, *out, static_cast<int32_t>(bytes));
    if (ret != MPI_RET_OK) {
        // The line is logged before the record is released, because kArrayId reads the id back
        // from word 0. A member using it must therefore place its array id there.
        switch (m.requestArg) {
            case RequestArg::kResult:
                UIL_LOG(KLS_LOG_ERROR, m.requestText, ret);
                break;
            case RequestArg::kArrayId:
                UIL_LOG(KLS_LOG_ERROR, m.requestText, words[0]);
                break;
            default:
                UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(m.requestText));
                break;
        }
        Release(out);
        return m.requestResult != 0 ? m.requestResult : ret;
    }
    const uint32_t count = words[m.countWord];
    // The count comes from the driver and is checked before the sort, which would otherwise run
    // past the allocation. A count equal to the capacity is still accepted.
    if (count > m.capacity) {
        UIL_LOG(KLS_LOG_ERROR, m.overText, count, static_cast<int32_t>(m.capacity));
        Release(out);
        return MPI_RET_OVER_MAX;
    }
    // Only the ids reported are sorted; the zeroed words behind them stay out, or they would move
    // to the front of an ascending list.
    if (m.sorted) {
        UIL_BubbleSort(words + m.headerWords, count);
    }
    return MPI_RET_OK;
}

// The local void pointer avoids treating a T** as a void**. The caller's old pointer is
// overwritten without being freed, so a list still held must go to its End function first.
template <typename T>
int32_t EnumerateInto(const IdListMember &m, std::initializer_list<Selector> selectors, T **out)
{
    void *buf = nullptr;
    const int32_t ret = Enumerate(m, selectors, &buf);
    *out = static_cast<T *>(buf);
    return ret;
}

void LogText(const char *text)
{
    UIL_LOG(KLS_LOG_ERROR, "%s.", VX_ESC(text));
}

constexpr const char *kNullOut = "Para pointer can't be null";

// Capacity in word 0, count in word 2 and ids from word 3. This is the only kind with the capacity
// in word 0, so it has no selector there.
const IdListMember kArrays = {
    VXIOC_CMD_GET_ARRAY_IDS, UIL_ARRAY_IDS_MAX, 3, 0, 2, "Array Ids malloc fail", UIL_ARRAY_IDS_FAIL,
    "memset_s failed.", UIL_ARRAY_IDS_FAIL,
    "Query Array Ids by IOCTL fail. ret {%d}.", RequestArg::kResult,
    "Array id's num {%u} is over max {%d} supported by Varnex.", true,
};

// Word 0 selects the array and word 1 stays 0; the capacity is in word 2, the count in word 4, and
// the ids start at word 5.
const IdListMember kDisks = {
    VXIOC_CMD_GET_DISK_IDS, UIL_DISK_IDS_MAX, 5, 2, 4, "Allocate memory for ioctl vlun ids fail",
    MPI_RET_FAIL, "Running memset_s failed.", UIL_IDS_REQUEST_FAIL,
    "Querry vlun ids by ioctl fail", RequestArg::kNone,
    "Disk id's num {%u} is over max {%d} supported by Varnex.", true,
};

// Same layout as kDisks under another request code, with the physical path in word 1 and word 0
// left at 0.
const IdListMember kPhyPathDisks = {
    VXIOC_CMD_GET_PHYPATH_DISK_IDS, UIL_DISK_IDS_MAX, 5, 2, 4, "Allocate memory for ioctl vlun ids fail",
    MPI_RET_FAIL, "Running memset_s failed.", UIL_IDS_REQUEST_FAIL,
    "Querry vlun ids by ioctl fail", RequestArg::kNone,
    "Disk id's num {%u} is over max {%d} supported by Varnex.", true,
};

// Word 0 selects the array and word 2 the kind of list. The ordinary list leaves word 2 at 0,
// while the changed list sets it.
const IdListMember kVluns = {
    VXIOC_CMD_GET_VLUN_IDS, UIL_VLUN_IDS_MAX, 4, 1, 3, "Allocate memory for ioctl vlun ids fail",
    MPI_RET_FAIL, "Running memset_s failed.", UIL_IDS_REQUEST_FAIL,
    "Querry vlun ids by ioctl fail", RequestArg::kNone,
    "Vlun id's num {%u} is over max {%d} supported by Varnex.", true,
};

/* The daemon handles the changed vluns in the driver's order. */
const IdListMember kChangedVluns = {
    VXIOC_CMD_GET_VLUN_IDS, UIL_VLUN_IDS_MAX, 4, 1, 3, "Allocate memory for ioctl vlun ids fail",
    MPI_RET_FAIL, "Running memset_s failed.", UIL_IDS_REQUEST_FAIL,
    "Querry vlun ids by ioctl fail", RequestArg::kNone,
    "Vlun id's num {%u} is over max {%d} supported by Varnex.", false,
};

// The request result of 0 hands the caller the driver interface's own code, and the missing
// zero-fill text makes that failure silent.
const IdListMember kPaths = {
    VXIOC_CMD_GET_PATH_IDS, UIL_PATH_IDS_MAX, 3, 1, 2, "Allocate memory for ioctl path ids fail",
    MPI_RET_FAIL, nullptr, 0, "Query path ids by ioctl fail", RequestArg::kNone,
    "Path id's num {%u} is over max {%d} supported by Varnex.", true,
};

// The count sits in word 2 although the header has four words, so the ids start at word 4 and not
// directly behind the count.
const IdListMember kPhyPaths = {
    VXIOC_CMD_GET_PHYPATH_IDS, UIL_PHYPATH_IDS_MAX, 4, 1, 2,
    "Allocate memory for ioctl physical path ids fail", MPI_RET_FAIL, "Running memset_s failed.",
    UIL_PHYPATH_IDS_REQUEST_FAIL, "Querry physical path ids by ioctl fail, array id {%u}.", RequestArg::kArrayId,
    "Phy path id's num {%u} is over max {%d} supported by Varnex.", true,
};

const IdListMember kTpgIds = {
    VXIOC_CMD_GET_TPG_IDS, UIL_TPG_IDS_MAX, 3, 1, 2, "Allocate memory for ioctl tpgids fail",
    MPI_RET_FAIL, "memset_s failed.", 0, "Query tpg ids by ioctl fail", RequestArg::kNone,
    "Tpg id's num {%u} is over max {%d} supported by Varnex.", true,
};

// The array and the TPG take words 0 and 1, the capacity is in word 2 and the count in word 4. The
// ids start behind the six-word header.
const IdListMember kTpgPaths = {
    VXIOC_CMD_GET_TPG_INFO, UIL_TPG_PHYPATH_IDS_MAX, 6, 2, 4, "Allocate memory for ioctl tpg info fail",
    MPI_RET_FAIL, "memset_s failed.", 0,
    "Query tpg info by ioctl fail", RequestArg::kNone,
    "Phy path id's num {%u} is over max {%d} supported by Varnex.", true,
};

}  // namespace

int32_t INTF_UIL_EnumerateArrayIdsStart(VXIOC_DATA_ARRAY_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText("The input pointer to pointer to array ids is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    return EnumerateInto(kArrays, {}, ids);
}

void INTF_UIL_EnumerateArrayIdsEnd(VXIOC_DATA_ARRAY_IDS_ST *ids)
{
    free(ids);
}

// Fetches the whole list into a temporary record, then copies it out. The capacity counts ids, not
// bytes, and the temporary record is released on both paths that follow a successful Start.
int32_t INTF_UIL_EnumerateArrayIds(uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    if (ids == nullptr || count == nullptr) {
        LogText(kNullOut);
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_ARRAY_IDS_ST *list = nullptr;
    const int32_t ret = INTF_UIL_EnumerateArrayIdsStart(&list);
    if (ret != MPI_RET_OK) {
        LogText("Enumerate array ids fail");
        return ret;
    }
    // Checked before the first id is copied, so a short buffer gets no partial list. With 5 ids
    // and a capacity of 4 nothing is written.
    if (list->uiCount > capacity) {
        LogText("Input buffer isn't enough");
        INTF_UIL_EnumerateArrayIdsEnd(list);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    for (uint32_t i = 0; i < list->uiCount; ++i) {
        ids[i] = list->auiIds[i];
    }
    *count = list->uiCount;
    INTF_UIL_EnumerateArrayIdsEnd(list);
    return MPI_RET_OK;
}

int32_t INTF_UIL_EnumerateArrayDiskIdsStart(uint32_t arrayId, VXIOC_DATA_DISK_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kDisks, {{0, arrayId}}, ids);
}

int32_t UIL_EnumeratePhyPathDiskIdsStart(uint32_t phyPathId, VXIOC_DATA_DISK_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kPhyPathDisks, {{1, phyPathId}}, ids);
}

// Differs from the function it calls only for a missing out pointer, which gives
// MPI_RET_INVALID_PARAM here without a log line instead of MPI_RET_FAIL with one.
int32_t INTF_UIL_EnumeratePhyPathDiskIdsStart(uint32_t phyPathId, VXIOC_DATA_DISK_IDS_ST **ids)
{
    if (ids == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return UIL_EnumeratePhyPathDiskIdsStart(phyPathId, ids);
}

// Unlike the other End functions this one logs a null pointer, so calling it after a failed Start
// leaves an error line.
void INTF_UIL_EnumerateDiskIdsEnd(VXIOC_DATA_DISK_IDS_ST *ids)
{
    if (ids == nullptr) {
        LogText("Input pointer of disk ids is NULL");
        return;
    }
    free(ids);
}

int32_t INTF_UIL_EnumerateArrayVlunIdsStart(uint32_t arrayId, VXIOC_DATA_VLUN_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kVluns, {{0, arrayId}}, ids);
}

// Sends the same request as the ordinary vlun list; the value in word 2 is what asks for the
// changed ones. The ids come back unsorted.
int32_t INTF_UIL_EnumerateChangeCYVlunIdsStart(uint32_t arrayId, VXIOC_DATA_VLUN_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kChangedVluns, {{0, arrayId}, {2, VXIOC_VLUN_LIST_CHANGED_CY}}, ids);
}

void INTF_UIL_EnumerateVlunIdsEnd(VXIOC_DATA_VLUN_IDS_ST *ids)
{
    free(ids);
}

int32_t UIL_EnumeratePathIdsStart(uint32_t diskId, VXIOC_DATA_PATH_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kPaths, {{0, diskId}}, ids);
}

void UIL_EnumeratePathIdsEnd(VXIOC_DATA_PATH_IDS_ST *ids)
{
    free(ids);
}

int32_t UIL_EnumeratePhyPathIdsStart(uint32_t arrayId, VXIOC_DATA_PHYPATH_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kPhyPaths, {{0, arrayId}}, ids);
}

void UIL_EnumeratePhyPathIdsEnd(VXIOC_DATA_PHYPATH_IDS_ST *ids)
{
    free(ids);
}

int32_t UIL_EnumerateTpgIdsStart(uint32_t arrayId, VXIOC_DATA_TPG_IDS_ST **ids)
{
    if (ids == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kTpgIds, {{0, arrayId}}, ids);
}

void UIL_EnumerateTpgIdsEnd(VXIOC_DATA_TPG_IDS_ST *ids)
{
    free(ids);
}

// Needs both ids, the array in word 0 and the TPG in word 1. The ids in the record are those of
// physical paths, not of TPGs.
int32_t UIL_EnumerateTpgStart(uint32_t arrayId, uint32_t tpgId, VXIOC_DATA_TPG_INFO_ST **info)
{
    if (info == nullptr) {
        LogText(kNullOut);
        return MPI_RET_FAIL;
    }
    return EnumerateInto(kTpgPaths, {{0, arrayId}, {1, tpgId}}, info);
}

void UIL_EnumerateTpgEnd(VXIOC_DATA_TPG_INFO_ST *info)
{
    free(info);
}
