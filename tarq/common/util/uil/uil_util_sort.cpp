// Sorting identifier arrays and result lists: a bubble sort of signed identifiers, and a stable
// selection by smallest key for the TPG and path-statistics lists.
#include "uil_util.h"

#include "uil_path_perf.h"

#include <initializer_list>

namespace {

using KeyFn = uint32_t (*)(const UIL_LIST_HEAD_T *node);
using LastFn = bool (*)(const UIL_LIST_HEAD_T *node);

// Moves all nodes of one ring to another in constant time and in the same order, leaving from
// empty. Whatever to linked before is forgotten, so it must not hold nodes that are still needed.
void ListSplice(UIL_LIST_HEAD_T *from, UIL_LIST_HEAD_T *to)
{
    UIL_ListInit(to);
    if (UIL_ListEmpty(from)) {
        return;
    }
    to->next = from->next;
    to->prev = from->prev;
    // The first and last node still point at the old head; without these two lines a walk over the
    // new ring would never meet its own head.
    to->next->prev = to;
    to->prev->next = to;
    UIL_ListInit(from);
}

/* Takes the node with the smallest key below the bound (the first among equals) until none is
 * left; nodes with keys at or above the bound, and those isLast marks, follow in their first
 * order. */
void SortByKey(UIL_LIST_HEAD_T *head, uint32_t bound, KeyFn key, LastFn isLast)
{
    // A head that was only zeroed, never initialised, has a null next and is left alone.
    if (head == nullptr || head->next == nullptr) {
        return;
    }
    UIL_LIST_HEAD_T work;
    UIL_LIST_HEAD_T over;
    UIL_LIST_HEAD_T last;
    ListSplice(head, &work);
    UIL_ListInit(&over);
    UIL_ListInit(&last);
    // Each pass either takes one node or, when none is below the bound, has moved every remaining
    // node aside, so the loop always ends. With bound 8, the keys 5, 2, 9, 2 put 9 aside in the
    // first pass, take the two 2s in turn, then 5, and finish as 2, 2, 5, 9.
    while (!UIL_ListEmpty(&work)) {
        UIL_LIST_HEAD_T *taken = nullptr;
        uint32_t smallest = bound;
        // The successor is read before the body runs, because a node moved to another list no
        // longer points into this one.
        for (UIL_LIST_HEAD_T *n = work.next, *next = n->next; n != &work; n = next, next = n->next) {
            // The mark is tested before the key, so a marked node goes to the very end whatever
            // its key is.
            if (isLast != nullptr && isLast(n)) {
                UIL_ListDel(n);
                UIL_ListAddTail(n, &last);
            } else if (key(n) >= bound) {
                UIL_ListDel(n);
                UIL_ListAddTail(n, &over);
            } else if (key(n) < smallest) {
                smallest = key(n);
                taken = n;
            }
        }
        if (taken != nullptr) {
            UIL_ListDel(taken);
            UIL_ListAddTail(taken, head);
        }
    }
    for (UIL_LIST_HEAD_T *rest : {&over, &last}) {
        while (!UIL_ListEmpty(rest)) {
            UIL_LIST_HEAD_T *n = rest->next;
            UIL_ListDel(n);
            UIL_ListAddTail(n, head);
        }
    }
}

uint32_t DiskTpgKey(const UIL_LIST_HEAD_T *n)
{
    // The cast needs the list head to be the first member of the record; the same holds for the
    // other key functions.
    return reinterpret_cast<const UIL_DISK_TPG_T *>(n)->uiTpgId;
}

uint32_t TpgNodeKey(const UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<const UIL_TPG_NODE_T *>(n)->uiTpgId;
}

uint32_t PathStatKey(const UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n)->uiTpgId;
}

bool PathStatLast(const UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n)->uiSharedCard == UIL_PATH_STAT_FLAG_LAST;
}

}  // namespace

void UIL_ListInit(UIL_LIST_HEAD_T *head)
{
    head->next = head;
    head->prev = head;
}

void UIL_ListAddTail(UIL_LIST_HEAD_T *node, UIL_LIST_HEAD_T *head)
{
    // The node's old links are overwritten unread, so it must already be off any other list.
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

void UIL_ListDel(UIL_LIST_HEAD_T *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Linked to itself, the removed node can be deleted again without touching the list it left.
    node->next = node;
    node->prev = node;
}

bool UIL_ListEmpty(const UIL_LIST_HEAD_T *head)
{
    // A head must have been initialised first: the null next of a zeroed head does not count as
    // empty.
    return head->next == head;
}

void UIL_BubbleSort(uint32_t *ids, uint32_t count)
{
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return;
    }
    // Written as i + 1 < count because count - 1 would wrap for an empty array.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        bool swapped = false;
        // Each pass runs from the end and carries the smallest remaining id down to place i: 3, 1,
        // 2 becomes 1, 3, 2 and then 1, 2, 3.
        for (uint32_t j = count - 1; j > i; --j) {
            // The comparison is signed, so 0xFFFFFFFF counts as -1 and comes before 0.
            if (static_cast<int32_t>(ids[j]) < static_cast<int32_t>(ids[j - 1])) {
                const uint32_t t = ids[j];
                ids[j] = ids[j - 1];
                ids[j - 1] = t;
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

void UIL_SortDiskTpgList(UIL_LIST_HEAD_T *head)
{
    SortByKey(head, UIL_DISK_TPG_KEY_BOUND, DiskTpgKey, nullptr);
}

void UIL_SortPathIoStatisticList(UIL_LIST_HEAD_T *head)
{
    SortByKey(head, UIL_PATH_STAT_KEY_BOUND, PathStatKey, PathStatLast);
}

void UIL_SortTpgNodeList(UIL_LIST_HEAD_T *head)
{
    SortByKey(head, UIL_DISK_TPG_KEY_BOUND, TpgNodeKey, nullptr);
}

void UIL_SortListByKey(UIL_LIST_HEAD_T *head, uint32_t bound,
                       uint32_t (*key)(const UIL_LIST_HEAD_T *node))
{
    if (key != nullptr) {
        SortByKey(head, bound, key, nullptr);
    }
}
