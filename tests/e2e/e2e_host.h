// Fixture of the end-to-end tests: khost in a fresh root prepared as an installation (the main
// configuration file and its backup, the log directory), modules loaded by name, and the
// management program run as a separate process against that root.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2etest {

// Lays out an installation under root: the main configuration file and its backup copy, and the
// log directory.
void PrepareInstallation(const std::string& root);

class E2eHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  int Load(const std::string& name, std::string* err);
  int Unload(const std::string& name);
#ifdef E2E_CLIENT
  // Runs the test program's client (E2E_CLIENT, named per test program; e2e_uia_client for
  // most) with these arguments; its output line, "" when it did not exit 0. Defined here, in the
  // test program's own files, so that the fixture itself is compiled once for all of them.
  std::string Client(const std::vector<std::string>& args) const { return RunProgram(E2E_CLIENT, args); }
#endif
  // The same for another program of the tests, run against this root.
  std::string RunProgram(const std::string& program, const std::vector<std::string>& args) const;
  // The same, with its output whatever its exit status, which goes to *status (-1 when it did not
  // start or did not exit).
  std::string RunProgram(const std::string& program, const std::vector<std::string>& args, int* status) const;
  // Starts a program (words[0] its path) in a process group of its own, so that a signal to the
  // group reaches it and its threads and nothing else; its pid, or -1.
  static pid_t SpawnInGroup(std::vector<std::string> words);
  // Runs it again until its output satisfies `ok` or `ms` passed (the driver's probes and attach
  // works run on their own threads); the last output.
  std::string RunProgramUntil(const std::string& program, const std::vector<std::string>& args,
                              const std::function<bool(const std::string&)>& ok, int ms = 60000) const;
  // The blank-separated words of an output line.
  static std::vector<std::string> Words(const std::string& line);
  // Kernel log lines written since the test began that contain `text`.
  virtual int LogCount(const std::string& text) const;
  // Sets a [common] key of the main configuration file and of its backup copy, both of which
  // the driver reads at load; the key must already be in the file.
  void SetConf(const std::string& key, const std::string& value);

  std::string root_;
  std::vector<std::string> loaded_;  // unloaded in reverse at the end
  uint64_t mark_ = 0;
};

}  // namespace e2etest
