#include "platform/standard_output.h"

#ifdef _WIN32
void prepare_standard_output() {}
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void prepare_standard_output()
{
    // A pipe whose reader has gone raises SIGPIPE on the write (or on the
    // flush at exit), which would end the program; ignored, the write just
    // fails.
    std::signal(SIGPIPE, SIG_IGN);

    // With standard output closed, the next descriptor opened (the X
    // connection) would become number 1 and the report would be written into
    // it.  /dev/null holds the place instead, so the report goes nowhere.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0 && null_fd != STDOUT_FILENO) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
}
#endif
