// Circular doubly linked lists whose links are embedded in the records they chain, as the
// driver's base services keep their works, workers, queues and log items.
#ifndef USI_LIST_H
#define USI_LIST_H

#include <cstddef>

struct USI_LIST_T {
    USI_LIST_T *pstNext;
    USI_LIST_T *pstPrev;
};

// The record that holds the links `member` at `pstNode`.
#define USI_LIST_ENTRY(pstNode, type, member) \
    reinterpret_cast<type *>(reinterpret_cast<char *>(pstNode) - offsetof(type, member))

// A node or head that is on no list points to itself.
inline void USI_ListInit(USI_LIST_T *pstHead)
{
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

inline bool USI_ListIsEmpty(const USI_LIST_T *pstHead)
{
    return pstHead->pstNext == pstHead;
}

inline void USI_ListInsertBetween(USI_LIST_T *pstNode, USI_LIST_T *pstPrev, USI_LIST_T *pstNext)
{
    pstNode->pstPrev = pstPrev;
    pstNode->pstNext = pstNext;
    pstPrev->pstNext = pstNode;
    pstNext->pstPrev = pstNode;
}

inline void USI_ListAddHead(USI_LIST_T *pstNode, USI_LIST_T *pstHead)
{
    USI_ListInsertBetween(pstNode, pstHead, pstHead->pstNext);
}

inline void USI_ListAddTail(USI_LIST_T *pstNode, USI_LIST_T *pstHead)
{
    USI_ListInsertBetween(pstNode, pstHead->pstPrev, pstHead);
}

// Unlinks the node and leaves it pointing to itself.
inline void USI_ListDelInit(USI_LIST_T *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    USI_ListInit(pstNode);
}

// Moves every node of pstFrom, in order, to the tail (or the head) of pstTo; pstFrom is left empty.
inline void USI_ListSpliceTailInit(USI_LIST_T *pstFrom, USI_LIST_T *pstTo)
{
    if (USI_ListIsEmpty(pstFrom)) {
        return;
    }
    USI_LIST_T *pstFirst = pstFrom->pstNext;
    USI_LIST_T *pstLast = pstFrom->pstPrev;
    pstFirst->pstPrev = pstTo->pstPrev;
    pstTo->pstPrev->pstNext = pstFirst;
    pstLast->pstNext = pstTo;
    pstTo->pstPrev = pstLast;
    USI_ListInit(pstFrom);
}

inline void USI_ListSpliceHeadInit(USI_LIST_T *pstFrom, USI_LIST_T *pstTo)
{
    if (USI_ListIsEmpty(pstFrom)) {
        return;
    }
    USI_LIST_T *pstFirst = pstFrom->pstNext;
    USI_LIST_T *pstLast = pstFrom->pstPrev;
    pstLast->pstNext = pstTo->pstNext;
    pstTo->pstNext->pstPrev = pstLast;
    pstFirst->pstPrev = pstTo;
    pstTo->pstNext = pstFirst;
    USI_ListInit(pstFrom);
}

#endif
