/*
 * Carries signals from a handler, where few calls are allowed, to a callback in the Qt event loop.
 * The handler writes the signal's number into a pipe, the notifier wakes on the read end, and
 * readPipe turns each byte into a name for the callback. The state is file-wide because a handler
 * receives no object.
 */
#include "platform/SignalStop.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_count = 0;
// Negative: every signal goes to the event loop.
volatile sig_atomic_t g_secondSignalStatus = -1;
char g_secondText[128] = "second signal, ending at once\n";
size_t g_secondTextSize = 0;
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: a byte into the pipe; the second signal may end at once.
void onSignal(int signo)
{
    g_count = g_count + 1;
    // The count covers all three signals together: with status 1, a first SIGINT goes to the pipe
    // and a SIGTERM after it prints the text and exits with 1.
    if (g_count >= 2 && g_secondSignalStatus >= 0) {
        const ssize_t ignored = write(STDERR_FILENO, g_secondText, g_secondTextSize);
        (void)ignored;
        _exit(g_secondSignalStatus);
    }
    const char byte = static_cast<char>(signo);
    const ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
}

const char *signalName(int signo)
{
    switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    }
    return "a signal";
}
} // namespace

namespace platform {

SignalStop::SignalStop(int secondSignalStatus, std::function<void(const char *)> onSignalFn, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignalFn))
{
    g_secondSignalStatus = secondSignalStatus;
    // The program's own name leads the line, as its other lines do.
    const int n = std::snprintf(g_secondText, sizeof g_secondText, "%s: second signal, ending at once\n",
                                program_invocation_short_name);
    // snprintf returns the length it wanted, not what fitted: 200 becomes 127 here, so the handler
    // stays within the text.
    g_secondTextSize = n > 0 ? std::min(size_t(n), sizeof g_secondText - 1) : 0;
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalStop::readPipe);
    // Installed last, since a signal may arrive at once and the handler needs the text, status and
    // pipe ready.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
}

SignalStop::~SignalStop()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
}

void SignalStop::readPipe()
{
    char byte = 0;
    // The pipe does not block, so read fails once it is empty and the loop ends; signals that
    // piled up are reported in one go.
    while (read(g_pipe[0], &byte, 1) == 1)
        if (m_onSignal)
            m_onSignal(signalName(static_cast<unsigned char>(byte)));
}

} // namespace platform
