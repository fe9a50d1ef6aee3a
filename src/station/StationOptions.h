#pragma once
// The station's command line:
//   qorbin-station [-dev<n>] [-b<baud>] [--force] [--ports LIST | --watch] [--ledger FILE]
//                  [--log-dir DIR] [--backup DIR] [--deadline S] [--silence S] [--serve [ADDRESS:]PORT]
//                  [--json] [--window] PACKAGE
//   qorbin-station [--ledger LEDGER] --flush
//   qorbin-station [--ledger LEDGER] --history SERIAL [--json]
#include <QString>
#include <QStringList>

struct StationOptions {
    QString package;
    QStringList ports;       // --ports: COMn names or device paths, as given
    bool watch = false;
    QString ledger;          // a file or postgresql:// URI; empty: ledger.jsonl in the user's data folder
    bool ledgerOnCommandLine = false;
    bool flush = false;      // --flush: send the database ledger's spool and end
    QString history;         // --history: the serial whose records to print (empty: none)
    QString logDir;          // --log-dir: one diagnostics log per device run
    QString backupDir;       // --backup: every run reads the boards' flash out there first
    bool json = false;
    bool window = false;
    QString device;          // "-dev2" as given, passed on to every run
    QString baud;            // "-b115200" as given, passed on to every run
    bool force = false;      // --force, passed on to every run
    bool verifyVersions = false; // --verify-versions, passed on to every run
    int deadlineSeconds = 1800; // a run still going after this is stopped
    int silenceSeconds = 300;   // a run that says nothing for this long is stopped
    int pollMs = 1000;          // --watch: how often the ports are looked at
    bool serve = false;         // --serve: the status page
    QString serveAddress;       // an IP address; 127.0.0.1 when only a port is given
    int servePort = 0;          // 0: one the system chooses (said on standard error)
};

// The bounds a run's timers can hold (a week), and how often --watch may
// look at the ports at most (a shorter look would keep a core busy).
constexpr int kMaxBoundSeconds = 7 * 24 * 3600;
constexpr int kMinPollMs = 100;
constexpr int kMaxPollMs = 60000;

// text with the password of any URI in it taken out, for messages.
QString WithoutPassword(const QString &text);

// Where the ledger is named when --ledger is not given: this environment
// variable, then the settings file's [STATION] Ledger= (kept out of the
// process list, where a password on the command line is seen by every user).
constexpr const char *kLedgerVariable = "QORBIN_LEDGER";
constexpr const char *kLedgerSetting = "STATION/Ledger";

// Fills options from the arguments (without the program name); false with
// the reason in error.
bool ParseStationOptions(const QStringList &args, StationOptions &options, QString &error);

extern const char kStationUsage[];
