// Intrusive doubly linked list of the base module's records (physical devices, virtual disks,
// minor ranges); the caller holds whatever lock guards the list.
#ifndef SHELL_BASE_LIST_H
#define SHELL_BASE_LIST_H

#include <cstddef>

struct BASE_LIST_T {
    BASE_LIST_T *pstNext;
    BASE_LIST_T *pstPrev;
};

inline void BASE_ListInit(BASE_LIST_T *pstHead)
{
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

inline bool BASE_ListEmpty(const BASE_LIST_T *pstHead) { return pstHead->pstNext == pstHead; }

inline void BASE_ListAddTail(BASE_LIST_T *pstNode, BASE_LIST_T *pstHead)
{
    pstNode->pstPrev = pstHead->pstPrev;
    pstNode->pstNext = pstHead;
    pstHead->pstPrev->pstNext = pstNode;
    pstHead->pstPrev = pstNode;
}

inline void BASE_ListDel(BASE_LIST_T *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = pstNode;
    pstNode->pstPrev = pstNode;
}

// The record of type T whose member `member` is the list node.
#define BASE_LIST_ENTRY(node, T, member) \
    reinterpret_cast<T *>(reinterpret_cast<char *>(node) - offsetof(T, member))

// Walks a list; the body may unlink the current node.
#define BASE_LIST_FOR_EACH_SAFE(pos, tmp, head) \
    for ((pos) = (head)->pstNext, (tmp) = (pos)->pstNext; (pos) != (head); \
         (pos) = (tmp), (tmp) = (pos)->pstNext)

#endif
