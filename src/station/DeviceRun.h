#pragma once
// One device's upload: a qorbin-usb -fw child process of its own, so that a
// crash or hang of one run never reaches the others, reporting its progress
// as JSON lines on a pipe (--progress-fd 3). The run is bounded: a run still
// going after the deadline, or silent for too long, is stopped as Stop stops
// it, and killed when the stop does not end it.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <sys/types.h>

class QSocketNotifier;

struct RunSettings {
    QString program;        // qorbin-usb
    QString programFolder;  // QORBIN_HOME of every child
    QString package;        // absolute path
    QString sha256;
    QString station;        // this PC's host name, in every record
    QStringList passOn;     // -dev<n>, -b<baud>
    QString logDir;
    int deadlineSeconds = 1800;
    int silenceSeconds = 300;
};

class DeviceRun : public QObject {
    Q_OBJECT
public:
    enum class State { Waiting, Running, Stopping, Done, Failed, Cancelled };

    DeviceRun(const RunSettings &settings, int com, const QString &devicePath, QObject *parent = nullptr);
    ~DeviceRun() override;

    // What "qorbin-usb --identify --json" told of the device before the run.
    void setBefore(const QJsonObject &identification);
    void start();
    // The station stopped before this run began: it ends cancelled, untouched.
    void cancelBeforeStart();
    // Stop as a person's confirmed Stop (SIGTERM, which the run takes as one).
    void stop(const QString &reason = {});
    // Ends the child at once (second interrupt of the station).
    void kill();

    // What the table, the window and the ledger show.
    int com = 0;
    QString port;          // "COM3"
    QString device;        // the path that opens it
    QString model, serial;
    QJsonValue before = QJsonValue::Null, after = QJsonValue::Null;
    // The versions the package's members carry and whether "after" matches
    // them (the run's final event); null when none was checked.
    QJsonValue expected = QJsonValue::Null;
    bool versionsDiffer() const;
    int item = 0, items = 0;
    QString file;
    double percent = 0;   // the current item's
    qint64 uploadBytes = 0, uploadSize = 0; // the whole upload's bytes: sent, of all items
    // The whole upload's percent: by bytes, as the run's own total.
    double uploadPercent() const;
    qint64 bytesPerSecond = 0;
    State state = State::Waiting;
    QString reason;        // why it failed or was stopped, in words
    bool hasExitCode = false;
    int exitCode = 0;      // the automatic run's code (0, -1 .. -7)
    QList<QJsonObject> itemOutcomes; // {"name","outcome"}
    // Each board's backup before its flash was erased: {"board","file",
    // "sha256"}, with file and sha256 null and the run's "reason" when the
    // read-out was refused; empty when the run took none.
    QList<QJsonObject> backups;
    QDateTime started;
    double seconds = 0;
    QString logPath;
    QString id;            // the record's unique id, made when the run ends
    QString recorded;      // where the record went: ledger, spool, lost

    bool ended() const { return state == State::Done || state == State::Failed || state == State::Cancelled; }
    QString stateText() const;
    QString result() const; // "ok", "failed", "cancelled"
    QJsonObject record(const RunSettings &settings) const; // the ledger's line

    // The ledger's "before" and "after": model, idn, versions, serial.
    static QJsonObject deviceRecord(const QJsonValue &model, const QJsonValue &idn, const QJsonValue &versions,
                                    const QJsonValue &serial);
    // In a child after fork: it ends when parent does. Async-signal-safe.
    static void ChildEndsWithParent(pid_t parent);

signals:
    void changed(DeviceRun *run, const QString &event); // event: one line for a pipe
    void finished(DeviceRun *run);

private:
    void readPipe();
    void onEvent(const QJsonObject &e);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void armSilence();

    RunSettings m_settings;
    QProcess m_process;
    int m_pipe = -1;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    QTimer m_deadline, m_silence, m_kill;
    QElapsedTimer m_clock;
    QString m_stderr;
    bool m_stopRequested = false;
    bool m_hang = false; // stopped by the deadline or the silence bound
    bool m_sawFinal = false;
    bool m_probed = false;   // before came from the station's own identification
    bool m_itemOpen = false; // an item started and not yet ended
};
