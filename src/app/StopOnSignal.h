#pragma once
// SIGINT and SIGTERM in an automatic run are the person's confirmed Stop:
// the device is told as Stop tells it and the run ends with its code
// (-7 when nothing failed first), instead of dying mid-transfer. A second
// signal while the stop is under way ends the process at once.
#include <QObject>
#include <functional>

class QSocketNotifier;

class StopOnSignal : public QObject {
    Q_OBJECT
public:
    // stop runs on the thread of the event loop, never in the signal handler.
    explicit StopOnSignal(std::function<void()> stop, QObject *parent = nullptr);
    ~StopOnSignal() override;

private:
    void onSignal();
    std::function<void()> m_stop;
    QSocketNotifier *m_notifier = nullptr;
};

namespace upload {
class UploadJob;
}
// What a signal does to an automatic run's job: a running job is stopped as
// a confirmed Stop; before the job runs, the run ends with -7.
void StopAutomaticRun(upload::UploadJob &job);
