// Base virtual disks (start row 3) and the VHBA adapter: the virtual-disk entries of the two
// driver slots.
#ifndef VHBA_BASE_H
#define VHBA_BASE_H

#include <cstdint>

#include "base_intf.h"

MPI_RESULT_E INTF_VHBA_BaseInit();
void INTF_VHBA_BaseFini();

// Base vluns that hold a driver vlun for uiIndex, and those that do not.
void INTF_VHBA_BaseGetExtVlunCnt(uint32_t uiIndex, uint32_t *puiAttached, uint32_t *puiOther);

// VHBA adapter.
MPI_RESULT_E INTF_VHBA_BaseAdptInit();
void INTF_VHBA_BaseAdptFini();
void INTF_VHBA_BaseAdptExtModIntfFuncRegister(uint32_t uiIndex, const VHBA_BASE_INTF_FUNC_T *pstFunc);
void INTF_VHBA_BaseAdptExtModIntfFuncUnRegister(uint32_t uiIndex);
// Asks every registered driver to read the alias binding file again.
void INTF_VHBA_BaseAdptUpdateBindInfo();

#endif
