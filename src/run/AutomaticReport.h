#pragma once
// What an automatic run (-fw) tells the person or script that started it:
// on standard error each item's start ("item k of n"), its progress (in
// place on a terminal, every 10 % otherwise) with the job's running total
// and the time still to go, its end with outcome and time, what the run
// waits for (with a countdown on a terminal), the versions the device tells
// after the upload, and a last line with the exit code; with --json one
// object on standard output at the end. Standard output carries nothing
// else. Names from a package are written with their control characters
// escaped, so a member name cannot print a line of its own.
#include "upload/UploadJob.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <memory>

class ProgressPipe;
class Session;

using upload::ExitCodeMeaning;

class AutomaticReport : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool quiet = false;    // --quiet: nothing on standard error
        bool json = false;     // --json: the summary object on standard output
        bool terminal = false; // standard error is a terminal: update in place
        int progressFd = -1;   // --progress-fd N: JSON lines for a watching program
        int waitLimitMs = 120000; // how long the board flows wait for the device's hands
    };

    AutomaticReport(upload::UploadJob &job, const Session &session, const Options &options,
                    FILE *err = stderr, FILE *out = stdout, QObject *parent = nullptr);
    ~AutomaticReport() override;

    // The run has ended with code (the process's exit code, negative form).
    void finish(int code);
    // The device's identification chain ended; answered: it told who it is.
    void identificationEnded(bool answered);
    // A line in place of a box nobody reads (also with --quiet): a failure,
    // a wait, what a person at the device can do.
    void report(const QString &text);
    // A stop (a signal) while the job runs: the row the job is working on is
    // told as started first, so the lines keep the order things happened in.
    void stopping(const QString &why);

    // A box's text of the job as a line of what is happening: the wait and
    // its bound first, then what a person at the device can do. isWait:
    // the run now waits up to waitLimitMs for the device.
    static QString WhatIsHappening(const QString &boxText, int waitLimitMs, bool *isWait = nullptr);

    // One entry per row the job reported on, in order.
    struct Item {
        int row = 0;
        QString file;        // the item's file name; "date and time" for the clock row
        int64_t size = 0;    // its weight in bytes
        // The item's share sent, never going back (-1 cancelled): the
        // bytes of all its files for an archive sent file by file.
        double percent = 0;
        bool byBytes = false; // percent follows itemBytesSent, not the row
        uint32_t startTick = 0, lastTick = 0;
        bool ended = false;
        // Told by the job; otherwise read from the last percent.
        std::optional<upload::ItemOutcome> endedAs;
        QString outcome() const;
        double seconds() const { return (lastTick - startTick) / 1000.0; }
    };
    const QList<Item> &items() const { return m_items; }

    // The version check as --json and the progress pipe give it:
    // {"fw","fw2" (expected, null where none),"match","text"}; null when
    // nothing was checked.
    static QJsonValue ExpectedJson(const packages::VersionCheck &check);

private:
    void onProgress(int row, double percent, int overall);
    void onPhase(upload::JobPhase phase);
    void onItemEnded(int row, upload::ItemOutcome outcome);
    void onBytesSent(int row, qint64 sent, qint64 total);
    void onActivity(const QString &text, bool refinement);
    // The job has gone on to another row: the finished item's end is said
    // before what comes next.
    void endFinishedItem();
    void startItem(int row);
    void endCurrent();
    void line(const QString &text);
    void countdownTick();
    void stopCountdown();
    QString escapedNames(QString text) const;
    QString totals() const;
    // The whole upload's bytes: every ticked item's, the finished ones in
    // full and the current one by its share.
    void wholeBytes(int64_t &done, int64_t &total) const;
    void progressLine(const Item &item);
    QString nameOfRow(int row) const;
    // An ended item's time: the grid's time of its row (one clock for both),
    // the report's own while the grid has none.
    double secondsOf(const Item &item) const;
    int64_t sizeOfRow(int row) const;

    const Session &m_session;
    Options m_options;
    FILE *m_err;
    FILE *m_out;
    QList<Item> m_items;
    upload::UploadJob &m_job;
    std::function<void(const QString &)> m_previousReport;
    int m_lastDecile = -1;
    uint32_t m_jobStartTick = 0;
    bool m_jobStarted = false;
    bool m_sawClosingIdentification = false;
    QString m_newVersions; // what the closing identification told
    packages::VersionCheck m_versionCheck;
    QString m_lastActivity;
    QTimer *m_countdown = nullptr;
    uint32_t m_waitEndTick = 0;
    bool m_inPlace = false; // a progress line waits for its line end
    bool m_finished = false;
    std::unique_ptr<ProgressPipe> m_pipe;
    QJsonArray m_backups; // each board's backup, as --json gives it
};
