// In-record storage for khost's lock and wait objects. The platform layer's records stay plain
// (trivially copyable, valid when zero-filled) and their initialisers construct the object in place.
#ifndef MPI_KOBJ_H
#define MPI_KOBJ_H

#include <new>
#include <utility>

#include "khost/sync.h"

template <class T>
struct MPI_KOBJ_T {
    alignas(T) unsigned char aucRaw[sizeof(T)];
};

template <class T, class... A>
inline T *MPI_KobjConstruct(MPI_KOBJ_T<T> *pstObj, A &&...args)
{
    return ::new (static_cast<void *>(pstObj->aucRaw)) T(std::forward<A>(args)...);
}

template <class T>
inline T *MPI_KobjGet(MPI_KOBJ_T<T> *pstObj)
{
    return std::launder(reinterpret_cast<T *>(pstObj->aucRaw));
}

#endif
