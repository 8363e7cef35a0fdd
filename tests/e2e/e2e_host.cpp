// Fixture of the end-to-end tests.
#include "e2e_host.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "../tools/child_process.h"
#include "khost/clock.h"
#include "khost/host.h"
#include "khost/log.h"
#include "sansim/san.h"

// Gives each test a throwaway root directory, runs khost in it and takes both down again. SetUp
// lays out the root before khost starts, speeds up the clock and remembers the last kernel log
// record, so that LogCount and the log kept after a failure cover only the test's own lines. Load
// and Unload keep loaded_ in load order, which TearDown works through from the back. Programs
// started by RunProgram are separate processes that find the root through VARNEX_ROOT in their
// environment.
extern char** environ;

namespace e2etest {
namespace {

// The driver's unload asks the base module every 2 s whether calls are still in flight.
constexpr double kFastClock = 50.0;

}  // namespace

void PrepareInstallation(const std::string& root) {
  namespace fs = std::filesystem;
  // The driver reads its main configuration file (and falls back to the backup) at load.
  fs::create_directories(root + "/etc");
  fs::create_directories(root + "/opt/Varnex_NVMe/backup");
  fs::create_directories(root + "/opt/Varnex_NVMe/log");
  // copy_file throws when its target exists or its directory is missing, so the root must be fresh
  // and the directories above must come first.
  fs::copy_file(E2E_CONF_TEMPLATE, root + "/etc/vx_plus.conf");
  fs::copy_file(E2E_CONF_TEMPLATE, root + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak");
  // The interactive prompt's command tree ships beside the main configuration file.
  fs::copy_file(fs::path(E2E_CONF_TEMPLATE).parent_path() / "vx_cmd_cfg_plus.xml",
                root + "/etc/vx_cmd_cfg_plus.xml");
}

void E2eHost::SetUp() {
  char tmpl[] = "/tmp/vxe2e-XXXXXX";
  // mkdtemp writes the generated name over the X's, so the template has to be a writable array and
  // not a string literal.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  PrepareInstallation(root_);
  ASSERT_EQ(kh::host_start(root_), 0);
  // At factor 50 a 2 s wait of the driver takes about 40 ms of real time.
  kh::clock_set_factor(kFastClock);
  auto all = kh::dmesg();
  mark_ = all.empty() ? 0 : all.back().seq;
}

void E2eHost::TearDown() {
  while (!loaded_.empty()) {
    const std::string name = loaded_.back();  // Unload erases it from the list
    EXPECT_EQ(Unload(name), 0) << name;
  }
  // A failed scenario (a module that would not unload included) leaves its kernel log beside the
  // temporary root for the reader.
  if (HasFailure()) {
    const std::string path = root_ + ".dmesg";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      for (const kh::LogRecord& r : kh::dmesg(mark_)) std::fprintf(f, "%s\n", r.text.c_str());
      std::fclose(f);
      std::fprintf(stderr, "kernel log: %s\n", path.c_str());
    }
  }
  // The SAN goes only after the modules are unloaded, because the driver may hold its devices
  // until then.
  sansim::san_clear();
  kh::clock_set_factor(1.0);
  kh::host_stop();
  std::error_code ec;
  // The error_code overload keeps a leftover file from throwing out of the teardown.
  std::filesystem::remove_all(root_, ec);
}

int E2eHost::Load(const std::string& name, std::string* err) {
  int rc = kh::module_load(std::string(VX_MODULE_DIR) + "/" + name + ".so", err);
  if (rc == 0) loaded_.push_back(name);
  return rc;
}

int E2eHost::Unload(const std::string& name) {
  // A device file a program closed just before is released on khost's own thread and holds
  // the module until then.
  std::string err;
  int rc = kh::module_unload(name, &err);
  // Only -EBUSY is tried again, up to 5000 times with 1 ms between tries, so at least five seconds
  // pass before a busy module is given up. Another error is returned at once.
  for (int i = 0; i < 5000 && rc == -EBUSY; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = kh::module_unload(name, &err);
  }
  // The name is dropped even when the unload failed; otherwise the loop in TearDown would never
  // end.
  std::erase(loaded_, name);
  return rc;
}

std::string E2eHost::RunProgram(const std::string& program, const std::vector<std::string>& args) const {
  int status = -1;
  std::string text = RunProgram(program, args, &status);
  return status == 0 ? text : "";
}

std::string E2eHost::RunProgram(const std::string& program, const std::vector<std::string>& args,
                                int* status) const {
  *status = -1;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change until the spawn is
  // done.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = {"VARNEX_ROOT=" + root_};
  // An inherited VARNEX_ROOT is left out, so the child sees just the one set above; 12 is the
  // length of "VARNEX_ROOT=".
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VARNEX_ROOT=", 12) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // A group of its own, so that a program still running at its bound goes with its children.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so program has to be a path. It returns the error number and
  // leaves errno out of it.
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading, or the pipe would never
  // report end of file.
  close(out[1]);
  std::string text;
  if (rc == 0) (void)testproc::CollectBounded(pid, out[0], words, testproc::kCommandLimitSeconds, &text, status);
  close(out[0]);
  if (rc != 0) return "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Only newlines at the end are removed; a program that prints several lines keeps those between
  // them.
  return text;
}

void E2eHost::SetConf(const std::string& key, const std::string& value) {
  for (const std::string& file : {root_ + "/etc/vx_plus.conf", root_ + "/opt/Varnex_NVMe/backup/vx_plus.conf.bak"}) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading newline ties the match to the start of a line, so a key that merely ends in the
    // same letters is not taken.
    const size_t at = text.find("\n" + key + " = \"");
    ASSERT_NE(at, std::string::npos) << key;
    const size_t end = text.find('\n', at + 1);
    // Replaces the text between the two newlines. For "\nk = \"1\";\n" at is 0 and end is 9, so
    // the 8 characters from position 1 go and both newlines stay.
    text.replace(at + 1, end - at - 1, key + " = \"" + value + "\";");
    std::ofstream(file) << text;
  }
}

pid_t E2eHost::SpawnInGroup(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The child gets this process's environment unchanged; unlike RunProgram, no VARNEX_ROOT is
  // added. The caller has to wait for the returned pid.
  const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

std::string E2eHost::RunProgramUntil(const std::string& program, const std::vector<std::string>& args,
                                     const std::function<bool(const std::string&)>& ok, int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The program runs at least once, even with ms 0. The deadline is looked at only between runs,
  // and the last output comes back whether or not it satisfied ok.
  std::string out = RunProgram(program, args);
  while (!ok(out) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out = RunProgram(program, args);
  }
  return out;
}

std::vector<std::string> E2eHost::Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

int E2eHost::LogCount(const std::string& text) const {
  int count = 0;
  // Counts log records, so a record that contains the text twice counts once.
  for (const kh::LogRecord& r : kh::dmesg(mark_))
    if (r.text.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace e2etest
