#include "PgServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariant>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");

// The user initdb and the server run as: postgres when we are root.
const passwd *serverUser() { return ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr; }

bool chownTree(const QString &path, const passwd *pw)
{
    return !pw || ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}
// A port of 127.0.0.1 nobody listens on, given back at once for the server.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}
} // namespace

PgServer::PgServer() = default;

PgServer::~PgServer() { stop(); }

bool PgServer::run(const QStringList &command, QString &output) const
{
    QProcess p;
    QStringList args = command;
    QString program = args.takeFirst();
    if (serverUser()) {
        args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
        program = QStringLiteral("runuser");
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    p.start(program, args);
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    output = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PgServer::start(QString &error)
{
    if (m_running)
        return true;
    const passwd *pw = serverUser();
    const QString data = m_dir.filePath(QStringLiteral("data")), sockets = m_dir.filePath(QStringLiteral("sockets"));
    QString out;
    if (!m_initialised) {
        if (!m_dir.isValid() || (::geteuid() == 0 && !pw)) {
            error = QStringLiteral("no temporary folder, or no postgres user to run the server as");
            return false;
        }
        QFile pwfile(m_dir.filePath(QStringLiteral("pw")));
        if (!pwfile.open(QIODevice::WriteOnly) || pwfile.write(kPassword) < 0)
            return false;
        pwfile.close();
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!chownTree(m_dir.path(), pw) || !chownTree(pwfile.fileName(), pw)) {
            error = QStringLiteral("cannot hand %1 to the postgres user").arg(m_dir.path());
            return false;
        }
        if (!run({kBin + QStringLiteral("initdb"), QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(kUser),
                  QStringLiteral("--pwfile=") + pwfile.fileName(), QStringLiteral("--auth=scram-sha-256"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-N")},
                 out)) {
            error = QStringLiteral("initdb failed: ") + out;
            return false;
        }
        QFile::remove(pwfile.fileName());
        run({QStringLiteral("mkdir"), sockets}, out);
        m_port = freePort();
        if (m_port == 0) {
            error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        m_initialised = true;
    }
    if (!run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
              QStringLiteral("-o"),
              QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(m_port).arg(sockets),
              QStringLiteral("start")},
             out)) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        error = QStringLiteral("pg_ctl start failed: ") + out + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString());
        return false;
    }
    m_running = true;
    return true;
}

bool PgServer::stop()
{
    if (!m_running)
        return true;
    QString out;
    const bool ok = run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                         QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
                         QStringLiteral("30"), QStringLiteral("stop")},
                        out);
    m_running = !ok;
    return ok;
}

bool PgServer::pause(bool paused)
{
    QFile pidFile(m_dir.filePath(QStringLiteral("data/postmaster.pid")));
    if (!m_running || !pidFile.open(QIODevice::ReadOnly))
        return false;
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
    if (postmaster <= 0)
        return false;
    // The postmaster's children (the backends among them) by their parent
    // in /proc/PID/stat: "pid (name) state ppid ...".
    QList<pid_t> pids{postmaster};
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toInt() == postmaster)
            pids << pid_t(entry.toInt());
    }
    bool ok = true;
    for (pid_t pid : pids)
        ok = ::kill(pid, paused ? SIGSTOP : SIGCONT) == 0 && ok;
    return ok;
}

QString PgServer::uri(const QString &database, bool withPassword) const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(QLatin1String(kUser));
    if (withPassword)
        url.setPassword(QLatin1String(kPassword));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + database);
    return url.toString(QUrl::FullyEncoded);
}

bool PgServer::exec(const QString &database, const QString &sql, QString &error, QList<QStringList> *rows) const
{
    static std::atomic<int> next{0};
    const QString name = QStringLiteral("pgserver-%1").arg(next++);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(QLatin1String(kUser));
        db.setPassword(QLatin1String(kPassword));
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                error = q.lastError().text();
            } else {
                ok = true;
                while (rows && q.next()) {
                    QStringList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i).toString();
                    rows->append(row);
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
