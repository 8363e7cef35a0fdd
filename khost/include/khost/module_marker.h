// The mark every khost module carries: a section of this name that starts with this text. The
// module build adds it (cmake/vx_module.cmake); insmod reads it from the file before dlopen, so a
// library that is not a khost module never has its constructors run inside khost.
#pragma once

#define KH_MODULE_MARKER_SECTION ".khost_module"
#define KH_MODULE_MARKER_TEXT "khost module 1"
