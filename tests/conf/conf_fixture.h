// A fresh temporary root per test with the directories of the main configuration file, and
// helpers to write and read files by their literal paths.
#ifndef CONF_FIXTURE_H
#define CONF_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

inline constexpr const char *kMain = "/etc/vx_plus.conf";
inline constexpr const char *kBak = "/opt/Varnex_NVMe/backup/vx_plus.conf.bak";

class ConfRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Real(const std::string &literal) const;
    void Write(const std::string &literal, const std::string &content) const;
    std::string Read(const std::string &literal) const;
    bool Exists(const std::string &literal) const;
    mode_t Mode(const std::string &literal) const;

    std::string root_;
};

#endif
