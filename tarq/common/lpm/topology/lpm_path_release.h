// The module letting go of all its paths: it unloads, or hands its I/O over to its other build.
// Paths that leave then have not failed, and disks that lose their last path then are not held
// for paths that could come back.
#ifndef LPM_PATH_RELEASE_H
#define LPM_PATH_RELEASE_H

#include <cstdint>

// 1 from the start of the release on (the physical path adapter's clear of all paths), 0 again
// when the adapter starts.
void LPM_INTF_SetReleasingAllPaths(uint8_t ucReleasing);
uint8_t LPM_INTF_IsReleasingAllPaths();

#endif
