// Base list of physical devices (start row 2) and the PIA adapter: the physical-device entries
// of the two driver slots with the count of calls in flight into each.
#ifndef PIA_BASE_H
#define PIA_BASE_H

#include <cstdint>

#include "base_intf.h"

// Answers of INTF_PIA_BASE_CheckPathInfo.
#define PIA_BASE_PATH_REMOVED 0x22u
#define PIA_BASE_PATH_KEPT 0x23u

MPI_RESULT_E INTF_PIA_BaseInit();
void INTF_PIA_BaseFini();

// Requests of the misc device; the texts are NUL-terminated within uiLen bytes.
MPI_RESULT_E INTF_PIA_AttachBaseDevcie(const char *pcText, uint32_t uiLen);
MPI_RESULT_E INTF_PIA_DetachBaseDevcie(const char *pcText, uint32_t uiLen);
MPI_RESULT_E INTF_PIA_ChangeBaseDevcie(const char *pcText, uint32_t uiLen);
MPI_RESULT_E INTF_PIA_GetAllBaseDevcie(char *pcBuffer, uint32_t uiCapacity, uint32_t *puiNeedLen);

uint32_t PIA_GetBasePathCount();
uint64_t INTF_PIA_BASE_GetPiaBaseDevCount(uint64_t *pullCount);

// Online upgrade: replay of the list into the drivers, the path-removed flag, test hooks.
MPI_RESULT_E INTF_PIA_BASE_RebuildPath();
void INTF_PIA_BASE_StartOnlineGrade();
uint32_t INTF_PIA_BASE_CheckPathInfo();
MPI_RESULT_E INTF_PIA_BASE_DftWait();
MPI_RESULT_E INTF_PIA_BASE_DftPost();
MPI_RESULT_E INTF_PIA_BASE_DftClear();

// PIA adapter.
MPI_RESULT_E INTF_PIA_BaseAdptInit();
void INTF_PIA_BaseAdptFini();
void INTF_PIA_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex, const PIA_BASE_INTF_FUNC_T *pstFunc);
void INTF_PIA_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex);
uint32_t INTF_PIA_BaseGetCallFuncCount(uint32_t uiIndex);

// Offers an opened device to the drivers (working one first); the working driver's result.
MPI_RESULT_E PIA_AdptPrivateAttach(PIA_ATTACH_INFO_T *pstInfo);
// Tells both drivers that a device is gone.
void PIA_AdptPrivateRemove(const char *pcText, uint32_t uiLen);
// The working driver's answer to a change; 1030 when no driver is registered there.
MPI_RESULT_E PIA_AdptPrivateChange(const char *pcText, uint32_t uiLen);

#endif
