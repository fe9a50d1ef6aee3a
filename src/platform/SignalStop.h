#pragma once
// SIGTERM, SIGINT and SIGHUP (a closed terminal), for both programs: each is
// handed to the event loop (an automatic run takes the first as a confirmed
// Stop: the device is told, the port and its lock released, the summary
// printed; the station stops its runs). With secondSignalStatus 0 or more,
// a second signal ends the process at once with that status.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class SignalStop : public QObject {
    Q_OBJECT
public:
    // onSignal runs in the event loop with the signal's name ("SIGTERM");
    // secondSignalStatus < 0: every signal goes there.
    SignalStop(int secondSignalStatus, std::function<void(const char *)> onSignal, QObject *parent = nullptr);
    ~SignalStop() override;

private:
    void readPipe();

    std::function<void(const char *)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
