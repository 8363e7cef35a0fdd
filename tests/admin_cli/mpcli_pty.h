// A pseudo-terminal as standard input of the test process: the terminal side (slave) stands on
// descriptor 0 with a fixed window size, and the test types into the other side (master).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace mpclitest {

class PtyStdin {
 public:
    explicit PtyStdin(unsigned short columns = 120, unsigned short rows = 40)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = rows;
        (void)ioctl(slave_, TIOCSWINSZ, &size);
        saved_ = dup(STDIN_FILENO);
        dup2(slave_, STDIN_FILENO);
    }
    ~PtyStdin()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        }
        if (slave_ >= 0) close(slave_);
        Hangup();
    }
    bool ok() const { return slave_ >= 0 && saved_ >= 0; }

    // The terminal's translation of CR into LF on input (on by default).
    void TranslateCr(bool on) const
    {
        struct termios t {};
        tcgetattr(slave_, &t);
        t.c_iflag = on ? (t.c_iflag | ICRNL) : (t.c_iflag & ~static_cast<tcflag_t>(ICRNL));
        tcsetattr(slave_, TCSANOW, &t);
    }
    // Types bytes and waits (bounded) until the terminal side can read all of them, so that one
    // read takes them as one burst.
    bool Type(const std::string &bytes) const
    {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int ready = 0;
            if (ioctl(slave_, FIONREAD, &ready) == 0 && ready >= static_cast<int>(bytes.size())) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The other side goes away: reads on the terminal side fail from now on.
    void Hangup()
    {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

 private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

}  // namespace mpclitest
