// Test tooling in place of a service manager's notify socket: binds a datagram socket at PATH and
// prints every message received on its own line (a message of several lines keeps them), until
// it is stopped.
//   vx_notify_sink PATH
// A program started with NOTIFY_SOCKET=PATH reports to it through sd_notify.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vx_notify_sink PATH\n");
        return 2;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof(addr.sun_path)) {
        fprintf(stderr, "vx_notify_sink: path too long\n");
        return 2;
    }
    strcpy(addr.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    (void)unlink(argv[1]);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        fprintf(stderr, "vx_notify_sink: %s\n", strerror(errno));
        return 1;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf) - 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        buf[n] = '\0';
        printf("%s\n", buf);
        fflush(stdout);
    }
}
