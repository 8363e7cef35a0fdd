// Error-consult lists: insertion and update of entries, lookup of a status with its fallbacks,
// the start and end of an array's 32 lists, and the probing task that asks the array again.
//
// Lookups run from command completions while the vendor driver's completion may insert or
// replace entries. Insertion therefore allocates every node it needs first, then links the nodes
// and writes action words under the list's spin lock; lookups copy the five words out under the
// same lock, so no reader sees a half-linked node or a half-written record. Log lines are
// written after the lock is left.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_err_consult.h"
#include "lpm_ping.h"
#include "lpm_path.h"
#include "vds_driver.h"

// __VA_OPT__ drops the comma when a call passes a format and no arguments, so such a call still
// compiles.
#define LPM_EC_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 48, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint8_t LPM_DRV_STATUS_SCSI = 1;         // the command reached the array
constexpr uint8_t LPM_SCSI_CHECK_CONDITION = 2;
// Stands for the level below as a whole, but just in an entry whose uiIsDefault is 1; otherwise
// 255 is matched like any other code.
constexpr uint8_t LPM_EC_DEFAULT_CODE = 255;

// Compares all five action words, so a repeated insertion of the same entry can be told apart from
// a change. A new field in the action must be added here too, or changes to it would be dropped as
// equal.
bool ActEqual(const LPM_ERR_ACTION_T &a, const LPM_ERR_ACTION_T &b)
{
    return a.iAction == b.iAction && a.iRetryCount == b.iRetryCount &&
           a.iRetryTime == b.iRetryTime && a.iRetryDelay == b.iRetryDelay && a.iFifth == b.iFifth;
}

// A walk stops at the head or at a node whose next link is null.
template <class T>
T *FindInList(USI_LIST_T *pstHead, bool (*pfnMatch)(const T *, const void *), const void *pKey)
{
    // The caller must hold the list lock, because insertion rewires these links. The null test
    // also makes a head whose pstNext is null count as empty.
    for (USI_LIST_T *pos = pstHead->pstNext; pos != nullptr && pos != pstHead; pos = pos->pstNext) {
        T *pstItem = USI_LIST_ENTRY(pos, T, stList);
        if (pfnMatch(pstItem, pKey)) {
            return pstItem;
        }
    }
    return nullptr;
}

bool NodeMatch(const LPM_ERR_CONSULT_NODE_T *pstNode, const void *pKey)
{
    return pstNode->ucCode == *static_cast<const uint8_t *>(pKey);
}

// The key is a two-byte array, ASC first and ASCQ second, in the order FindAsc builds it. Both
// must match; one ASC can have several leaves with different ASCQ.
bool AscMatch(const LPM_ERR_CONSULT_ASC_T *pstAsc, const void *pKey)
{
    const uint8_t *puc = static_cast<const uint8_t *>(pKey);
    return pstAsc->ucAsc == puc[0] && pstAsc->ucAscq == puc[1];
}

LPM_ERR_CONSULT_NODE_T *FindNode(USI_LIST_T *pstHead, uint8_t ucCode)
{
    return FindInList<LPM_ERR_CONSULT_NODE_T>(pstHead, NodeMatch, &ucCode);
}

LPM_ERR_CONSULT_ASC_T *FindAsc(USI_LIST_T *pstHead, uint8_t ucAsc, uint8_t ucAscq)
{
    const uint8_t aucKey[2] = {ucAsc, ucAscq};
    return FindInList<LPM_ERR_CONSULT_ASC_T>(pstHead, AscMatch, aucKey);
}

// Levels of the tree an entry reaches: 1 driver status, 2 SCSI status, 3 sense key, 4 ASC.
uint32_t EntryDepth(const LPM_ERR_CONSULT_T &e)
{
    // These conditions must match the exits of InsertLocked one for one, since CountMissing sizes
    // the pool from this depth. A default entry with SCSI status 255 stops at 1, and so does any
    // driver status other than 1.
    if ((e.uiIsDefault == 1 && e.ucScsiStatus == LPM_EC_DEFAULT_CODE) ||
        e.ucDrvStatus != LPM_DRV_STATUS_SCSI) {
        return 1;
    }
    // A non-default entry {1, 8, 0, 0, 0} ends here at depth 2. {1, 2, 0, 0, 0} goes on to depth
    // 4, because status 2 carries sense data even when the sense bytes are zero.
    if ((e.uiIsDefault == 1 && e.ucSenseKey == LPM_EC_DEFAULT_CODE) ||
        !(e.ucScsiStatus == LPM_SCSI_CHECK_CONDITION || e.ucSenseKey != 0 || e.ucAsc != 0 ||
          e.ucAscq != 0)) {
        return 2;
    }
    if (e.uiIsDefault == 1 && e.ucAsc == LPM_EC_DEFAULT_CODE) {
        return 3;
    }
    return 4;
}

// Nodes allocated before the lock is taken; what is left over is freed afterwards.
struct NodePool {
    // Three slots are enough: an entry needs at most one node each for driver status, SCSI status
    // and sense key. The ASC leaf has another type and its own pointer.
    LPM_ERR_CONSULT_NODE_T *apstNode[3] = {nullptr, nullptr, nullptr};
    uint32_t uiNodes = 0;
    LPM_ERR_CONSULT_ASC_T *pstAsc = nullptr;

    // Moves one node from the pool to the tail of the parent's list. There must be a node left, as
    // uiNodes is decremented without a test; CountMissing provides for that.
    LPM_ERR_CONSULT_NODE_T *TakeNode(uint8_t ucCode, USI_LIST_T *pstParent)
    {
        LPM_ERR_CONSULT_NODE_T *pstNode = apstNode[--uiNodes];
        // Clearing the slot hands ownership to the tree. Otherwise Release would free a node that
        // is now linked.
        apstNode[uiNodes] = nullptr;
        // The child list must be a valid empty ring before the next level is added to it, which
        // may happen within the same insertion.
        USI_ListInit(&pstNode->stChildList);
        pstNode->ucCode = ucCode;
        USI_ListAddTail(&pstNode->stList, pstParent);
        return pstNode;
    }
    // Frees what was not taken and clears the slots. It serves both the failed allocation, where
    // nothing was linked yet, and the normal end, where a racing insertion may have left nodes
    // unused.
    void Release()
    {
        for (auto *&pstNode : apstNode) {
            if (pstNode != nullptr) {
                MPI_MemFree(pstNode, sizeof(LPM_ERR_CONSULT_NODE_T));
                pstNode = nullptr;
            }
        }
        if (pstAsc != nullptr) {
            MPI_MemFree(pstAsc, sizeof(LPM_ERR_CONSULT_ASC_T));
            pstAsc = nullptr;
        }
    }
};

// What an insertion logs once the lock is left.
enum class InsertLog { None, DrvDefault, DrvEntry, ScsiDefault, ScsiEntry, SenseDefault, AscEntry };

struct InsertOutcome {
    int32_t iResult = MPI_RET_OK;
    InsertLog eLog = InsertLog::None;
    bool bUpdate = false;
};

// Stores the actions in a node that holds them itself: new 36, equal 1024, changed 37.
void StoreOwnAction(LPM_ERR_ACTION_T *pstDst, bool bNew, const LPM_ERR_ACTION_T &stAct,
                    InsertLog eLog, InsertOutcome *pstOut)
{
    // An unchanged entry leaves eLog at None, so repeated reports of the same data write no log
    // line.
    if (!bNew && ActEqual(*pstDst, stAct)) {
        pstOut->iResult = MPI_RET_OK;
        return;
    }
    *pstDst = stAct;
    pstOut->iResult = bNew ? LPM_ERR_CONSULT_INSERTED : LPM_ERR_CONSULT_UPDATED;
    pstOut->eLog = eLog;
    pstOut->bUpdate = !bNew;
}

// The whole insertion with the list lock held and the nodes it needs in the pool.
InsertOutcome InsertLocked(const LPM_ERR_CONSULT_T &e, LPM_ERR_CONSULT_LIST_T *pstList,
                           NodePool *pstPool)
{
    InsertOutcome stOut;
    const LPM_ERR_ACTION_T &stAct = *e.pstAction;

    // Each level finds its node or takes one from the pool, then either stores the action and
    // returns or goes down to the child list. The exits follow EntryDepth.
    LPM_ERR_CONSULT_NODE_T *pstDrv = FindNode(&pstList->stDrvList, e.ucDrvStatus);
    bool bNew = (pstDrv == nullptr);
    if (bNew) {
        pstDrv = pstPool->TakeNode(e.ucDrvStatus, &pstList->stDrvList);
    }
    // A driver default overwrites the node's action without comparing and reports an insertion
    // even if the node already existed. It shares stAction with a plain entry for the same driver
    // status, so the later one wins.
    if (e.uiIsDefault == 1 && e.ucScsiStatus == LPM_EC_DEFAULT_CODE) {
        pstDrv->stAction = stAct;
        // Lookups test this flag before using the node's action as a fallback for codes that have
        // no match further down.
        pstDrv->bIsDefault = 1;
        stOut.iResult = LPM_ERR_CONSULT_INSERTED;
        stOut.eLog = InsertLog::DrvDefault;
        return stOut;
    }
    if (e.ucDrvStatus != LPM_DRV_STATUS_SCSI) {
        StoreOwnAction(&pstDrv->stAction, bNew, stAct, InsertLog::DrvEntry, &stOut);
        return stOut;
    }

    LPM_ERR_CONSULT_NODE_T *pstScsi = FindNode(&pstDrv->stChildList, e.ucScsiStatus);
    // bNew is set afresh for this level. A status node made earlier merely as the parent of a
    // deeper entry counts as existing here.
    bNew = (pstScsi == nullptr);
    if (bNew) {
        pstScsi = pstPool->TakeNode(e.ucScsiStatus, &pstDrv->stChildList);
    }
    if (e.uiIsDefault == 1 && e.ucSenseKey == LPM_EC_DEFAULT_CODE) {
        pstScsi->stAction = stAct;
        pstScsi->bIsDefault = 1;
        stOut.iResult = LPM_ERR_CONSULT_INSERTED;
        stOut.eLog = InsertLog::ScsiDefault;
        return stOut;
    }
    // Without sense data, a status other than CHECK CONDITION keeps its action in the status node
    // itself. LookupScsi relies on this when it returns that node's action without a default flag.
    if (!(e.ucScsiStatus == LPM_SCSI_CHECK_CONDITION || e.ucSenseKey != 0 || e.ucAsc != 0 ||
          e.ucAscq != 0)) {
        StoreOwnAction(&pstScsi->stAction, bNew, stAct, InsertLog::ScsiEntry, &stOut);
        return stOut;
    }

    LPM_ERR_CONSULT_NODE_T *pstSense = FindNode(&pstScsi->stChildList, e.ucSenseKey);
    // bNew is not kept here, since a sense key node holds an action of its own just for a default
    // entry, which is stored without comparison.
    if (pstSense == nullptr) {
        pstSense = pstPool->TakeNode(e.ucSenseKey, &pstScsi->stChildList);
    }
    if (e.uiIsDefault == 1 && e.ucAsc == LPM_EC_DEFAULT_CODE) {
        pstSense->stAction = stAct;
        pstSense->bIsDefault = 1;
        stOut.iResult = LPM_ERR_CONSULT_INSERTED;
        stOut.eLog = InsertLog::SenseDefault;
        return stOut;
    }

    LPM_ERR_CONSULT_ASC_T *pstAsc = FindAsc(&pstSense->stChildList, e.ucAsc, e.ucAscq);
    bNew = (pstAsc == nullptr);
    if (bNew) {
        pstAsc = pstPool->pstAsc;
        // The leaf now belongs to the tree; clearing the pointer keeps Release from freeing it.
        pstPool->pstAsc = nullptr;
        pstAsc->ucAsc = e.ucAsc;
        pstAsc->ucAscq = e.ucAscq;
        USI_ListAddTail(&pstAsc->stList, &pstSense->stChildList);
    }
    StoreOwnAction(&pstAsc->stAction, bNew, stAct, InsertLog::AscEntry, &stOut);
    return stOut;
}

// How many nodes of each kind the insertion would have to create, with the lock held.
void CountMissing(const LPM_ERR_CONSULT_T &e, LPM_ERR_CONSULT_LIST_T *pstList, uint32_t *puiNodes,
                  bool *pbAsc)
{
    const uint32_t uiDepth = EntryDepth(e);
    // The codes stand in tree order, so uiLevel indexes both the code and the list being searched.
    const uint8_t aucCode[3] = {e.ucDrvStatus, e.ucScsiStatus, e.ucSenseKey};
    *puiNodes = 0;
    *pbAsc = false;
    USI_LIST_T *pstHead = &pstList->stDrvList;
    // Once one level is missing, its children cannot exist, so the null head makes each deeper
    // level count as missing too. For {1, 2, 5, 0x20, 0} in a tree that has 1 and 2 but not 5,
    // this gives one node, and the leaf is needed as well.
    for (uint32_t uiLevel = 0; uiLevel < uiDepth && uiLevel < 3; ++uiLevel) {
        LPM_ERR_CONSULT_NODE_T *pstNode =
            (pstHead != nullptr) ? FindNode(pstHead, aucCode[uiLevel]) : nullptr;
        if (pstNode == nullptr) {
            ++*puiNodes;
            pstHead = nullptr;
        } else {
            pstHead = &pstNode->stChildList;
        }
    }
    // At depth 4 the loop has passed all three node levels, so pstHead is either the sense key's
    // leaf list or null because some parent is missing.
    if (uiDepth == 4) {
        *pbAsc = (pstHead == nullptr) || FindAsc(pstHead, e.ucAsc, e.ucAscq) == nullptr;
    }
}

// Reads the caller's entry and the outcome, not the tree, so it needs no lock.
void LogInsert(const LPM_ERR_CONSULT_T &e, const InsertOutcome &stOut)
{
    const LPM_ERR_ACTION_T &a = *e.pstAction;
    // Matters for the plain entries; the three default messages have a fixed "Insert", as defaults
    // never set bUpdate.
    const char *pcVerb = stOut.bUpdate ? "Update" : "Insert";
    switch (stOut.eLog) {
        case InsertLog::DrvDefault:
            LPM_EC_LOG(KLS_LOG_DEBUG, "Insert driver default error consult. {0x%x} act {%u.%d.%d.%d.%d}",
                       e.ucDrvStatus, static_cast<uint32_t>(a.iAction), a.iRetryCount, a.iRetryTime,
                       a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::DrvEntry:
            LPM_EC_LOG(KLS_LOG_DEBUG,
                       "%s driver error consult. {0x%x.0x%x.0x%x.0x%x.0x%x} act {%d.%d.%d.%d.%d}",
                       pcVerb, e.ucDrvStatus, e.ucScsiStatus, e.ucSenseKey, e.ucAsc, e.ucAscq,
                       a.iAction, a.iRetryCount, a.iRetryTime, a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::ScsiDefault:
            LPM_EC_LOG(KLS_LOG_DEBUG,
                       "Insert scsistatus default error consult. {0x%x.0x%x} act {%u.%d.%d.%d.%d}",
                       e.ucDrvStatus, e.ucScsiStatus, static_cast<uint32_t>(a.iAction),
                       a.iRetryCount, a.iRetryTime, a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::ScsiEntry:
            LPM_EC_LOG(KLS_LOG_DEBUG,
                       "%s scsistatus error consult. {0x%x.0x%x.0x%x.0x%x.0x%x} act {%d.%d.%d.%d.%d}",
                       pcVerb, e.ucDrvStatus, e.ucScsiStatus, e.ucSenseKey, e.ucAsc, e.ucAscq,
                       a.iAction, a.iRetryCount, a.iRetryTime, a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::SenseDefault:
            LPM_EC_LOG(KLS_LOG_DEBUG,
                       "Insert sensekey default error consult. {0x%x.0x%x.0x%x} act {%u.%d.%d.%d.%d}",
                       e.ucDrvStatus, e.ucScsiStatus, e.ucSenseKey,
                       static_cast<uint32_t>(a.iAction), a.iRetryCount, a.iRetryTime,
                       a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::AscEntry:
            LPM_EC_LOG(KLS_LOG_DEBUG,
                       "%s default error consult. {0x%x.0x%x.0x%x.0x%x.0x%x} act {%d.%d.%d.%d.%d}",
                       pcVerb, e.ucDrvStatus, e.ucScsiStatus, e.ucSenseKey, e.ucAsc, e.ucAscq,
                       a.iAction, a.iRetryCount, a.iRetryTime, a.iRetryDelay, a.iFifth);
            break;
        case InsertLog::None:
            break;
    }
}

// ---- lookup ----------------------------------------------------------------------------------------

// Which fallback answered, kept to log it once the lock is left.
enum class LookupLog { None, AscDefault, SenseDefault, DrvDefault, Unknown };

// Filled in by the level that answers from its default. A direct match leaves eLog at None and so
// logs nothing.
struct LookupTrace {
    LookupLog eLog = LookupLog::None;
    uint8_t ucNodeCode = 0;
};

// The lookup helpers return a pointer into the tree, valid just while the list lock is held. Null
// means no answer at this level or below, and the caller then tries its own default.
const LPM_ERR_ACTION_T *LookupAsc(LPM_ERR_CONSULT_NODE_T *pstSense, uint8_t ucAsc, uint8_t ucAscq,
                                  LookupTrace *pstTrace)
{
    LPM_ERR_CONSULT_ASC_T *pstAsc = FindAsc(&pstSense->stChildList, ucAsc, ucAscq);
    if (pstAsc != nullptr) {
        return &pstAsc->stAction;
    }
    if (pstSense->bIsDefault == 1) {
        pstTrace->eLog = LookupLog::AscDefault;
        pstTrace->ucNodeCode = pstSense->ucCode;
        return &pstSense->stAction;
    }
    return nullptr;
}

// A missing sense key and a sense key without a matching leaf or default end the same way: the
// SCSI status node's default is tried next.
const LPM_ERR_ACTION_T *LookupSense(LPM_ERR_CONSULT_NODE_T *pstScsi, uint8_t ucSense,
                                    uint8_t ucAsc, uint8_t ucAscq, LookupTrace *pstTrace)
{
    LPM_ERR_CONSULT_NODE_T *pstSense = FindNode(&pstScsi->stChildList, ucSense);
    if (pstSense != nullptr) {
        const LPM_ERR_ACTION_T *pstAct = LookupAsc(pstSense, ucAsc, ucAscq, pstTrace);
        if (pstAct != nullptr) {
            return pstAct;
        }
    }
    if (pstScsi->bIsDefault == 1) {
        // The trace names the level that failed to match, not the one that answered: here the
        // sense key was not resolved and the status node's default is used.
        pstTrace->eLog = LookupLog::SenseDefault;
        pstTrace->ucNodeCode = pstScsi->ucCode;
        return &pstScsi->stAction;
    }
    return nullptr;
}

const LPM_ERR_ACTION_T *LookupScsi(LPM_ERR_CONSULT_NODE_T *pstDrv, uint8_t ucScsi, uint8_t ucSense,
                                   uint8_t ucAsc, uint8_t ucAscq, LookupTrace *pstTrace)
{
    LPM_ERR_CONSULT_NODE_T *pstScsi = FindNode(&pstDrv->stChildList, ucScsi);
    if (pstScsi != nullptr) {
        const LPM_ERR_ACTION_T *pstAct = LookupSense(pstScsi, ucSense, ucAsc, ucAscq, pstTrace);
        if (pstAct != nullptr) {
            return pstAct;
        }
        // For a status such as 8, stored without sense data, the node's own action is the answer
        // even with no default flag. CHECK CONDITION is left out, because its entries are stored
        // in leaves; it falls through to the driver default.
        if (ucScsi != LPM_SCSI_CHECK_CONDITION) {
            return &pstScsi->stAction;
        }
    }
    if (pstDrv->bIsDefault == 1) {
        pstTrace->eLog = LookupLog::DrvDefault;
        pstTrace->ucNodeCode = pstDrv->ucCode;
        return &pstDrv->stAction;
    }
    return nullptr;
}

}  // namespace

// Gives null for a number outside the name table, so callers must test the result before printing
// it. The sign is tested first, which makes the unsigned comparison valid.
const char *LPM_GetActName(int32_t iAction)
{
    if (iAction < 0 || static_cast<uint32_t>(iAction) >= LPM_ACT_NAME_COUNT) {
        return nullptr;
    }
    return g_lpmActList[iAction];
}

// Works in two lock periods: count the missing nodes, allocate with the lock free, then insert.
// Returns INSERTED, UPDATED, MPI_RET_OK for an unchanged entry, or an error, so a result other
// than MPI_RET_OK is not by itself a failure.
int32_t LPM_INTF_InsertErrConsultList(const LPM_ERR_CONSULT_T *pstEntry,
                                      LPM_ERR_CONSULT_LIST_T *pstList)
{
    if (pstEntry == nullptr || pstList == nullptr || pstEntry->pstAction == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    uint32_t uiNodes = 0;
    bool bAsc = false;
    MPI_SpinLockEnter(&pstList->stLock);
    CountMissing(*pstEntry, pstList, &uiNodes, &bAsc);
    MPI_SpinLockLeave(&pstList->stLock);

    // Completions insert too: never sleep for memory.
    NodePool stPool;
    for (uint32_t i = 0; i < uiNodes; ++i) {
        auto *pstNode = static_cast<LPM_ERR_CONSULT_NODE_T *>(
            MPI_ZMemAlloc(sizeof(LPM_ERR_CONSULT_NODE_T), kh::GFP_ATOMIC));
        // Nothing has been linked at this point, so giving up leaves the tree as it was.
        if (pstNode == nullptr) {
            stPool.Release();
            return MPI_RET_NO_MEMORY;
        }
        // uiNodes is the number of filled slots, which TakeNode counts down. The nodes are
        // interchangeable until they get their code, so the order of use does not matter.
        stPool.apstNode[stPool.uiNodes++] = pstNode;
    }
    if (bAsc) {
        stPool.pstAsc = static_cast<LPM_ERR_CONSULT_ASC_T *>(
            MPI_ZMemAlloc(sizeof(LPM_ERR_CONSULT_ASC_T), kh::GFP_ATOMIC));
        if (stPool.pstAsc == nullptr) {
            stPool.Release();
            return MPI_RET_NO_MEMORY;
        }
    }

    // Nodes are never removed while the array lives, so a racing insertion can only have
    // created some of the nodes counted above: the pool always suffices.
    MPI_SpinLockEnter(&pstList->stLock);
    // Searches again from the top instead of reusing the counting result, because another
    // insertion may have added nodes while the lock was free.
    InsertOutcome stOut = InsertLocked(*pstEntry, pstList, &stPool);
    MPI_SpinLockLeave(&pstList->stLock);
    stPool.Release();
    LogInsert(*pstEntry, stOut);
    return stOut.iResult;
}

// Goes from the exact match to ever wider defaults. For {1, 2, 5, 0x24, 0} it tries the leaf
// 0x24/0, then the defaults of sense key 5, status 2 and driver status 1, and last the list's
// unknown action.
LPM_ERR_ACTION_T LPM_INTF_LookupErrorConsultByCode(LPM_ERR_CONSULT_LIST_T *pstList,
                                                   uint8_t ucDrvStatus, uint8_t ucScsiStatus,
                                                   uint8_t ucSenseKey, uint8_t ucAsc,
                                                   uint8_t ucAscq)
{
    // The built-in action answers when there is no list, so the caller gets a usable record in
    // that case too.
    LPM_ERR_ACTION_T stAct = g_lpmErrorConsult[QRV_ACT_UNKNOWNERROR_RETRY];
    if (pstList == nullptr) {
        return stAct;
    }
    LookupTrace stTrace;
    MPI_SpinLockEnter(&pstList->stLock);
    const LPM_ERR_ACTION_T *pstAct = nullptr;
    LPM_ERR_CONSULT_NODE_T *pstDrv = FindNode(&pstList->stDrvList, ucDrvStatus);
    if (pstDrv != nullptr) {
        pstAct = LookupScsi(pstDrv, ucScsiStatus, ucSenseKey, ucAsc, ucAscq, &stTrace);
        // A driver status other than 1 has its action in the node itself. For status 1 the node is
        // mainly a parent, so without its default flag the search ends in the unknown action.
        if (pstAct == nullptr && ucDrvStatus != LPM_DRV_STATUS_SCSI) {
            pstAct = &pstDrv->stAction;
        }
    }
    if (pstAct == nullptr) {
        stTrace.eLog = LookupLog::Unknown;
        pstAct = &pstList->stUnknownAction;
    }
    // Copies the record before the lock is left, since an insertion may overwrite the same words
    // right afterwards.
    stAct = *pstAct;
    MPI_SpinLockLeave(&pstList->stLock);

    const LPM_ERR_ACTION_T &a = stAct;
    switch (stTrace.eLog) {
        case LookupLog::AscDefault:
            LPM_EC_LOG(KLS_LOG_WARN,
                       "Error consult by code{0x%x.0x%x.0x%x} not find, use sensekey default act {%d.%d.%d.%d.%d}.",
                       stTrace.ucNodeCode, ucAsc, ucAscq, a.iAction, a.iRetryCount, a.iRetryTime,
                       a.iRetryDelay, a.iFifth);
            break;
        case LookupLog::SenseDefault:
            LPM_EC_LOG(KLS_LOG_WARN,
                       "Error consult by code{0x%x.0x%x.0x%x.0x%x} not find, use ScsiStatus default act {%d.%d.%d.%d.%d}.",
                       stTrace.ucNodeCode, ucSenseKey, ucAsc, ucAscq, a.iAction, a.iRetryCount,
                       a.iRetryTime, a.iRetryDelay, a.iFifth);
            break;
        case LookupLog::DrvDefault:
            LPM_EC_LOG(KLS_LOG_WARN,
                       "Error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} not find, use driverStatus default act {%u.%d.%d.%d.%d}.",
                       stTrace.ucNodeCode, ucScsiStatus, ucSenseKey, ucAsc, ucAscq,
                       static_cast<uint32_t>(a.iAction), a.iRetryCount, a.iRetryTime,
                       a.iRetryDelay, a.iFifth);
            break;
        case LookupLog::Unknown:
            LPM_EC_LOG(KLS_LOG_WARN,
                       "Error consult by code{0x%x.0x%x.0x%x.0x%x.0x%x} not find, then use unknown error act.",
                       ucDrvStatus, ucScsiStatus, ucSenseKey, ucAsc, ucAscq);
            break;
        case LookupLog::None:
            break;
    }
    return stAct;
}

MPI_RESULT_E LPM_PMArrayInitErrorConsultList(LPM_ERR_CONSULT_LIST_T *pstList)
{
    // The list must be a valid empty ring before the table is inserted. If the lock then fails to
    // initialize, no node exists and there is nothing to free.
    USI_ListInit(&pstList->stDrvList);
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&pstList->stLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    pstList->bIsDefault = 1;
    // Each list has its own copy of the unknown action, which the lookup returns when no node
    // answers.
    pstList->stUnknownAction = g_lpmErrorConsult[QRV_ACT_UNKNOWNERROR_RETRY];
    // The built-in table goes through the same insertion as later updates, so if two rows share a
    // key, the later row's action stays.
    for (const LPM_ERR_CONSULT_T &stEntry : g_lpmErrorCode) {
        int32_t iRet = LPM_INTF_InsertErrConsultList(&stEntry, pstList);
        // All three codes are success here: a table row may be new, replace an earlier one or
        // equal it.
        if (iRet != LPM_ERR_CONSULT_INSERTED && iRet != LPM_ERR_CONSULT_UPDATED &&
            iRet != MPI_RET_OK) {
            // Frees the rows inserted so far and destroys the lock, so after a failure the caller
            // must not end this list again.
            LPM_PMArrayFiniErrorConsultList(pstList);
            return static_cast<MPI_RESULT_E>(iRet);
        }
    }
    return MPI_RET_OK;
}

namespace {

// The children of a sense key node are leaves of the ASC type, which need their own entry macro
// type and size.
void FiniAscList(LPM_ERR_CONSULT_NODE_T *pstSense)
{
    while (!USI_ListIsEmpty(&pstSense->stChildList)) {
        USI_LIST_T *pos = pstSense->stChildList.pstNext;
        // Unlinking comes before the free: the list operation writes to the neighbours and the
        // entry, and it also moves the loop on.
        USI_ListDelInit(pos);
        MPI_MemFree(USI_LIST_ENTRY(pos, LPM_ERR_CONSULT_ASC_T, stList), sizeof(LPM_ERR_CONSULT_ASC_T));
    }
}

// Frees the children of a node, each after its own children (depth levels below it).
void FiniNodeChildren(LPM_ERR_CONSULT_NODE_T *pstNode, uint32_t uiLevelsBelow)
{
    while (!USI_ListIsEmpty(&pstNode->stChildList)) {
        USI_LIST_T *pos = pstNode->stChildList.pstNext;
        USI_ListDelInit(pos);
        auto *pstChild = USI_LIST_ENTRY(pos, LPM_ERR_CONSULT_NODE_T, stList);
        // The level count tells what type the children have, as the links do not. Called with 2 on
        // a driver node, it recurses with 1 on each status node, whose children are sense key
        // nodes and go to FiniAscList. A wrong count would treat leaves as nodes.
        if (uiLevelsBelow > 1) {
            FiniNodeChildren(pstChild, uiLevelsBelow - 1);
        } else {
            FiniAscList(pstChild);
        }
        MPI_MemFree(pstChild, sizeof(LPM_ERR_CONSULT_NODE_T));
    }
}

}  // namespace

void LPM_PMArrayFiniErrorConsultList(LPM_ERR_CONSULT_LIST_T *pstList)
{
    // Only the array's free runs this, after every holder has left: no lookup is running.
    while (!USI_ListIsEmpty(&pstList->stDrvList)) {
        USI_LIST_T *pos = pstList->stDrvList.pstNext;
        USI_ListDelInit(pos);
        auto *pstDrv = USI_LIST_ENTRY(pos, LPM_ERR_CONSULT_NODE_T, stList);
        FiniNodeChildren(pstDrv, 2);
        MPI_MemFree(pstDrv, sizeof(LPM_ERR_CONSULT_NODE_T));
    }
    // After this the list can be used again only by way of LPM_PMArrayInitErrorConsultList. Unlike
    // insertion and lookup, this function does not take the lock.
    MPI_SpinLockDestroy(&pstList->stLock);
}

MPI_RESULT_E LPM_PMArrayInitErrorConsult(LPM_ARRAY_T *pstArray)
{
    for (uint32_t i = 0; i < LPM_TPG_ID_COUNT; ++i) {
        MPI_RESULT_E eRet = LPM_PMArrayInitErrorConsultList(&pstArray->astErrConsultList[i]);
        if (eRet != MPI_RET_OK) {
            // List i has already cleaned up after itself, so just the ones before it are undone: a
            // failure at i = 2 ends lists 1 and 0, and one at i = 0 ends none.
            for (uint32_t j = i; j > 0; --j) {
                LPM_PMArrayFiniErrorConsultList(&pstArray->astErrConsultList[j - 1]);
            }
            return eRet;
        }
    }
    return MPI_RET_OK;
}

// Expects each list to be initialized, so it must not follow a failed LPM_PMArrayInitErrorConsult,
// which has undone its own work.
void LPM_PMArrayFiniErrorConsult(LPM_ARRAY_T *pstArray)
{
    for (LPM_ERR_CONSULT_LIST_T &stList : pstArray->astErrConsultList) {
        LPM_PMArrayFiniErrorConsultList(&stList);
    }
}

// The limit is inclusive: LPM_MAX_TPG_ID itself is a valid index. The pointer leads into the array
// and takes no reference, so the caller must keep the array alive while using it.
LPM_ERR_CONSULT_LIST_T *LPM_ArrayErrConsultListOf(LPM_ARRAY_T *pstArray, uint32_t uiTpgId)
{
    if (pstArray == nullptr || uiTpgId > LPM_MAX_TPG_ID) {
        return nullptr;
    }
    return &pstArray->astErrConsultList[uiTpgId];
}

// Returns LPM_PING_DONE on each path, whether or not a request went out, so the result tells
// nothing about success.
int32_t LPM_INTF_ArrayErrorConsultPingUpdate(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath == nullptr || pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_ACTIVE) {
        return LPM_PING_DONE;
    }
    MPI_REF_T stPathRef{};
    // Looks the path up again by its id and takes a reference, which keeps it valid through the
    // driver call.
    LPM_PATH_T *pstPath =
        LPM_INTF_PathLookupWithStateById_2(pstPhyPath->uiPhyPathId, QRV_PATH_ACTIVE, &stPathRef);
    if (pstPath == nullptr) {
        return LPM_PING_DONE;
    }
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = nullptr;
    (void)LPM_INTF_DiskLookupByPath(pstPath, &stDiskRef, &pstDisk);
    if (pstDisk == nullptr) {
        // With no disk there is just the path reference to give back.
        LPM_INTF_PathDeference(pstPath, &stPathRef);
        return LPM_PING_DONE;
    }
    // The callback is optional; a vendor driver without it leaves the lists as they are. Both the
    // path and the disk stay referenced during the call.
    if (pstPath->pstVendorDriver != nullptr && pstPath->pstVendorDriver->AsyncReportArrayErrConsult != nullptr) {
        pstPath->pstVendorDriver->AsyncReportArrayErrConsult(pstPath);
    }
    LPM_INTF_PathDeference(pstPath, &stPathRef);
    LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    return LPM_PING_DONE;
}
