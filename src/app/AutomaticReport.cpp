/*
 * Turns the signals of an upload job into a running text report, optional events on a progress
 * pipe and an optional JSON summary. The first report of a row opens an item in m_items and closes
 * the one before it; the last item is the current one, and the job going idle closes it. finish()
 * comes at the end: it closes what is still open, then writes the exit status and the summary from
 * the collected items.
 */
#include "app/AutomaticReport.h"

#include "app/ProgressPipe.h"
#include "app/Session.h"
#include "platform/System.h"

#include <QFileInfo>
#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// An outcome given by the job wins over the percentage. Without one, a negative percentage means
// cancelled, 100 or more means done, and anything between, such as 99.5, means failed.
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
    : QObject(parent), m_session(session), m_options(options), m_err(err), m_out(out)
{
    connect(&job, &upload::UploadJob::itemProgress, this, &AutomaticReport::onProgress);
    connect(&job, &upload::UploadJob::phaseChanged, this, &AutomaticReport::onPhase);
    connect(&job, &upload::UploadJob::itemEnded, this, &AutomaticReport::onItemEnded);
    // A negative descriptor means no pipe, so m_pipe stays null and each use has to test it.
    if (options.progressFd >= 0)
        m_pipe = std::make_unique<ProgressPipe>(options.progressFd, job, session);
}

AutomaticReport::~AutomaticReport() = default;

QString AutomaticReport::nameOfRow(int row) const
{
    // Rows count from 1 and items from 0. With three files, rows 1 to 3 are the files and row 4 is
    // the clock row, which has no path and gets the fixed name.
    const int item = row - 1;
    if (item >= 0 && item < m_session.FItemPaths.size())
        return QFileInfo(m_session.FItemPaths[item]).fileName();
    return QStringLiteral("date and time");
}

int64_t AutomaticReport::sizeOfRow(int row) const
{
    const int item = row - 1;
    return item >= 0 && item < m_session.FItemSizes.size() ? m_session.FItemSizes[item] : 0;
}

void AutomaticReport::line(const QString &text)
{
    if (m_options.quiet)
        return;
    // A progress line drawn in place has no line end yet. Without this one the message would be
    // written onto the same line.
    if (m_inPlace) {
        std::fputc('\n', m_err);
        m_inPlace = false;
    }
    std::fprintf(m_err, "qorbin-usb: %s\n", text.toLocal8Bit().constData());
    std::fflush(m_err);
}

void AutomaticReport::progressLine(const Item &item)
{
    if (m_options.quiet)
        return;
    const double seconds = item.seconds();
    // The percentage is clamped because a cancelled row reports a negative one. 50 % of 40000
    // bytes after 2 s gives 10000 B/s; up to 0.2 s the rate is left out, as so short a time would
    // give a wild figure.
    const double done = item.size * qBound(0.0, item.percent, 100.0) / 100.0;
    const QString rate = seconds > 0.2 ? QStringLiteral("%1 B/s").arg(qint64(done / seconds)) : QStringLiteral("-");
    const QString text = QStringLiteral("  %1  %2%  %3 s  %4")
                             .arg(item.file)
                             .arg(int(item.percent), 3)
                             .arg(seconds, 0, 'f', 1)
                             .arg(rate);
    if (m_options.terminal) {
        // In place: back to the line's start, the text, the rest cleared.
        std::fprintf(m_err, "\r%s\x1b[K", text.toLocal8Bit().constData());
        m_inPlace = true;
    } else {
        std::fprintf(m_err, "%s\n", text.toLocal8Bit().constData());
    }
    std::fflush(m_err);
}

void AutomaticReport::onProgress(int row, double percent, int /*overall*/)
{
    const uint32_t now = platform::tickCount();
    // A row that reports again after its item was closed gets a second item, so m_items can hold
    // the same row more than once.
    if (m_items.isEmpty() || m_items.last().row != row || m_items.last().ended) {
        endCurrent();
        Item item;
        item.row = row;
        item.file = nameOfRow(row);
        item.size = sizeOfRow(row);
        item.startTick = item.lastTick = now;
        m_items.append(item);
        // No decile equals -1, so the first report of an item is printed even at 0 %.
        m_lastDecile = -1;
        const bool clockRow = row - 1 >= m_session.FItemPaths.size();
        line(clockRow ? QStringLiteral("%1 started").arg(item.file)
                      : QStringLiteral("%1 (%2 bytes) started").arg(item.file).arg(item.size));
        if (m_pipe)
            m_pipe->itemStarted(row, item.file, item.size);
    }
    Item &item = m_items.last();
    item.percent = percent;
    item.lastTick = now;
    if (m_pipe)
        m_pipe->itemProgress(row, item.file, item.size, percent, item.seconds());
    // 37.5 % gives decile 3. A terminal line is redrawn at each report; other output gets a line
    // only when the decile changes, which keeps logs short. A negative percentage prints nothing
    // here, since the closing line names the outcome.
    const int decile = percent < 0 ? -1 : int(percent) / 10;
    if (m_options.terminal || decile != m_lastDecile) {
        m_lastDecile = decile;
        if (percent >= 0)
            progressLine(item);
    }
}

// Safe to call repeatedly: the ended flag lets the closing line and the pipe event out once per
// item.
void AutomaticReport::endCurrent()
{
    if (m_items.isEmpty() || m_items.last().ended)
        return;
    Item &item = m_items.last();
    item.ended = true;
    line(QStringLiteral("%1 %2 after %3 s").arg(item.file, item.outcome()).arg(item.seconds(), 0, 'f', 1));
    if (m_pipe)
        m_pipe->itemEnded(item.row, item.file, item.outcome(), item.seconds());
}

// Only records the outcome. The closing line follows when the next row starts, the job goes idle
// or finish() runs, and reads the outcome then.
void AutomaticReport::onItemEnded(int row, upload::ItemOutcome outcome)
{
    const bool known = std::any_of(m_items.cbegin(), m_items.cend(), [row](const Item &i) { return i.row == row; });
    if (!known)
        onProgress(row, 0, 0); // ended before it reported progress
    // Searched from the end, so that a row with several items has its latest one marked.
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
    // No further row comes to close the last item, so it is closed here, before the pipe hears
    // that the job ended.
    if (phase == upload::JobPhase::Idle)
        endCurrent();
    if (m_pipe)
        phase == upload::JobPhase::Idle ? m_pipe->jobEnded() : m_pipe->jobStarted();
}

void AutomaticReport::finish(int code)
{
    if (m_finished)
        return;
    m_finished = true;
    endCurrent();
    // A process hands on only the low eight bits of its exit code: -1 is seen as 255. Both numbers
    // are reported.
    const int status = code & 0xFF;
    line(QStringLiteral("exit status %1 (code %2): %3").arg(status).arg(code).arg(ExitCodeMeaning(code)));
    if (m_pipe)
        m_pipe->finished(code, ExitCodeMeaning(code));
    // Quiet silences the text lines only; the pipe event above and the summary below are still
    // written.
    if (!m_options.json)
        return;
    QJsonArray items;
    for (const Item &item : m_items) {
        QJsonObject o;
        o.insert(QStringLiteral("file"), item.file);
        // The clock row has no file size, so its size is null rather than 0, which could be an
        // empty file.
        o.insert(QStringLiteral("size"), item.row - 1 >= m_session.FItemPaths.size() ? QJsonValue() : QJsonValue(qint64(item.size)));
        o.insert(QStringLiteral("outcome"), item.outcome());
        o.insert(QStringLiteral("percent"), item.percent);
        o.insert(QStringLiteral("seconds"), item.seconds());
        items.append(o);
    }
    QJsonObject summary;
    summary.insert(QStringLiteral("file"), m_session.AutoFirmwarePath);
    summary.insert(QStringLiteral("port"), QStringLiteral("COM%1").arg(m_session.SERIAL.FComPort));
    summary.insert(QStringLiteral("items"), items);
    summary.insert(QStringLiteral("exitCode"), code);
    summary.insert(QStringLiteral("exitStatus"), status);
    summary.insert(QStringLiteral("meaning"), ExitCodeMeaning(code));
    std::fputs(QJsonDocument(summary).toJson(QJsonDocument::Compact).constData(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
