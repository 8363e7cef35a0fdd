// The rules each reader of the main configuration file takes from the file under the root, as
// "vendor|product" in file order: the driver's configuration store, the management library and
// the device programs' reader. Kept apart because the driver's and the programs' headers do not
// meet in one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kcftest {

// Trace-log lines of the programs' readers land in the root of this process.
bool PrepareUserReaders();
// Starts and stops the store on the file; {"<not loaded>"} when it does not start.
std::vector<std::string> DriverRules();
std::vector<std::string> LibraryRules();
std::vector<std::string> DeviceRules();

// A [common] key as the driver's store gives it from the file ("<none>" when it holds no line of
// the key, "<not loaded>" when it does not start), and the number the driver runs with of such a
// value (its atoi).
std::string DriverCommonValue(const char *key);
int32_t DriverNumber(const char *text);
// The management library's write of one [common] key (whether the key holds the value afterwards)
// and its reading of the key ("<none>" when it reads none).
bool LibrarySetsCommonKey(const char *key, const char *value);
std::string LibraryCommonValue(const char *key);

}  // namespace kcftest
