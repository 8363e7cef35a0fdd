// The base-module stand-in as a khost module, loaded before a driver build in module tests.
#include "drvtest_base.h"

extern "C" int init_module()
{
    drvtest_base_reset();
    return 0;
}

extern "C" void cleanup_module() {}
