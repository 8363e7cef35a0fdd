// Test tooling in place of a host's udev: mirrors the block devices of the khost running under
// ROOT into a umockdev test bed and sends add, remove and change uevents as they come, go and
// change, until khost ends or the tool is stopped (SIGTERM, SIGINT); the test bed goes with it.
//   vx_udev_testbed --root ROOT [--keep-writes]
// Its first line on standard output is "UMOCKDEV_DIR=<dir>", printed once the devices present
// are mirrored; a program started with that variable and LD_PRELOAD=libumockdev-preload.so.0
// sees the devices through libudev. Each uevent sent is then printed as "<action> <disk> <dev>".
// What programs write to a SCSI device's "delete" or a SCSI host's "scan" goes to khost as the
// kernel takes it: the device is deleted, or the host scanned ("C T L", each a number or "-");
// each such write is printed as "delete H:C:T:L: <outcome>" or "scan hostH C T L: <outcome>".
// With --keep-writes those writes stay in the test bed's files and reach nothing (tests of what
// a program writes). khost itself runs outside the preload. The tool runs itself under it, as
// the test bed needs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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
    fprintf(stderr, "usage: vx_udev_testbed --root ROOT [--keep-writes]\n");
    return 2;
}

// "C T L" of a scan, each a number or "-" (-1): false for anything else, which the kernel refuses.
bool ScanAddress(const std::string &text, long long out[3])
{
    std::istringstream in(text);
    std::string word;
    int n = 0;
    while (in >> word) {
        if (n == 3) return false;
        if (word == "-") {
            out[n++] = -1;
            continue;
        }
        if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 10) return false;
        out[n++] = std::stoll(word);
    }
    return n == 3;
}

// Hands one write to khost and prints what came of it.
void Act(const std::string &root, const udevmirror::Mirror::Write &w)
{
    nlohmann::json req = {{"cmd", "san"}};
    std::string what;
    if (w.attr == "delete") {
        // The kernel deletes the device whatever was written.
        req["op"] = "delete";
        req["hctl"] = w.device;
        what = "delete " + w.device;
    } else {
        long long at[3] = {-1, -1, -1};
        what = "scan host" + w.device;
        if (!ScanAddress(w.text, at)) {
            std::string shown = w.text;
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
            printf("%s: invalid \"%s\"\n", what.c_str(), shown.c_str());
            fflush(stdout);
            return;
        }
        req["op"] = "scan";
        req["host"] = std::stoul(w.device);
        const char *keys[3] = {"channel", "target", "lun"};
        for (int i = 0; i < 3; ++i) {
            what += at[i] < 0 ? " -" : " " + std::to_string(at[i]);
            if (at[i] >= 0) req[keys[i]] = at[i];
        }
    }
    nlohmann::json reply;
    std::string err;
    if (!udevmirror::Request(root, req, &reply, &err)) {
        printf("%s: %s\n", what.c_str(), err.c_str());
    } else if (!reply.value("ok", false)) {
        printf("%s: %s\n", what.c_str(), reply.value("error", std::string("refused")).c_str());
    } else if (reply.contains("added")) {
        printf("%s: %d added\n", what.c_str(), reply.value("added", 0));
    } else {
        printf("%s: done\n", what.c_str());
    }
    fflush(stdout);
}

// Every write the inotify descriptor has to report.
void TakeWrites(const std::string &root, int ifd, udevmirror::Mirror &mirror)
{
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(ifd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            udevmirror::Mirror::Write w;
            if (mirror.TakeWrite(*ev, &w)) Act(root, w);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if ((argc != 3 && argc != 4) || strcmp(argv[1], "--root") != 0) return Usage();
    if (argc == 4 && strcmp(argv[3], "--keep-writes") != 0) return Usage();
    umockdevutil::EnsurePreload(argv);
    const std::string root = argv[2];
    int ifd = -1;
    if (argc == 3) {
        ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ifd < 0) {
            perror("vx_udev_testbed: inotify");
            return 1;
        }
    }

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
        mirror.WatchWrites(ifd);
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
            pollfd p[3] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}, {ifd, POLLIN, 0}};
            if (poll(p, ifd >= 0 ? 3 : 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents != 0) break;
            if (ifd >= 0 && p[2].revents != 0) TakeWrites(root, ifd, mirror);
            if (p[0].revents == 0) continue;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // khost ended
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (ifd >= 0) close(ifd);
    g_free(dir);
    g_object_unref(tb);
    return 0;
}
