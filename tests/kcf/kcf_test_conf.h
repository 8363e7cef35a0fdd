// The repository's default main configuration file, installed into a khost root for tests and
// the demo, and small writers of the store's input files.
#ifndef KCF_TEST_CONF_H
#define KCF_TEST_CONF_H

#include <string>

namespace kcftest {

// Path of the default file in the source tree.
const char* DefaultConfSource();
// Copies the default file to <root>/etc/vx_plus.conf (the root of this process when empty).
bool InstallDefaultConf(const std::string& root = "");
// Writes `text` to the real path of a literal system path under the root, creating its folder;
// RemoveRooted deletes it again.
void WriteRooted(const std::string& literal, const std::string& text);
void RemoveRooted(const std::string& literal);

}  // namespace kcftest

#endif
