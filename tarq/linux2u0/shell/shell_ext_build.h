// What tells the two builds of the driver module apart: the module name and the build
// characters in the tags of its object caches. Each module build defines these
// (shell_ext_module.cpp); code shared by both builds reads them.
#ifndef SHELL_EXT_BUILD_H
#define SHELL_EXT_BUILD_H

#include <cstdint>

extern const char g_acShellExtModName[];
extern const uint32_t g_uiShellExtBuildChar0;
extern const uint32_t g_uiShellExtBuildChar1;

#endif
