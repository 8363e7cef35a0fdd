// Two processes rewriting different keys of the main configuration file at the same time lose
// neither change, and the backup ends equal to the main file.
#include "conf_fixture.h"

#include "uil_conf_common.h"
#include "util_waits.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::vector<const char *> kKeysA = {"max_busy_retries", "busy_retry_delay", "ping_delay",
                                          "failback_interval", "failover_interval", "disk_timeout"};
const std::vector<const char *> kKeysB = {"vlun_attach_interval", "vlun_detach_interval",
                                          "path_discovery_interval", "cmd_retry_delay",
                                          "max_cmd_retries", "holdon_timeout"};
constexpr int kRounds = 4;

/* Child: sets every key to 10 + round, round after round; exit status 0 when all succeeded. */
[[noreturn]] void Writer(const std::vector<const char *> &keys)
{
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string value = std::to_string(10 + round);
        for (const char *key : keys) {
            failures += INTF_UIL_SetConfigCommonKey(key, value.c_str()) != MPI_RET_OK;
        }
    }
    _exit(failures == 0 ? 0 : 1);
}

class ConfConcurrencyTest : public ConfRootTest {};

TEST_F(ConfConcurrencyTest, TwoProcessesRewritingDifferentKeysLoseNothing)
{
    std::string file = "[common]\n";
    for (const auto *keys : {&kKeysA, &kKeysB}) {
        for (const char *key : *keys) {
            file += std::string(key) + " = \"50\";\n";
        }
    }
    Write(kMain, file + "[vendors]\n");

    // Each writer waits for the other's lock far beyond any one rewrite, however slow the machine.
    UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 600000);
    std::vector<pid_t> children;
    for (const auto *keys : {&kKeysA, &kKeysB}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Writer(*keys);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UTIL_SetWaitMs(UTIL_WAIT_CONF_LOCK, 0);

    const std::string want = std::to_string(10 + kRounds - 1);
    for (const auto *keys : {&kKeysA, &kKeysB}) {
        for (const char *key : *keys) {
            char buf[64] = {0};
            ASSERT_EQ(INTF_UIL_GetConfigCommonKey(key, buf, sizeof(buf)), MPI_RET_OK) << key;
            EXPECT_EQ(std::string(buf), want) << key;
        }
    }
    EXPECT_EQ(Read(kBak), Read(kMain));
}

}  // namespace
