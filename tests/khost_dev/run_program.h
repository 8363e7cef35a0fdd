// Runs a program to completion, within the tests' bound, with extra environment entries and
// returns its exit status and its output (stdout and stderr together).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../tools/child_process.h"

extern char** environ;

struct ProgramResult {
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string output;
};

inline ProgramResult run_program(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env_extra = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_extra) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  ProgramResult r;
  int pipefd[2];
  if (pipe(pipefd) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // a group of its own, so that a program still running at its bound goes whole
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  if (pid > 0) (void)testproc::CollectBounded(pid, pipefd[0], args, testproc::kCommandLimitSeconds, &r.output, &r.status);
  close(pipefd[0]);
  return r;
}
