// Test tooling in place of a host's udev: mirrors the block devices of the khost running under
// ROOT into a umockdev test bed and sends add, remove and change uevents as they come, go and
// change, until khost ends or the tool is stopped (SIGTERM, SIGINT); the test bed goes with it.
//   vx_udev_testbed --root ROOT
// Its first line on standard output is "UMOCKDEV_DIR=<dir>", printed once the devices present
// are mirrored; a program started with that variable and LD_PRELOAD=libumockdev-preload.so.0
// sees the devices through libudev. Each uevent sent is then printed as "<action> <disk> <dev>".
// khost itself runs outside the preload. The tool runs itself under it, as the test bed needs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "udev_mirror.h"
#include "umockdev_preload.h"

namespace {

int g_stopPipe[2] = {-1, -1};

void OnStop(int)
{
    const char c = 's';
    (void)!write(g_stopPipe[1], &c, 1);
}

int Usage()
{
    fprintf(stderr, "usage: vx_udev_testbed --root ROOT\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || strcmp(argv[1], "--root") != 0) return Usage();
    umockdevutil::EnsurePreload(argv);
    const std::string root = argv[2];

    if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    nlohmann::json list;
    std::string pending, err;
    int fd = udevmirror::FollowDisks(root, &list, &pending, &err);
    if (fd < 0) {
        fprintf(stderr, "vx_udev_testbed: %s\n", err.c_str());
        return 1;
    }
    UMockdevTestbed *tb = umockdev_testbed_new();
    gchar *dir = umockdev_testbed_get_root_dir(tb);
    {
        udevmirror::Mirror mirror(tb);
        for (const nlohmann::json &disk : list.value("disks", nlohmann::json::array())) mirror.Add(disk, false);
        printf("UMOCKDEV_DIR=%s\n", dir);
        fflush(stdout);
        for (;;) {
            nlohmann::json event;
            while (pending.find('\n') != std::string::npos && udevmirror::ReadEvent(fd, pending, &event)) {
                if (mirror.Apply(event)) {
                    const nlohmann::json &d = event["disk"];
                    printf("%s %s %s\n", event.value("event", "").c_str(), d.value("name", "").c_str(),
                           d.value("dev", "").c_str());
                    fflush(stdout);
                }
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) break;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // khost ended
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    g_free(dir);
    g_object_unref(tb);
    return 0;
}
