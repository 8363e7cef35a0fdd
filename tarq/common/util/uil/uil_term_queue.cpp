// The key queue of the interactive terminal: key codes first in, first out, behind a dummy node.
#include <cstdio>
#include <cstdlib>

#include "uil_cmd_tree.h"
#include "uil_term.h"

// Holds key codes in a singly linked list whose first node is a dummy without a code, so adding
// works the same on an empty queue. INTF_UIL_InitQueue has to run before the first use, and
// INTF_UIL_DestroyQueue frees every node, the dummy included. After a failed set-up or a destroy
// both pointers are null, which the other calls treat as an empty queue that accepts nothing.
void INTF_UIL_InitQueue(UIL_QUEUE_T *queue)
{
    if (queue == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Init Queue failed");
        return;
    }
    auto *dummy = static_cast<UIL_QUEUE_NODE_T *>(MPUIL_ZMalloc(sizeof(UIL_QUEUE_NODE_T)));
    if (dummy == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Init Queue failed");
        queue->pstHead = nullptr;
        queue->pstTail = nullptr;
        return;
    }
    queue->pstHead = dummy;
    queue->pstTail = dummy;
}

int32_t INTF_UIL_EnQueue(UIL_QUEUE_T *queue, int32_t code)
{
    if (queue == nullptr || queue->pstTail == nullptr) {
        return 0;
    }
    auto *node = static_cast<UIL_QUEUE_NODE_T *>(MPUIL_ZMalloc(sizeof(UIL_QUEUE_NODE_T)));
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "malloc for enqueue node failed");
        return 0;
    }
    node->iCode = code;
    // The new node's pstNext is not assigned here, so the end of the list depends on the
    // allocation being zeroed.
    queue->pstTail->pstNext = node;
    queue->pstTail = node;
    return 1;
}

bool INTF_UIL_IsQueueEmpty(const UIL_QUEUE_T *queue)
{
    // Two null pointers compare equal as well, so a caller may follow pstHead once this is false.
    return queue == nullptr || queue->pstHead == queue->pstTail;
}

int32_t INTF_UIL_GetQueueLength(const UIL_QUEUE_T *queue)
{
    if (queue == nullptr || queue->pstHead == nullptr) {
        return 0;
    }
    int32_t length = 0;
    for (const UIL_QUEUE_NODE_T *node = queue->pstHead->pstNext; node != nullptr;
         node = node->pstNext) {
        ++length;
    }
    return length;
}

int32_t INTF_UIL_PrintfQueue(const UIL_QUEUE_T *queue)
{
    if (INTF_UIL_IsQueueEmpty(queue)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The queue is emtpy");
        return 0;
    }
    for (const UIL_QUEUE_NODE_T *node = queue->pstHead->pstNext; node != nullptr;
         node = node->pstNext) {
        (void)printf("%d\n", node->iCode);
    }
    (void)fflush(stdout);
    return 1;
}

void INTF_UIL_DeQueue(UIL_QUEUE_T *queue, int32_t *code)
{
    if (INTF_UIL_IsQueueEmpty(queue) || code == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "The queue is emtpy");
        return;
    }
    UIL_QUEUE_NODE_T *oldest = queue->pstHead->pstNext;
    *code = oldest->iCode;
    queue->pstHead->pstNext = oldest->pstNext;
    // Taking the last node must put the tail back on the dummy, or the next append would write
    // into freed memory. With 65 and 66 queued, the first call leaves the tail on 66 and the
    // second resets it.
    if (queue->pstTail == oldest) {
        queue->pstTail = queue->pstHead;
    }
    free(oldest);
}

void INTF_UIL_DestroyQueue(UIL_QUEUE_T *queue)
{
    if (queue == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "in param is null ");
        return;
    }
    UIL_QUEUE_NODE_T *node = queue->pstHead;
    while (node != nullptr) {
        UIL_QUEUE_NODE_T *next = node->pstNext;
        free(node);
        node = next;
    }
    queue->pstHead = nullptr;
    queue->pstTail = nullptr;
}
