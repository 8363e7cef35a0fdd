// The rules each reader of the main configuration file takes from the file under the root, as
// "vendor|product" in file order: the driver's configuration store, the management library and
// the device programs' reader. Kept apart because the driver's and the programs' headers do not
// meet in one file.
#pragma once

#include <string>
#include <vector>

namespace kcftest {

// Trace-log lines of the programs' readers land in the root of this process.
bool PrepareUserReaders();
// Starts and stops the store on the file; {"<not loaded>"} when it does not start.
std::vector<std::string> DriverRules();
std::vector<std::string> LibraryRules();
std::vector<std::string> DeviceRules();

}  // namespace kcftest
