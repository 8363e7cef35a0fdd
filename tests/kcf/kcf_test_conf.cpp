// Installing the default configuration file and writing the store's input files under a root.
#include "kcf_test_conf.h"

#include <filesystem>
#include <fstream>

#include "vx_root.h"

namespace kcftest {

namespace fs = std::filesystem;

// Gives the tests their input files on disk: one routine copies the configuration file fixed at
// build time, the others create and delete single files at rooted paths.
const char* DefaultConfSource() { return VX_DEFAULT_CONF_FILE; }

bool InstallDefaultConf(const std::string& root) {
  fs::path etc = fs::path(root.empty() ? vxroot::root() : root) / "etc";
  std::error_code ec;
  fs::create_directories(etc, ec);
  // A successful copy clears ec, so the result reflects the copy alone; a file from an earlier
  // test is replaced.
  fs::copy_file(DefaultConfSource(), etc / "vx_plus.conf", fs::copy_options::overwrite_existing, ec);
  return !ec;
}

void WriteRooted(const std::string& literal, const std::string& text) {
  fs::path real = vxroot::path(literal);
  std::error_code ec;
  fs::create_directories(real.parent_path(), ec);
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << text;
}

void RemoveRooted(const std::string& literal) {
  std::error_code ec;
  fs::remove(vxroot::path(literal), ec);
}

}  // namespace kcftest
