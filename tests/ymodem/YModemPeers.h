#pragma once
// What the sender's tests talk to: a pty the test scripts byte by byte, a
// bridge between two ptys with lrzsz's receiver on the far one, and the
// receiver process itself. Plain POSIX on the device side, none of the
// sender's code.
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

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ymodem_test {

// Runs the event loop until cond() holds or the time is up.
inline bool waitFor(const std::function<bool()> &cond, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

// A temporary program folder (its ports/ links name the ptys) for one test.
struct ProgramHome {
    ProgramHome() { platform::setProgramFolderOverride(dir.path()); }
    ~ProgramHome() { platform::setProgramFolderOverride({}); }
    QString path() const { return dir.path(); }
    QTemporaryDir dir;
};

struct Pty {
    int master = -1;
    int slave = -1; // kept open: the line stays up while the far end reopens or exits
    QString path;

    Pty()
    {
        termios tio{};
        cfmakeraw(&tio);
        char name[256] = {};
        if (::openpty(&master, &slave, name, &tio, nullptr) != 0)
            return;
        path = QString::fromLocal8Bit(name);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { closeAll(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void closeAll()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }

    void write(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (master >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return;
            }
        }
    }

    QByteArray readAvailable() const
    {
        QByteArray out;
        char buf[8192];
        for (;;) {
            const ssize_t n = master >= 0 ? ::read(master, buf, sizeof buf) : -1;
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    bool linkAs(const QString &programFolder, int com) const
    {
        QDir(programFolder).mkpath(QStringLiteral("ports"));
        const QString link = programFolder + QStringLiteral("/ports/COM%1").arg(com);
        QFile::remove(link);
        return QFile::link(path, link);
    }
};

// A device the test plays itself: reads what the sender wrote, answers by hand.
class ScriptedReceiver {
public:
    ScriptedReceiver(const QString &programFolder, int com) { m_pty.linkAs(programFolder, com); }

    bool ok() const { return m_pty.master >= 0; }
    void send(const QByteArray &bytes) { m_pty.write(bytes); }

    // The next `count` bytes from the sender, while the event loop runs.
    QByteArray read(qsizetype count, int ms = 5000)
    {
        waitFor([&] {
            m_buffer.append(m_pty.readAvailable());
            return m_buffer.size() >= count;
        }, ms);
        const QByteArray out = m_buffer.left(count);
        m_buffer.remove(0, out.size());
        return out;
    }

    // Everything that arrives within `ms`.
    QByteArray drain(int ms)
    {
        waitFor([&] {
            m_buffer.append(m_pty.readAvailable());
            return false;
        }, ms);
        const QByteArray out = m_buffer;
        m_buffer.clear();
        return out;
    }

private:
    Pty m_pty;
    QByteArray m_buffer;
};

// The host's pty joined to a socket by the event loop: the sender opens
// the pty (linked as ports/COMn), the receiver program runs on the socket.
// Not a second pty: lrzsz's receiver empties a tty's queues after each of
// its answers (and as it exits), which loses blocks that arrive early and
// often its last ACK; on a socket those flushes do nothing. The bridge
// records both directions, can speak for the peer and can pull the host's
// line away.
class PtyBridge {
public:
    PtyBridge(const QString &programFolder, int com)
    {
        m_host.linkAs(programFolder, com);
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        m_peer = sv[0];
        m_peerEnd = sv[1];
        ::fcntl(m_peer, F_SETFL, ::fcntl(m_peer, F_GETFL) | O_NONBLOCK);
        m_fromHost = std::make_unique<QSocketNotifier>(m_host.master, QSocketNotifier::Read);
        m_fromPeer = std::make_unique<QSocketNotifier>(m_peer, QSocketNotifier::Read);
        QObject::connect(m_fromHost.get(), &QSocketNotifier::activated, [this] {
            const QByteArray b = m_host.readAvailable();
            toPeer.append(b);
            writeAll(m_peer, b);
        });
        QObject::connect(m_fromPeer.get(), &QSocketNotifier::activated, [this] {
            bool closed = false;
            const QByteArray b = readAll(m_peer, closed);
            if (closed)
                m_fromPeer->setEnabled(false); // the peer has exited
            fromPeer.append(b);
            m_host.write(b);
        });
    }
    ~PtyBridge()
    {
        m_fromPeer.reset();
        if (m_peer >= 0)
            ::close(m_peer);
        closePeerEnd();
    }

    bool ok() const { return m_host.master >= 0 && m_peer >= 0; }
    // The receiver's end, for its standard input and output.
    int peerEnd() const { return m_peerEnd; }
    // Once the receiver has it.
    void closePeerEnd()
    {
        if (m_peerEnd >= 0)
            ::close(m_peerEnd);
        m_peerEnd = -1;
    }

    // As if the peer had sent it.
    void injectToHost(const QByteArray &bytes) { m_host.write(bytes); }

    // The device vanishes: the host's line is gone.
    void cutHost()
    {
        m_fromHost.reset();
        m_host.closeAll();
    }

    QByteArray toPeer, fromPeer;

private:
    static void writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // No SIGPIPE when the receiver has died.
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return;
            }
        }
    }
    static QByteArray readAll(int fd, bool &closed)
    {
        QByteArray out;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    Pty m_host;
    int m_peer = -1, m_peerEnd = -1;
    std::unique_ptr<QSocketNotifier> m_fromHost, m_fromPeer;
};

// A receiver program on a descriptor, its messages in a log file.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string> &args, int line, const std::string &cwd)
    {
        std::vector<std::string> all = args;
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(cwd.c_str()) != 0)
                _exit(126);
            const int fd = line;
            const int log = ::open((cwd + "/.peer.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                _exit(126);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(log >= 0 ? log : fd, 2);
            ::closefrom(3); // the test's own ptys must not stay open in the receiver
            std::vector<char *> argv;
            for (auto &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PeerProcess()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
        }
    }

    bool running()
    {
        if (m_pid <= 0 || m_done)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_done = true;
        return !m_done;
    }

    void signal(int sig)
    {
        if (running())
            ::kill(m_pid, sig);
    }

    // Its exit status once it ended, while the event loop runs; -1 when it
    // did not end in time (then it is killed) or died by a signal.
    int wait(int ms)
    {
        waitFor([this] { return !running(); }, ms);
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_done = true;
            return -1;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_done = false;
};

// Block check of the tests' own: CRC-16/XMODEM (polynomial 0x1021, start 0).
inline quint16 crc16(const QByteArray &data)
{
    quint16 crc = 0;
    for (unsigned char ch : data) {
        crc ^= quint16(ch << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? quint16(crc << 1 ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

} // namespace ymodem_test
