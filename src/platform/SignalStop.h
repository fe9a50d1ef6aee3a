#pragma once
// SIGTERM, SIGINT and SIGHUP during an automatic run: the first is a
// confirmed Stop (the device is told, the port and its lock released, the
// summary printed, exit -7); a second ends the process at once.
#include <QObject>
#include <functional>

class QSocketNotifier;

class SignalStop : public QObject {
    Q_OBJECT
public:
    // onSignal runs in the event loop with the signal's name ("SIGTERM").
    explicit SignalStop(std::function<void(const char *)> onSignal, QObject *parent = nullptr);
    ~SignalStop() override;

private:
    void readPipe();

    std::function<void(const char *)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
