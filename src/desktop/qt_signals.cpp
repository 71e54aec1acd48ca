// Signals to the GUI thread: the handler only writes a byte to a pipe, whose
// read end a QSocketNotifier watches.
#include "desktop/qt_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

static int signal_pipe[2] = {-1, -1};

static void on_signal_raised(int)
{
    int saved = errno;
    char byte = 1;
    ssize_t n = write(signal_pipe[1], &byte, 1); // full pipe: one byte is enough
    (void)n;
    errno = saved;
}

int qt_signals_start(void (*on_signal)(void))
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [on_signal] {
        char bytes[64];
        while (read(signal_pipe[0], bytes, sizeof bytes) > 0) { }
        on_signal();
    });
    struct sigaction sa { };
    sa.sa_handler = on_signal_raised;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    int status = 0;
    for (int s : {SIGTERM, SIGHUP, SIGINT})
        if (sigaction(s, &sa, nullptr) != 0)
            status = -1;
    return status;
}
