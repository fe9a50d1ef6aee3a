#pragma once
// A pseudo-terminal with the test holding the master side, linked as
// ports/COMn in a temporary program folder: a device the test scripts byte
// by byte.
#include "platform/ProgramFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testing_pty {

// Runs the event loop until cond() holds or the time is up.
inline bool waitFor(const std::function<bool()> &cond, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class PtyDevice {
public:
    // Answers every line the host sends (without its line end); the reply
    // goes out as it is (include "\r\n" yourself). Empty: no answer.
    std::function<QByteArray(const QByteArray &)> answer;
    QByteArray received; // everything the host wrote
    QList<QByteArray> lines;

    explicit PtyDevice(const QString &programFolder, int comNumber)
    {
        termios tio{};
        cfmakeraw(&tio);
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0)
            return;
        m_slavePath = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        QDir(programFolder).mkpath(QStringLiteral("ports"));
        m_link = programFolder + QStringLiteral("/ports/COM%1").arg(comNumber);
        QFile::remove(m_link);
        QFile::link(m_slavePath, m_link);
        m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readHost(); });
    }
    ~PtyDevice() { vanish(); }

    bool ok() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    void send(const QByteArray &bytes)
    {
        if (m_master >= 0)
            (void)!::write(m_master, bytes.constData(), size_t(bytes.size()));
    }

    // The device goes away: master closed, link removed.
    void vanish()
    {
        m_notifier.reset();
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        m_master = m_slave = -1;
        if (!m_link.isEmpty())
            QFile::remove(m_link);
    }

private:
    void readHost()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            received.append(buf, n);
            m_pending.append(buf, n);
        }
        qsizetype end;
        while ((end = m_pending.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 2);
            lines.append(line);
            if (answer) {
                const QByteArray reply = answer(line);
                if (!reply.isEmpty())
                    send(reply);
            }
        }
    }

    int m_master = -1;
    int m_slave = -1; // kept open so the pty stays usable between host opens
    QString m_slavePath, m_link;
    QByteArray m_pending;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// A temporary program folder for the duration of a test.
struct ProgramHome {
    ProgramHome() { platform::setProgramFolderOverride(dir.path()); }
    ~ProgramHome() { platform::setProgramFolderOverride({}); }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

} // namespace testing_pty
