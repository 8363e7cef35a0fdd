// References on the module the calling code belongs to: a held module cannot be unloaded.
#ifndef MPI_MODULE_H
#define MPI_MODULE_H

#include <cstdint>

// 1 when the reference was taken, 0 once the module is going away.
uint8_t MPI_TryModuleGet();
void MPI_ModulePut();

#endif
