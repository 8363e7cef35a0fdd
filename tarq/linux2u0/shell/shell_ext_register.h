// The driver's slot in the base module: the four records of routines it registers, the slot
// index it receives, the running flag, and leaving the slot at unload.
#ifndef SHELL_EXT_REGISTER_H
#define SHELL_EXT_REGISTER_H

#include <atomic>
#include <cstdint>

#include "base_intf.h"
#include "mpi.h"

// Written by the base module during registration, only read afterwards.
extern uint32_t g_currentExtModIndex;
// 1 once the registration succeeded; nothing sets it back.
extern std::atomic<uint8_t> g_shellExtGetIndexSuccess;

// Time between two questions to the base module about calls still inside this driver.
constexpr uint64_t SHELL_EXT_DRAIN_WAIT_MS = 2000;

MPI_RESULT_E INTF_SHELL_ExtInit();
void INTF_SHELL_ExtFini();
uint32_t INTF_SHELL_EXT_GetWorkIndex();
void INTF_SHELL_SetRunningFlag(uint8_t ucFlag);
uint8_t INTF_SHELL_GetRunningFlag();

void INTF_OU_InitBaseIntfFunc(OU_BASE_INTF_FUNC_T *pstFunc);
void INTF_SHELL_ExtInitBaseIntfFunc(SHELL_BASE_INTF_FUNC_T *pstFunc);

#endif
