#pragma once
// SIGTERM, SIGINT and SIGHUP: the first is handed to the event loop (an
// automatic run takes it as a confirmed Stop: the device is told, the port
// and its lock released, the summary printed); a second ends the process at
// once with secondSignalStatus.
#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform {

class SignalStop : public QObject {
    Q_OBJECT
public:
    // onSignal runs in the event loop with the signal's name ("SIGTERM").
    SignalStop(int secondSignalStatus, std::function<void(const char *)> onSignal, QObject *parent = nullptr);
    ~SignalStop() override;

private:
    void readPipe();

    std::function<void(const char *)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
