/*
 * Turns SIGINT and SIGTERM into an ordinary call on the event loop. The handler writes one byte to
 * a socket pair, the notifier on the other end wakes onSignal, and that runs the stop callback.
 * StopAutomaticRun then ends a job that has not started, or confirms the stop of a running one by
 * swapping the prompt for a moment.
 */
#include "app/StopOnSignal.h"

#include "platform/UserPrompt.h"
#include "upload/UploadJob.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// File scope because a signal handler gets no object; a second live StopOnSignal would overwrite
// the pair.
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_count = 0;

void onSignalHandler(int sig)
{
    g_count = g_count + 1;
    if (g_count > 1) {
        // The stop did not end the run: the second signal ends the process.
        std::signal(sig, SIG_DFL);
        // The signal is blocked while its own handler runs, so the raised one takes its default
        // action on return.
        std::raise(sig);
        return;
    }
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &c, 1);
}

// Answers the Stop confirmation with Yes; everything else goes to the prompt
// that was in place.
class ConfirmedStop : public platform::UserPrompt {
public:
    explicit ConfirmedStop(platform::UserPrompt &previous) : m_previous(previous) {}
    platform::PromptAnswer ask(const platform::PromptRequest &request) override
    {
        if (request.kind == platform::PromptKind::YesNo)
            return platform::PromptAnswer::Yes;
        return m_previous.ask(request);
    }
    std::unique_ptr<platform::ModelessPrompt> show(const platform::PromptRequest &request,
                                                   std::function<void()> onClose) override
    {
        return m_previous.show(request, std::move(onClose));
    }

private:
    platform::UserPrompt &m_previous;
};
} // namespace

StopOnSignal::StopOnSignal(std::function<void()> stop, QObject *parent) : QObject(parent), m_stop(std::move(stop))
{
    // The pair must exist before the handlers are installed, since they write to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_wake) != 0)
        return;
    m_notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopOnSignal::onSignal);
    struct sigaction sa = {};
    sa.sa_handler = onSignalHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

StopOnSignal::~StopOnSignal()
{
    // Default handling comes back first, so no handler can write to a descriptor closed below; the
    // notifier goes before its socket.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete m_notifier;
    for (int &fd : g_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void StopOnSignal::onSignal()
{
    char c = 0;
    [[maybe_unused]] const ssize_t n = ::read(g_wake[0], &c, 1);
    if (m_stop)
        m_stop();
}

void StopAutomaticRun(upload::UploadJob &job)
{
    if (!job.running()) {
        job.endAutomaticRun(-7, QStringLiteral("Stopped by a signal before the upload began."));
        return;
    }
    platform::UserPrompt &previous = platform::userPrompt();
    ConfirmedStop yes(previous);
    // The replacement lives on this stack frame, so the previous prompt must be back before
    // returning.
    platform::setUserPrompt(&yes);
    job.ConfirmStop();
    platform::setUserPrompt(&previous);
}
