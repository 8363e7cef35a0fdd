// Test environment of the command line: a temporary root, a fake control device, words built from
// strings, standard output captured, standard input fed from a text, and the user and group ids
// the root rule sees.
#pragma once

#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mpcli_dispatch.h"
#include "mpcli_shell.h"
#include "mpcli_usage_expect.h"
#include "uil_fake_driver.h"

namespace mpclitest {

// Words that live as long as the object, handed out as the char** a handler takes.
class Words {
 public:
    Words(std::initializer_list<std::string> words) : store_(words) { Build(); }
    explicit Words(std::vector<std::string> words) : store_(std::move(words)) { Build(); }
    char **argv() { return ptrs_.data(); }
    uint32_t argc() const { return static_cast<uint32_t>(store_.size()); }

 private:
    void Build()
    {
        for (std::string &w : store_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    std::vector<std::string> store_;
    std::vector<char *> ptrs_;
};

// What fn printed on standard output, every whole usage text in it replaced by kUsage.
inline std::string Output(const std::function<void()> &fn)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return MarkUsage(::testing::internal::GetCapturedStdout());
}

// Standard input reads bytes and then ends, for as long as the object lives; what the prompt read
// ahead of an earlier input is forgotten.
class StdinFrom {
 public:
    explicit StdinFrom(const std::string &bytes)
    {
        saved_ = dup(STDIN_FILENO);
        int fds[2];
        if (pipe(fds) != 0) return;
        // Small texts only: the pipe holds them all before anyone reads.
        (void)!write(fds[1], bytes.data(), bytes.size());
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        __fpurge(stdin);
        clearerr(stdin);
        MPCLI_DropKeysAhead();
    }
    ~StdinFrom()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        __fpurge(stdin);
        clearerr(stdin);
        MPCLI_DropKeysAhead();
    }

 private:
    int saved_ = -1;
};

// A configuration store that starts and ends without touching a file.
inline int StoreStart() { return 1024; }
inline void StoreEnd() {}
inline const UIL_CFG_STORE_OPS_T kNoCfgStore = {StoreStart, StoreEnd};

inline uid_t Uid0() { return 0; }
inline uid_t Uid1000() { return 1000; }
inline gid_t Gid0() { return 0; }
inline gid_t Gid100() { return 100; }

class CliEnv : public uiltest::FakeDriverEnv {
 protected:
    // Root, whoever runs the tests; a test that needs another user says so.
    void SetUp() override
    {
        FakeDriverEnv::SetUp();
        MPCLI_SetIdHooks(Uid0, Gid0);
    }
    void TearDown() override
    {
        MPCLI_SetIdHooks(nullptr, nullptr);
        FakeDriverEnv::TearDown();
    }
    void AsUser(uid_t (*uid)(void), gid_t (*gid)(void)) { MPCLI_SetIdHooks(uid, gid); }
    // The interactive prompt's command tree file, read when the tree is built next.
    void WriteCmdTree(const std::string &xml) const
    {
        std::filesystem::create_directories(Under("/etc"));
        std::ofstream(Under("/etc/vx_cmd_cfg_plus.xml"), std::ios::trunc) << xml;
    }
};

}  // namespace mpclitest
