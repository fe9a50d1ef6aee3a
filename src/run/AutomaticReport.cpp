/*
 * Tells on the error stream what an upload job without a window is doing, and at the end writes a
 * JSON summary to the output stream if asked. The job's signals drive it: they update a list of
 * items whose last entry is the current one, and a progress pipe, when there is one, is told
 * alongside. Countdown and progress lines are redrawn in place, so m_inPlace records that a line
 * is still open and must be ended or cleared before other text. finish() belongs at the very end,
 * closes the current item and acts only once.
 */
#include "run/AutomaticReport.h"

#include "platform/ProgressEvents.h"
#include "run/ProgressPipe.h"
#include "settings/Session.h"
#include "filelist/FileListModel.h"
#include "packages/ListPackage.h"
#include "platform/EscapedText.h"
#include "platform/System.h"
#include "upload/BoardFlows.h"

#include <QFileInfo>
#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// An outcome recorded from the job decides first. Without one the percent is read: below 0 is
// cancelled, 100 or more is done, and anything between, even 99.5, is failed.
QString AutomaticReport::Item::outcome() const
{
    if (endedAs)
        return QLatin1String(upload::ItemOutcomeName(*endedAs));
    if (percent < 0)
        return QStringLiteral("cancelled");
    if (percent >= 100)
        return QStringLiteral("done");
    return QStringLiteral("failed");
}

AutomaticReport::AutomaticReport(upload::UploadJob &job, const Session &session, const Options &options, FILE *err,
                                 FILE *out, QObject *parent)
    : QObject(parent), m_session(session), m_options(options), m_err(err), m_out(out), m_job(job)
{
    // The job's and the board flows' box texts come here, to be said as
    // what is happening.
    m_previousReport = job.automatic.report;
    job.automatic.report = [this](const QString &text) { report(text); };
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &AutomaticReport::countdownTick);
    connect(&job, &upload::UploadJob::itemProgress, this, &AutomaticReport::onProgress);
    connect(&job, &upload::UploadJob::phaseChanged, this, &AutomaticReport::onPhase);
    connect(&job, &upload::UploadJob::itemEnded, this, &AutomaticReport::onItemEnded);
    connect(&job, &upload::UploadJob::itemBytesSent, this, &AutomaticReport::onBytesSent);
    connect(&job, &upload::UploadJob::activity, this, &AutomaticReport::onActivity);
    // The latest check replaces an earlier one; finish() writes it out as "expected".
    connect(&job, &upload::UploadJob::versionsChecked, this,
            [this](const packages::VersionCheck &check) { m_versionCheck = check; });
    // A negative descriptor means no pipe. m_pipe then stays null, which is why each use of it is
    // tested.
    if (options.progressFd >= 0)
        m_pipe = std::make_unique<ProgressPipe>(options.progressFd, job, session);
    connect(&job, &upload::UploadJob::backupTaken, this,
            [this](const QString &board, const QString &file, const QString &sha256, const QString &note) {
                platform::progress::Event e;
                e.kind = platform::progress::Kind::Backup;
                e.board = board;
                e.file = file;
                e.sha256 = sha256;
                e.note = note;
                // Kept with or without a pipe, because the JSON summary lists the backups too.
                m_backups.append(e.backupRecord());
                if (m_pipe)
                    m_pipe->backup(e);
            });
}

// The hook set in the constructor captures this object, so it has to be taken out before the
// object goes. The job must still exist at this point.
AutomaticReport::~AutomaticReport() { m_job.automatic.report = m_previousReport; }

// Turns the text of a box into a statement of what is going on. A known waiting box is found by
// its whole text, sets *isWait and names the limit; other texts come back as they are, except the
// wrong device ID. isWait may be null.
QString AutomaticReport::WhatIsHappening(const QString &boxText, int waitLimitMs, bool *isWait)
{
    // Whole seconds, rounded down: 90500 ms is told as 90 s.
    const int seconds = waitLimitMs / 1000;
    // The instructions for a person at the device stay; "press this button"
    // asks for a window nobody sees.
    auto atTheDevice = [&boxText] {
        QString t = boxText;
        t.remove(QStringLiteral("\n\nand after that press this button:"));
        return QStringLiteral("At the device:\n") + t.trimmed();
    };
    struct Wait {
        const char *box;
        const char *what;
    };
    const Wait waits[] = {
        {upload::kRestartToBootLoaderText, "waiting up to %1 s for the device to restart into its boot loader"},
        {upload::kRestartAfterProgrammingText, "waiting up to %1 s for the device to restart with its new firmware"},
        {upload::kRestartAndFormatText,
         "waiting up to %1 s for the device to restart into its boot loader and format its storage"},
        {upload::kStartDeviceText,
         "the device's digital firmware does not answer: waiting up to %1 s for its boot loader "
         "(turn the device on, or restart it)"},
    };
    for (const Wait &w : waits) {
        // Both sides are trimmed, because report() hands in a trimmed text and white space around
        // the box's constant would otherwise prevent the match.
        if (boxText.trimmed() != QString::fromLatin1(w.box).trimmed())
            continue;
        if (isWait)
            *isWait = true;
        const QString what = QString::fromLatin1(w.what).arg(seconds);
        // This compares addresses, not texts: w.box was set from this same constant. Its sentence
        // already says what to do at the device, so the box's instructions are not added.
        return w.box == upload::kStartDeviceText ? what : what + QStringLiteral(". ") + atTheDevice();
    }
    if (isWait)
        *isWait = false;
    if (boxText.trimmed() == QLatin1String("Wrong device ID."))
        return QStringLiteral("the boot loader belongs to another chip than this image is for (wrong device ID)");
    return boxText;
}

QString AutomaticReport::escapedNames(QString text) const
{
    // Every name that came out of the package, as --list-package writes it.
    for (const QString &path : m_session.FItemPaths) {
        const QString name = QFileInfo(path).fileName();
        const QString escaped = packages::EscapedText(name);
        // Only names that escaping changes are searched for, so ordinary names leave the text as
        // it is.
        if (escaped != name)
            text.replace(name, escaped);
    }
    return text;
}

void AutomaticReport::stopping(const QString &why)
{
    // CurrentItemIndex counts from 0, rows from 1. If the row in hand has not been announced yet,
    // it is started first, so that the reason for stopping follows a line naming the item.
    const int row = m_job.items().CurrentItemIndex + 1;
    const bool told = !m_items.isEmpty() && m_items.last().row == row && !m_items.last().ended;
    if (!told && m_job.workingOn(row))
        startItem(row);
    report(why);
}

void AutomaticReport::report(const QString &text)
{
    bool isWait = false;
    // A box's text may quote the device (an unpack error line): its control
    // bytes are written out, its own line ends stay.
    const QString what =
        platform::EscapedLines(escapedNames(WhatIsHappening(text.trimmed(), m_options.waitLimitMs, &isWait)));
    // The finished item's end line must come before this message. stopCountdown() then wipes an
    // open countdown, so an m_inPlace still set after it means a progress line, which is kept and
    // ended with a line feed.
    endFinishedItem();
    stopCountdown();
    // Failures are told also with --quiet.
    if (m_inPlace) {
        std::fputc('\n', m_err);
        m_inPlace = false;
    }
    std::fprintf(m_err, "qorbin-usb: %s\n", what.toLocal8Bit().constData());
    std::fflush(m_err);
    if (isWait && m_options.terminal && !m_options.quiet) {
        // The sum may wrap past 32 bits; countdownTick() allows for that.
        m_waitEndTick = platform::tickCount() + uint32_t(m_options.waitLimitMs);
        // Called once by hand, as the timer's first tick comes a full second later.
        countdownTick();
        m_countdown->start();
    }
}

void AutomaticReport::endFinishedItem()
{
    // Reaching 100 percent is not enough to close an item, since the job may still be busy with
    // that row. It is closed here once the job has moved to another one.
    if (!m_items.isEmpty() && !m_items.last().ended && m_items.last().percent >= 100 &&
        m_job.items().CurrentItemIndex + 1 != m_items.last().row)
        endCurrent();
}

void AutomaticReport::onActivity(const QString &text, bool refinement)
{
    // Each step once; the sectors of one programming only on the status bar.
    if (refinement || text == m_lastActivity)
        return;
    // Only the latest text is remembered, so the steps A, A, B, A are told as A, B, A.
    m_lastActivity = text;
    endFinishedItem();
    line(text);
}

void AutomaticReport::countdownTick()
{
    // The signed difference stays right when the tick counter wraps: with the end at 0x00000100
    // and the present at 0xFFFFFF00 it is 512 ms. This holds for waits below 2^31 ms.
    const int32_t left = int32_t(m_waitEndTick - platform::tickCount());
    if (left <= 0) {
        stopCountdown();
        return;
    }
    // Rounded up, so 1001 ms shows as 2 s and the last millisecond still as 1 s.
    std::fprintf(m_err, "\r  waiting: %d s left\x1b[K", (left + 999) / 1000);
    std::fflush(m_err);
    m_inPlace = true;
}

void AutomaticReport::stopCountdown()
{
    // Without a running countdown an open line belongs to the progress display, and it is left for
    // the caller to end or overwrite.
    if (!m_countdown->isActive())
        return;
    m_countdown->stop();
    if (m_inPlace) {
        // The countdown's line goes; what comes next takes its place.
        std::fputs("\r\x1b[K", m_err);
        std::fflush(m_err);
        m_inPlace = false;
    }
}

void AutomaticReport::identificationEnded(bool answered)
{
    // Only the first answered identification after the closing phase began is used. An earlier one
    // would report the versions from before the upload.
    if (!m_sawClosingIdentification || !m_newVersions.isEmpty() || !answered)
        return;
    const serial::DeviceInfo &d = m_session.Device;
    m_newVersions = QStringLiteral("the device now reports %1, versions %2, serial number %3")
                        .arg(packages::EscapedText(d.DevType), packages::EscapedText(d.FwVers),
                             packages::EscapedText(d.SerNum));
}

namespace {
// The estimate waits for a rate that has settled: the first seconds (the
// device's language command, a boot loader's start) say little about it.
constexpr double kEstimateAfterSeconds = 5.0;
constexpr int64_t kEstimateAfterPercentOfBytes = 5;

QString Amount(int64_t bytes, bool kilo) { return kilo ? QString::number(bytes / 1024) : QString::number(bytes); }
} // namespace

void AutomaticReport::wholeBytes(int64_t &done, int64_t &total) const
{
    // Bytes of the ticked items (the clock row sends none), the finished
    // ones in full and the current one by its share.
    total = 0;
    const QList<bool> &ticked = m_job.state.FSelectedItems;
    for (int i = 0; i < m_session.FItemPaths.size(); ++i)
        if (ticked.value(i))
            total += sizeOfRow(i + 1);
    done = 0;
    for (const Item &item : m_items) {
        if (item.row - 1 >= m_session.FItemPaths.size())
            continue;
        // An ended item counts in full when done and as 0 otherwise. The current one counts by its
        // share: 40 percent of 5000 bytes is 2000.
        done += item.ended ? (item.outcome() == QLatin1String("done") ? item.size : 0)
                           : int64_t(item.size * qBound(0.0, item.percent, 100.0) / 100.0);
    }
    // The list can hold a row twice, when news of it arrives after its end, or a row that is not
    // ticked. The cap keeps the sum from passing the total.
    done = qMin(done, total);
}

QString AutomaticReport::totals() const
{
    int64_t done = 0, total = 0;
    wholeBytes(done, total);
    // Nothing to measure, as when only the clock row is ticked: no totals are shown.
    if (total <= 0)
        return {};
    // Both in whole kB rounded down, so that the end reads "50 of 50 kB".
    const bool kilo = total >= 10240;
    QString t = QStringLiteral("  all: %1 of %2 %3")
                    .arg(Amount(done, kilo), Amount(total, kilo), kilo ? QStringLiteral("kB") : QStringLiteral("bytes"));
    const double elapsed = (platform::tickCount() - m_jobStartTick) / 1000.0;
    // With 20000 of 50000 bytes sent after 10 s the rate is 2000 bytes a second, and the remaining
    // 30000 need about 15 s. As total is above 0 here, the percentage test also keeps done above
    // 0, so neither division is by zero.
    if (done < total && elapsed >= kEstimateAfterSeconds && done * 100 >= total * kEstimateAfterPercentOfBytes)
        t += QStringLiteral(", about %1 s to go").arg(qint64((total - done) / (done / elapsed) + 0.5));
    return t;
}

QString AutomaticReport::nameOfRow(int row) const
{
    // Rows count from 1; the row after the last file is the clock row.
    const int item = row - 1;
    if (item >= 0 && item < m_session.FItemPaths.size())
        return QFileInfo(m_session.FItemPaths[item]).fileName();
    return QStringLiteral("date and time");
}

int64_t AutomaticReport::sizeOfRow(int row) const
{
    // The clock row's weight (9600) is no bytes: it sends none.
    const int item = row - 1;
    // Also 0 when the list of sizes is shorter than the list of paths.
    return item >= 0 && item < m_session.FItemPaths.size() && item < m_session.FItemSizes.size()
               ? m_session.FItemSizes[item]
               : 0;
}

void AutomaticReport::line(const QString &text)
{
    // Leaving before the clean-up below is fine with --quiet, because then neither the countdown
    // nor progressLine() draws a line in place.
    if (m_options.quiet)
        return;
    stopCountdown();
    if (m_inPlace) {
        std::fputc('\n', m_err);
        m_inPlace = false;
    }
    std::fprintf(m_err, "qorbin-usb: %s\n", platform::EscapedLines(escapedNames(text)).toLocal8Bit().constData());
    std::fflush(m_err);
}

void AutomaticReport::progressLine(const Item &item)
{
    if (m_options.quiet)
        return;
    const double seconds = item.seconds();
    const double done = item.size * qBound(0.0, item.percent, 100.0) / 100.0;
    // The average rate: 40 percent of 5000 bytes in 4 s is 500 B/s. In the first 0.2 s a "-"
    // stands instead, which also avoids dividing by zero.
    const QString rate = seconds > 0.2 ? QStringLiteral("%1 B/s").arg(qint64(done / seconds)) : QStringLiteral("-");
    const QString text = QStringLiteral("  %1  %2%  %3 s  %4%5")
                             .arg(packages::EscapedText(item.file))
                             .arg(int(item.percent), 3)
                             .arg(seconds, 0, 'f', 1)
                             .arg(rate, totals());
    stopCountdown();
    if (m_options.terminal) {
        // In place: back to the line's start, the text, the rest cleared.
        std::fprintf(m_err, "\r%s\x1b[K", text.toLocal8Bit().constData());
        m_inPlace = true;
    } else {
        // Away from a terminal each report is a line of its own; onProgress() then calls only when
        // the tens of the percent change.
        std::fprintf(m_err, "%s\n", text.toLocal8Bit().constData());
    }
    std::fflush(m_err);
}

void AutomaticReport::startItem(int row)
{
    const uint32_t now = platform::tickCount();
    // The handlers take the last entry as the current item, so the former one has to be closed
    // before a new one is appended.
    endCurrent();
    Item item;
    item.row = row;
    item.file = nameOfRow(row);
    item.size = sizeOfRow(row);
    item.startTick = item.lastTick = now;
    m_items.append(item);
    // No percent from 0 up gives -1, so the item's first progress is shown even at 0 percent.
    m_lastDecile = -1;
    // onPhase() may have set the start already; whichever comes first counts, and the time
    // estimate runs from there.
    if (!m_jobStarted) {
        m_jobStarted = true;
        m_jobStartTick = now;
    }
    const bool clockRow = row - 1 >= m_session.FItemPaths.size();
    // Which of the ticked rows this is (the clock row counts).
    const QList<bool> &ticked = m_job.state.FSelectedItems;
    // With rows 1, 3 and 4 ticked, row 3 is "item 2 of 3". For a row with no tick up to it, the 0
    // is raised to 1.
    int k = 0;
    for (int i = 0; i < row && i < ticked.size(); ++i)
        k += ticked[i] ? 1 : 0;
    const QString place = QStringLiteral(", item %1 of %2").arg(qMax(k, 1)).arg(ticked.count(true));
    line(clockRow ? QStringLiteral("%1 started%2").arg(item.file, place)
                  : QStringLiteral("%1 (%2 bytes) started%3").arg(item.file).arg(item.size).arg(place));
    if (m_pipe) {
        int64_t done = 0, total = 0;
        wholeBytes(done, total);
        m_pipe->itemStarted(row, item.file, item.size, done, total);
    }
}

void AutomaticReport::onBytesSent(int row, qint64 sent, qint64 total)
{
    // News of another row, or of this row after its end, opens a new entry.
    if (m_items.isEmpty() || m_items.last().row != row || m_items.last().ended)
        startItem(row);
    Item &item = m_items.last();
    // From now on onProgress() no longer raises this item's percent from the row's own figure; the
    // byte count leads.
    item.byBytes = true;
    // 3000 of 12000 bytes is 25 percent. The figure only rises, a total of 0 counts as complete,
    // and a negative percent, the mark of a cancel, is left alone.
    if (item.percent >= 0)
        item.percent = qMax(item.percent, total > 0 ? qBound(0.0, sent * 100.0 / total, 100.0) : 100.0);
}

void AutomaticReport::onProgress(int row, double percent, int /*overall*/)
{
    const uint32_t now = platform::tickCount();
    if (m_items.isEmpty() || m_items.last().row != row || m_items.last().ended)
        startItem(row);
    Item &item = m_items.last();
    // The row's own percent starts again with each file of an archive sent
    // file by file; what is told here only goes forward.
    if (percent < 0)
        item.percent = percent;
    else if (!item.byBytes)
        item.percent = qMax(item.percent, percent);
    // What is shown and piped is the item's figure, not the signal's: after 60, a signal of 10
    // still tells 60.
    percent = item.percent;
    item.lastTick = now;
    if (m_pipe) {
        int64_t done = 0, total = 0;
        wholeBytes(done, total);
        m_pipe->itemProgress(row, item.file, item.size, percent, item.seconds(), done, total);
    }
    // 37.5 percent is decile 3; a cancelled item has -1. A terminal is redrawn at each signal,
    // other outputs only when the decile changes.
    const int decile = percent < 0 ? -1 : int(percent) / 10;
    if (m_options.terminal || decile != m_lastDecile) {
        m_lastDecile = decile;
        if (percent >= 0)
            progressLine(item);
    }
}

void AutomaticReport::endCurrent()
{
    // An item already ended is passed over, so this may be called wherever an item might be over
    // and its end line is still written once.
    if (m_items.isEmpty() || m_items.last().ended)
        return;
    Item &item = m_items.last();
    item.ended = true;
    line(QStringLiteral("%1 %2 after %3 s").arg(item.file, item.outcome()).arg(secondsOf(item), 0, 'f', 1));
    if (m_pipe)
        m_pipe->itemEnded(item.row, item.file, item.outcome(), secondsOf(item));
}

double AutomaticReport::secondsOf(const Item &item) const
{
    // The grid's own time for the row is preferred, 2500 ms giving 2.5 s. A 0 there means it has
    // none, and the item's ticks are used.
    const uint32_t ms = m_job.links().grid.RowTime(item.row);
    return ms > 0 ? ms / 1000.0 : item.seconds();
}

void AutomaticReport::onItemEnded(int row, upload::ItemOutcome outcome)
{
    const bool known = std::any_of(m_items.cbegin(), m_items.cend(), [row](const Item &i) { return i.row == row; });
    if (!known)
        onProgress(row, 0, 0); // ended before it reported progress
    // Searched from the back, because a row can be listed twice and the newest entry is meant.
    // Only the outcome is noted here; the end line follows when endCurrent() runs.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items[i].row != row)
            continue;
        // A failure stays a failure when a cancel follows it.
        if (!m_items[i].endedAs || *m_items[i].endedAs != upload::ItemOutcome::Failed)
            m_items[i].endedAs = outcome;
        return;
    }
}

void AutomaticReport::onPhase(upload::JobPhase phase)
{
    // Lets identificationEnded() tell the answer after the upload from those before it.
    if (phase == upload::JobPhase::ClosingIdentification)
        m_sawClosingIdentification = true;
    if (phase != upload::JobPhase::Idle && !m_jobStarted) {
        m_jobStarted = true;
        m_jobStartTick = platform::tickCount();
    }
    if (phase == upload::JobPhase::Idle)
        endCurrent();
    // jobStarted() is called for each phase other than Idle, so it can come several times in one
    // job.
    if (m_pipe)
        phase == upload::JobPhase::Idle ? m_pipe->jobEnded() : m_pipe->jobStarted();
}

QJsonValue AutomaticReport::ExpectedJson(const packages::VersionCheck &check)
{
    // Null as a whole means that no check was made. Within the object a null version means that
    // the check ran but that version is not known.
    if (!check.checked)
        return QJsonValue::Null;
    auto version = [](const packages::ExpectedVersion &v) { return v.known ? QJsonValue(v.text) : QJsonValue(); };
    return QJsonObject{{QStringLiteral("fw"), version(check.expected.digital)},
                       {QStringLiteral("fw2"), version(check.expected.analog)},
                       {QStringLiteral("match"), check.matches},
                       {QStringLiteral("text"), check.text}};
}

void AutomaticReport::finish(int code)
{
    // A second call must not write another exit line or a second summary.
    if (m_finished)
        return;
    m_finished = true;
    endCurrent();
    if (!m_newVersions.isEmpty())
        line(m_newVersions);
    // The low byte, which is what a Unix parent process gets to see: code 259 gives 3, and -1
    // gives 255.
    const int status = code & 0xFF;
    line(QStringLiteral("exit status %1 (code %2): %3").arg(status).arg(code).arg(ExitCodeMeaning(code)));
    const QJsonValue expected = ExpectedJson(m_versionCheck);
    if (m_pipe)
        m_pipe->finished(code, ExitCodeMeaning(code), expected);
    if (!m_options.json)
        return;
    QJsonArray items;
    for (const Item &item : m_items) {
        QJsonObject o;
        o.insert(QStringLiteral("file"), item.file);
        o.insert(QStringLiteral("size"), qint64(item.size)); // the clock row sends no bytes: 0
        o.insert(QStringLiteral("outcome"), item.outcome());
        o.insert(QStringLiteral("percent"), item.percent);
        o.insert(QStringLiteral("seconds"), secondsOf(item));
        items.append(o);
    }
    QJsonObject summary;
    summary.insert(QStringLiteral("file"), m_session.AutoFirmwarePath);
    summary.insert(QStringLiteral("port"), QStringLiteral("COM%1").arg(m_session.SERIAL.FComPort));
    summary.insert(QStringLiteral("items"), items);
    summary.insert(QStringLiteral("expected"), expected);
    // Without a backup the key is still there, with null and not an empty list.
    summary.insert(QStringLiteral("backup"), m_backups.isEmpty() ? QJsonValue() : QJsonValue(m_backups));
    summary.insert(QStringLiteral("exitCode"), code);
    summary.insert(QStringLiteral("exitStatus"), status);
    summary.insert(QStringLiteral("meaning"), ExitCodeMeaning(code));
    // Compact JSON holds no line breaks of its own, so the summary is exactly one line on the
    // output stream, apart from the messages on the error stream.
    std::fputs(QJsonDocument(summary).toJson(QJsonDocument::Compact).constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
