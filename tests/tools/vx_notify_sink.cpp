// Test tooling in place of a service manager's notify socket: binds a datagram socket at PATH and
// prints every message received on its own line (a message of several lines keeps them), until
// it is stopped; then it removes the socket.
//   vx_notify_sink PATH
// Its first line, "bound PATH", comes once the socket is its own: a socket file left at PATH by an
// earlier sink is replaced first, so a start that waits for the line never hands a service a
// socket nobody reads. A program started with NOTIFY_SOCKET=PATH reports to it through sd_notify.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

sockaddr_un g_addr = {};

// TERM or INT: the socket goes with the sink.
void OnStop(int)
{
    (void)unlink(g_addr.sun_path);
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vx_notify_sink PATH\n");
        return 2;
    }
    g_addr.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof(g_addr.sun_path)) {
        fprintf(stderr, "vx_notify_sink: path too long\n");
        return 2;
    }
    strcpy(g_addr.sun_path, argv[1]);
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGTERM, &sa, nullptr);
    (void)sigaction(SIGINT, &sa, nullptr);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    (void)unlink(argv[1]);
    // The service manager's socket is its own user's alone, whatever the umask.
    const mode_t saved = umask(077);
    const int bound = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr *>(&g_addr), sizeof(g_addr));
    umask(saved);
    if (bound != 0) {
        fprintf(stderr, "vx_notify_sink: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    printf("bound %s\n", argv[1]);
    fflush(stdout);
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            (void)unlink(argv[1]);
            return 1;
        }
        buf[n] = '\0';
        printf("%s\n", buf);
        fflush(stdout);
    }
}
