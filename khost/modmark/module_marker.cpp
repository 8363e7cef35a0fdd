// Linked into every khost module: the mark insmod looks for (see khost/module_marker.h).
#include "khost/module_marker.h"

__attribute__((section(KH_MODULE_MARKER_SECTION), used, retain))
const char kh_module_marker[] = KH_MODULE_MARKER_TEXT;
