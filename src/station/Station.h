#pragma once
// The station: one package, every device at once, each in a run of its own;
// the ports given, found, or watched for; the ledger line of every run; the
// exit status of them all.
#include "station/DeviceRun.h"
#include "station/LedgerBackend.h"
#include "station/LedgerThread.h"
#include "station/StationOptions.h"
#include "station/StationStatus.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>

class PortProbe;

class Station : public QObject {
    Q_OBJECT
public:
    using enum station::Status;

    explicit Station(const StationOptions &options, QObject *parent = nullptr);
    ~Station() override;

    // Checks the package (loaded as a run would load it), the ports and the
    // ledger before any device is touched; false with the reason.
    bool prepare(QString &error);
    // Starts the runs (ports given or found) or the watch.
    void begin();
    // SIGINT/SIGTERM, the window's Stop: every run is stopped as Stop does;
    // the station ends when they have.
    void requestStop();
    // A second interrupt: every run ends now.
    void forceStop();

    const QList<DeviceRun *> &runs() const { return m_runs; }
    int itemsInPackage() const { return m_items; }
    const RunSettings &settings() const { return m_settings; }
    // The ledger as messages show it (a database's URI without its password).
    QString ledgerPath() const { return m_ledgerName; }
    // Every record of serial, newest first, from the station's ledger (a
    // file or the database, with what waits in the spool), read off the
    // event loop; done runs on context's thread. False when too many
    // readers wait already.
    bool history(const QString &serial, QObject *context, LedgerThread::HistoryDone done);
    bool stopping() const { return m_stopping; }
    int exitStatus() const;
    QJsonObject summary() const;

signals:
    void runAdded(DeviceRun *run);
    void runChanged(DeviceRun *run, const QString &event);
    void message(const QString &text); // the station's own lines
    void ledgerNote(const QString &text); // the spool, a database not reached: also on standard error
    void ended(int status);

private:
    struct Watched {
        enum Phase { Probing, Running, Finished } phase = Probing;
        int missingPolls = 0;
    };
    bool resolvePorts(QString &error);
    QList<int> presentPorts() const;
    // Identifies the device on com (the ledger's "before"); a known model's
    // port then gets its run, a port named with --ports (named) in any case.
    void probe(int com, DeviceRun *named = nullptr);
    DeviceRun *addRun(int com);
    void onRunFinished(DeviceRun *run);
    void onRecorded(DeviceRun *run, const QJsonObject &record, LedgerBackend::Stored stored, const QString &note);
    void poll();
    void checkEnd();

    StationOptions m_options;
    RunSettings m_settings;
    std::unique_ptr<LedgerBackend> m_backend; // until prepare() has checked it
    std::unique_ptr<LedgerThread> m_ledger;   // then here, on a thread of its own
    QString m_ledgerName;
    QString m_backupDir;      // --backup, absolute; empty: no backups
    int m_pendingRecords = 0; // records handed to the ledger, not yet answered
    QList<int> m_ports;           // --ports, resolved, each device once
    QStringList m_notes;          // what prepare() has to say, said at begin()
    QStringList m_ledgerNotes;    // the same of the ledger (a database not reached, a spool sent)
    int m_lostRecords = 0;
    int m_spooledRecords = 0;
    QList<DeviceRun *> m_runs;
    QList<PortProbe *> m_probes;
    QHash<int, Watched> m_watched; // --watch: what each present port has had
    QTimer m_poll;
    int m_items = 0;
    bool m_discovering = false;
    bool m_stopping = false;
    bool m_ended = false;
};
