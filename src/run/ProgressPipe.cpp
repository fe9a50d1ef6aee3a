#include "run/ProgressPipe.h"

#include "settings/Session.h"
#include "platform/DeviceModel.h"
#include "upload/UploadJob.h"

#include <QJsonDocument>
#include <cerrno>
#include <csignal>
#include <unistd.h>

ProgressPipe::ProgressPipe(int fd, const upload::UploadJob &job, const Session &session)
    : m_fd(fd), m_job(job), m_session(session)
{
    // A reader that went away must not end the run with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

QJsonValue ProgressPipe::deviceObject(const Session &session)
{
    const serial::DeviceInfo &d = session.Device;
    if (d.DevType.isEmpty() && d.SerNum.isEmpty())
        return QJsonValue::Null;
    QJsonObject o;
    const int model = d.DetectedModel;
    o.insert(QStringLiteral("model"), model >= 0 && model < platform::kDeviceModelCount
                                          ? QString::fromLatin1(platform::kDeviceModels[model].name)
                                          : QString());
    o.insert(QStringLiteral("idn"), d.DevType);
    o.insert(QStringLiteral("versions"), d.FwVers);
    o.insert(QStringLiteral("serial"), d.SerNum);
    return o;
}

void ProgressPipe::send(QJsonObject object)
{
    if (m_broken)
        return;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // One write per line, so that a reader never sees half a line from us
    // between others; a short write (a full pipe) goes on where it stopped.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_broken = true;
            return;
        }
        done += n;
    }
}

int ProgressPipe::place(int row) const
{
    const QList<bool> &ticked = m_job.state.FSelectedItems;
    int k = 0;
    for (int i = 0; i < row && i < ticked.size(); ++i)
        k += ticked[i] ? 1 : 0;
    return qMax(k, 1);
}

int ProgressPipe::count() const { return int(m_job.state.FSelectedItems.count(true)); }

void ProgressPipe::identified(const char *when)
{
    const QJsonValue device = deviceObject(m_session);
    if (!device.isObject())
        return;
    QJsonObject o = device.toObject();
    o.insert(QStringLiteral("event"), QStringLiteral("identified"));
    o.insert(QStringLiteral("when"), QLatin1String(when));
    o.insert(QStringLiteral("port"), QStringLiteral("COM%1").arg(m_session.SERIAL.FComPort));
    send(o);
}

void ProgressPipe::jobStarted()
{
    if (m_started)
        return;
    m_started = true;
    identified("before");
}

void ProgressPipe::jobEnded()
{
    if (m_started)
        identified("after");
}

void ProgressPipe::itemStarted(int row, const QString &file, qint64 size)
{
    jobStarted();
    m_lastPercent = -1;
    send({{QStringLiteral("event"), QStringLiteral("item-start")},
          {QStringLiteral("item"), place(row)},
          {QStringLiteral("items"), count()},
          {QStringLiteral("file"), file},
          {QStringLiteral("size"), size}});
}

void ProgressPipe::itemProgress(int row, const QString &file, qint64 size, double percent, double seconds)
{
    // Whole percents are enough for any display and keep the pipe quiet.
    if (percent < 0 || int(percent) == m_lastPercent)
        return;
    m_lastPercent = int(percent);
    send({{QStringLiteral("event"), QStringLiteral("progress")},
          {QStringLiteral("item"), place(row)},
          {QStringLiteral("items"), count()},
          {QStringLiteral("file"), file},
          {QStringLiteral("percent"), qBound(0.0, percent, 100.0)},
          {QStringLiteral("bytes"), qint64(size * qBound(0.0, percent, 100.0) / 100.0)},
          {QStringLiteral("size"), size},
          {QStringLiteral("seconds"), seconds}});
}

void ProgressPipe::itemEnded(int row, const QString &file, const QString &outcome, double seconds)
{
    send({{QStringLiteral("event"), QStringLiteral("item-end")},
          {QStringLiteral("item"), place(row)},
          {QStringLiteral("items"), count()},
          {QStringLiteral("file"), file},
          {QStringLiteral("outcome"), outcome},
          {QStringLiteral("seconds"), seconds}});
}

void ProgressPipe::finished(int code, const QString &meaning)
{
    send({{QStringLiteral("event"), QStringLiteral("final")},
          {QStringLiteral("exit_code"), code},
          {QStringLiteral("exit_status"), code & 0xFF},
          {QStringLiteral("meaning"), meaning},
          {QStringLiteral("after"), deviceObject(m_session)}});
}
