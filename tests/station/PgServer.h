#pragma once
// A PostgreSQL server of the test's own: initdb into a temporary folder,
// pg_ctl on a free port of 127.0.0.1 with its own socket folder, password
// authentication for its superuser. As root (CI) the server runs as the
// postgres user, as initdb refuses root. Stopped when the object goes.
#include <QString>
#include <QTemporaryDir>

class PgServer {
public:
    PgServer();
    ~PgServer();
    // initdb (once) and start; false with the reason.
    bool start(QString &error);
    // A fast shutdown: open connections are ended, as in a server's crash or restart.
    bool stop();
    bool running() const { return m_running; }
    // SIGSTOP (true) or SIGCONT (false) to the server and every process of
    // it: a server that stops answering while the kernel still takes its
    // connections' bytes. Bounds that are the server's own cannot fire then.
    bool pause(bool paused);

    int port() const { return m_port; }
    static constexpr const char *kUser = "qorbin_admin";
    static constexpr const char *kPassword = "s3cret-Pa55 word";
    // A URI of the superuser with (or without) the password in it.
    QString uri(const QString &database, bool withPassword = true) const;
    // Runs SQL as the superuser on database; false with the reason.
    bool exec(const QString &database, const QString &sql, QString &error, QList<QStringList> *rows = nullptr) const;

private:
    bool run(const QStringList &command, QString &output) const; // as the server's user
    QTemporaryDir m_dir;
    int m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
};
