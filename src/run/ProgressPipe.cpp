/*
 * Turns the steps of an upload into JSON lines and writes them to a descriptor without holding up
 * the run. The public calls build an Event from their arguments, the job's ticks and the session's
 * device, and pass it to send(), which queues the line and calls flush(). What the reader has no
 * room for stays in m_queue, and a line partly written stays in m_rest; a watch on the channel
 * calls flush() again later. finished() comes last, as it alone waits for the reader.
 */
#include "run/ProgressPipe.h"

#include "settings/Session.h"
#include "platform/DeviceModel.h"
#include "platform/DiagnosticLog.h"
#include "upload/UploadJob.h"

#include <QElapsedTimer>

using platform::progress::Event;
using platform::progress::Kind;

QString ProgressFdRefusal(int fd, bool json) { return platform::outputChannelRefusal(fd, json); }

// job and session are kept as references and read at each event, so both must outlive the pipe.
ProgressPipe::ProgressPipe(int fd, const upload::UploadJob &job, const Session &session)
    : m_channel(std::make_unique<platform::OutputChannel>(fd)), m_job(job), m_session(session)
{
}

ProgressPipe::~ProgressPipe() = default;

QJsonValue ProgressPipe::deviceObject(const Session &session)
{
    const serial::DeviceInfo &d = session.Device;
    if (d.DevType.isEmpty() && d.SerNum.isEmpty())
        return QJsonValue::Null;
    const int model = d.DetectedModel;
    // DetectedModel is an index into kDeviceModels only within this range; otherwise the model
    // name stays empty and the other fields are still told.
    const platform::progress::Device device{model >= 0 && model < platform::kDeviceModelCount
                                                ? QString::fromLatin1(platform::kDeviceModels[model].name)
                                                : QString(),
                                            d.DevType, d.FwVers, d.SerNum};
    return device.toJson();
}

bool ProgressPipe::flush()
{
    while (!m_broken) {
        if (m_rest.isEmpty()) {
            if (m_queue.isEmpty())
                break;
            // From here on the line is out of reach of send(), which replaces and drops only
            // queued lines, so a line once begun is never cut off by a newer one.
            m_rest = m_queue.takeFirst().line;
        }
        // A line of up to PIPE_BUF bytes goes whole or not at all, so a
        // reader never sees half a line; a longer one is finished first.
        qint64 n = 0;
        const auto wrote = m_channel->write(m_rest, &n);
        if (wrote == platform::OutputChannel::Wrote::Full)
            break;
        if (wrote == platform::OutputChannel::Wrote::Gone) {
            m_broken = true;
            platform::DiagnosticLog::write("progress", QStringLiteral("the progress reader has gone: no more lines"));
            break;
        }
        // A write may take only part of the line; the loop goes on with the remainder.
        m_rest.remove(0, n);
    }
    // A reader that has gone counts as nothing waiting, which switches the watch off and ends the
    // wait in finished().
    const bool empty = m_broken || (m_rest.isEmpty() && m_queue.isEmpty());
    m_channel->watch([this] { flush(); }, !empty);
    return empty;
}

void ProgressPipe::send(const Event &event)
{
    if (m_broken)
        return;
    auto dropOne = [this] {
        if (m_dropped++ == 0)
            platform::DiagnosticLog::write("progress", QStringLiteral("the progress reader does not keep up: lines "
                                                                      "it has no room for are dropped, the newest kept"));
    };
    // A newer progress line says all an older waiting one would.
    if (event.kind == Kind::Progress && !m_queue.isEmpty() && m_queue.last().kind == Kind::Progress) {
        // Only the last queued line is looked at, so the order of events holds: a progress line
        // followed by an item's end stays. The replaced line counts as dropped too.
        m_queue.removeLast();
        dropOne();
    }
    m_queue.append({event.kind, event.toLine()});
    // The 65th waiting line pushes out the oldest, whatever its kind; the line just added is kept.
    if (m_queue.size() > kQueuedLines) {
        m_queue.removeFirst();
        dropOne();
    }
    flush();
}

int ProgressPipe::place(int row) const
{
    const QList<bool> &ticked = m_job.state.FSelectedItems;
    int k = 0;
    // Counts the ticks at indexes 0 to row - 1: with ticks true, false, true, a row of 3 gives 2.
    // A row of 0 gives 1 through the lower bound.
    for (int i = 0; i < row && i < ticked.size(); ++i)
        k += ticked[i] ? 1 : 0;
    return qMax(k, 1);
}

int ProgressPipe::count() const { return int(m_job.state.FSelectedItems.count(true)); }

void ProgressPipe::identified(bool after)
{
    const QJsonValue device = deviceObject(m_session);
    if (!device.isObject())
        return;
    Event e;
    e.kind = Kind::Identified;
    e.afterUpload = after;
    e.port = QStringLiteral("COM%1").arg(m_session.SERIAL.FComPort);
    e.device = platform::progress::Device::fromJson(device.toObject());
    send(e);
}

void ProgressPipe::jobStarted()
{
    if (m_started)
        return;
    m_started = true;
    identified(false);
}

void ProgressPipe::jobEnded()
{
    // No closing identification without an opening step: a run that ended before its job started
    // sends only the final line.
    if (m_started)
        identified(true);
}

void ProgressPipe::itemStarted(int row, const QString &file, qint64 size, qint64 uploadBytes, qint64 uploadSize)
{
    jobStarted();
    // No whole percent equals -1, so the new item's first progress line is sent even when it
    // stands at the same percent as the last item's.
    m_lastPercent = -1;
    Event e;
    e.kind = Kind::ItemStart;
    e.item = place(row);
    e.items = count();
    e.file = file;
    e.size = size;
    e.uploadBytes = uploadBytes;
    e.uploadSize = uploadSize;
    send(e);
}

void ProgressPipe::itemProgress(int row, const QString &file, qint64 size, double percent, double seconds,
                                qint64 uploadBytes, qint64 uploadSize)
{
    // Whole percents are enough for any display and keep the pipe quiet.
    if (percent < 0 || int(percent) == m_lastPercent)
        return;
    // 41.2 and 41.9 both become 41, so the second sends nothing.
    m_lastPercent = int(percent);
    Event e;
    e.kind = Kind::Progress;
    e.item = place(row);
    e.items = count();
    e.file = file;
    e.percent = qBound(0.0, percent, 100.0);
    // Worked out from the bounded percent, so it never passes size: 25.5 % of 2000 bytes gives
    // 510.
    e.bytes = qint64(size * e.percent / 100.0);
    e.size = size;
    e.seconds = seconds;
    e.uploadBytes = uploadBytes;
    e.uploadSize = uploadSize;
    send(e);
}

void ProgressPipe::itemEnded(int row, const QString &file, const QString &outcome, double seconds)
{
    Event e;
    e.kind = Kind::ItemEnd;
    e.item = place(row);
    e.items = count();
    e.file = file;
    e.outcome = outcome;
    e.seconds = seconds;
    send(e);
}

void ProgressPipe::finished(int code, const QString &meaning, const QJsonValue &expected)
{
    Event e;
    e.kind = Kind::Final;
    e.expected = expected;
    e.exitCode = code;
    // The low byte, which is what a POSIX parent process sees: -6 becomes 250.
    e.exitStatus = code & 0xFF;
    e.meaning = meaning;
    const QJsonValue after = deviceObject(m_session);
    if (after.isObject())
        e.after = platform::progress::Device::fromJson(after.toObject());
    send(e);
    // The final line tells the reader how the run ended: it may wait a
    // little for a reader that is behind, never for one that stopped.
    QElapsedTimer waited;
    waited.start();
    // The limit covers the whole wait, not each round: every pass gets only what is left of the
    // 2000 ms.
    while (!flush()) {
        const qint64 left = kFinalWaitMs - waited.elapsed();
        if (left <= 0) {
            platform::DiagnosticLog::write("progress", QStringLiteral("the progress reader took no lines for %1 ms "
                                                                      "at the end: its last lines are lost")
                                                           .arg(kFinalWaitMs));
            break;
        }
        m_channel->waitWritable(int(left));
    }
    if (m_dropped > 0)
        platform::DiagnosticLog::write("progress", QStringLiteral("%1 progress lines were dropped").arg(m_dropped));
}
