// Test environment of the monitor against khost: khost runs as its own process (outside the
// umockdev preload) with the default SAN, the base module and the driver; the udev test bed tool
// mirrors its block devices, and this process (under the preload) sees them through libudev and
// reaches khost's misc device.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace udevcore {

class KhostBed : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a program outside the preload, in the test's root, with its output in a file; the
    // extra "NAME=VALUE" settings are added to its environment.
    pid_t Spawn(std::vector<std::string> words, const std::string &out,
                const std::vector<std::string> &extraEnv = {}) const;
    // Runs a program outside the preload to its end; its output.
    std::string Run(const std::vector<std::string> &words) const;
    std::string Ctl(const std::vector<std::string> &args) const;
    static std::string Read(const std::string &path);
    static bool WaitFor(const std::function<bool()> &cond, int seconds = 60);
    static bool WaitFile(const std::string &path, const std::string &text);
    // Lines "device{DEV} action{ACTION} with ret{RESULT}." of the tool log.
    int Answered(const std::string &action, int result) const;
    // The device numbers the base module holds.
    static std::vector<std::string> Held();
    // Paths per disk as the driver reports them.
    std::vector<int> DiskPaths() const;

    std::string root_;
    std::string umockdevDir_;
    pid_t khost_ = -1;
    pid_t testbed_ = -1;
};

}  // namespace udevcore
