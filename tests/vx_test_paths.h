// Where the build tree keeps its modules and programs, for the tests that load or start them
// (VX_BUILD_DIR and VX_MODULE_DIR name these). The values are defined in a file generated for each
// build tree, so that no test's compile line names the tree and a clone in another folder
// reuses the compiler cache.
#pragma once

extern "C" const char *const vx_test_build_dir;
extern "C" const char *const vx_test_module_dir;
