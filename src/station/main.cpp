// qorbin-station: one firmware package to several instruments at once, a
// ledger line for every device run, plug-and-flash with --watch, and a
// read-only status page with --serve.
#include "platform/SignalStop.h"
#include "platform/System.h"
#include "station/LedgerBackend.h"
#include "station/PgLedger.h"
#include "station/Station.h"
#include "station/StationColumns.h"
#include "station/StationOptions.h"
#include "station/StationWindow.h"
#include "station/StatusServer.h"
#include "station/TextView.h"

#include "platform/ProgramFolder.h"

#include <QApplication>
#include <QSettings>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {
bool g_signalled = false; // a signal ends the station, also one with a window

// SIGINT/SIGTERM/SIGHUP (a closed terminal): the first stops every run as
// Stop does, a second ends them at once; once the station has ended (a
// window kept for reading), a signal ends the program.
void watchSignals(Station &station, const bool &ended)
{
    new platform::SignalStop(-1, [&station, &ended](const char *) {
        g_signalled = true;
        if (ended)
            QCoreApplication::quit();
        else if (station.stopping())
            station.forceStop();
        else
            station.requestStop();
    }, &station);
    std::signal(SIGPIPE, SIG_IGN);
}

// The password of a --ledger URI, overwritten where the process list reads
// the command line (as other database clients do); true when there was one.
bool hideLedgerPassword(int argc, char *argv[])
{
    bool hidden = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i - 1], "--ledger") != 0)
            continue;
        char *const scheme = std::strstr(argv[i], "://");
        if (!scheme)
            continue;
        char *const start = scheme + 3;
        char *const end = start + std::strcspn(start, "/?#");
        char *at = nullptr;
        for (char *p = start; p < end; ++p)
            if (*p == '@')
                at = p;
        char *const colon = at ? static_cast<char *>(std::memchr(start, ':', size_t(at - start))) : nullptr;
        if (colon && colon + 1 < at) {
            std::memset(colon + 1, 'x', size_t(at - colon - 1));
            hidden = true;
        }
    }
    return hidden;
}

// Without --ledger: the environment, then the settings file.
void resolveLedger(StationOptions &options)
{
    if (options.ledgerOnCommandLine)
        return;
    const QByteArray fromEnvironment = qgetenv(kLedgerVariable);
    if (!fromEnvironment.isEmpty()) {
        options.ledger = QString::fromLocal8Bit(fromEnvironment);
        return;
    }
    const QSettings ini(platform::programFolder() + QStringLiteral("/Qorbin_USB.ini"), QSettings::IniFormat);
    options.ledger = ini.value(QLatin1String(kLedgerSetting)).toString().trimmed();
}

// A server's or a record's text may hold control characters: escaped.
void say(FILE *to, const QString &text)
{
    std::fprintf(to, "qorbin-station: %s\n", station::DeviceText(text).toLocal8Bit().constData());
}

// --flush: the spool of a database ledger sent; 0 only when it is empty now.
int flushSpool(const StationOptions &options)
{
    if (!LedgerBackend::isDatabaseUri(options.ledger)) {
        say(stderr, options.ledger.isEmpty()
                        ? QStringLiteral("--flush wants the database: --ledger postgresql://..., %1 or [STATION] Ledger= in the settings file")
                              .arg(QLatin1String(kLedgerVariable))
                        : QStringLiteral("--flush sends the spool of a database ledger (postgresql://...); a file ledger has none"));
        return Station::Unusable;
    }
    PgLedger ledger(options.ledger);
    QString error;
    PgLedger::Flushed f;
    const bool ok = ledger.flush(f, error);
    const QString aside = f.setAside > 0 ? QStringLiteral("; %1 record(s) the database refused are set aside in %2 with its reasons")
                                               .arg(QString::number(f.setAside), ledger.refusedPath())
                                         : QString();
    if (!ok) {
        say(stderr, (f.left > 0 ? QStringLiteral("%1; %2 record(s) still wait in the spool %3").arg(error, QString::number(f.left), ledger.spoolPath())
                                : error) +
                        aside);
        return Station::Unusable;
    }
    say(stdout, QStringLiteral("sent %1 record(s) from the spool %2 to %3").arg(QString::number(f.sent), ledger.spoolPath(), ledger.name()) +
                    aside +
                    (f.left == 0 ? QStringLiteral("; the spool is empty")
                                 : QStringLiteral("; %1 record(s) came in meanwhile and wait").arg(f.left)));
    return f.left == 0 ? Station::AllOk : Station::Unusable;
}

// --history: every record of a serial number, newest first.
int printHistory(const StationOptions &options)
{
    const std::unique_ptr<LedgerBackend> ledger = LedgerBackend::make(options.ledger, {});
    QJsonArray records;
    QString error, note;
    const bool ok = ledger->history(options.history, records, error, &note);
    if (!ok) {
        // What could be read (a database's spool) is shown all the same.
        say(stderr, note.isEmpty() ? error : note);
        if (note.isEmpty())
            return Station::Unusable;
    }
    const int status = ok ? Station::AllOk : Station::Unusable;
    if (options.json) {
        std::fputs(QJsonDocument(records).toJson(QJsonDocument::Indented).constData(), stdout);
        return status;
    }
    if (records.isEmpty()) {
        if (ok)
            say(stdout, QStringLiteral("no record of %1 in %2").arg(station::DeviceText(options.history), ledger->name()));
        return status;
    }
    for (const QJsonValue &v : std::as_const(records)) {
        const QJsonObject r = v.toObject();
        const auto text = [&r](const char *key) { return station::DeviceText(r.value(QLatin1String(key)).toVariant().toString()); };
        const QJsonValue code = r.value(QLatin1String("exit_code"));
        QString line = QStringLiteral("%1  %2 %3 %4  %5 (exit code %6)  %7 sha256 %8")
                           .arg(text("started"), text("station"), text("port"), text("model"), text("result"),
                                code.isDouble() ? QString::number(code.toInt()) : QStringLiteral("none"), text("package"),
                                text("sha256").left(12));
        if (r.contains(QLatin1String("reason")))
            line += QStringLiteral(": ") + text("reason");
        std::printf("%s\n", line.toLocal8Bit().constData());
    }
    return status;
}
} // namespace

int main(int argc, char *argv[])
{
    // A file size limit reached on the ledger, the spool or the output is a
    // failed write (EFBIG), said and counted, not the end of the station.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!args.isEmpty() && (args.first() == QLatin1String("-h") || args.first() == QLatin1String("--help") ||
                            args.first() == QLatin1String("-?"))) {
        std::fputs(kStationUsage, stdout);
        return 0;
    }
    StationOptions options;
    QString error;
    if (!ParseStationOptions(args, options, error)) {
        hideLedgerPassword(argc, argv);
        std::fprintf(stderr, "qorbin-station: %s\n\n%s", error.toLocal8Bit().constData(), kStationUsage);
        return Station::Unusable;
    }
    if (hideLedgerPassword(argc, argv))
        std::fprintf(stderr, "qorbin-station: warning: a password on the command line can be read by every user of this PC; "
                             "keep it in ~/.pgpass, PGPASSWORD, %s or [STATION] Ledger= in the settings file\n",
                     kLedgerVariable);
    if (options.flush || !options.history.isEmpty()) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("qorbin-usb"));
        resolveLedger(options);
        return options.flush ? flushSpool(options) : printHistory(options);
    }
    if (options.window && !platform::hasDisplay()) {
        std::fputs("qorbin-station: no display to show the window on (DISPLAY and WAYLAND_DISPLAY name none that answers)\n", stderr);
        return Station::Unusable;
    }
    if (!options.window && !platform::hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes on a missing runtime folder would bury the table.
    platform::quietPlatformNotes();
    QApplication app(argc, argv);
    // The program folder and the data folder are qorbin-usb's.
    QCoreApplication::setApplicationName(QStringLiteral("qorbin-usb"));

    resolveLedger(options);
    Station station(options);
    if (!station.prepare(error)) {
        std::fprintf(stderr, "qorbin-station: %s\n", WithoutPassword(error).toLocal8Bit().constData());
        return Station::Unusable;
    }
    // Its port is checked with the rest, before any device is touched.
    std::unique_ptr<StatusServer> server;
    if (options.serve) {
        server = std::make_unique<StatusServer>(station);
        if (!server->listen(QHostAddress(options.serveAddress), quint16(options.servePort), error)) {
            std::fprintf(stderr, "qorbin-station: %s\n", error.toLocal8Bit().constData());
            return Station::Unusable;
        }
        std::fprintf(stderr, "qorbin-station: status page: %s\n", server->url().toLocal8Bit().constData());
    }
    // The --json summary owns standard output; the table goes to standard error then.
    FILE *const textOut = options.json ? stderr : stdout;
    TextView text(station, textOut, isatty(fileno(textOut)) == 1);
    std::unique_ptr<StationWindow> window;
    if (options.window) {
        window = std::make_unique<StationWindow>(station);
        window->show();
    }
    int status = 0;
    bool ended = false;
    QObject::connect(&station, &Station::ended, &app, [&](int s) {
        status = s;
        ended = true;
        text.finalTable();
        if (options.json) {
            std::fputs(QJsonDocument(station.summary()).toJson(QJsonDocument::Indented).constData(), stdout);
            std::fflush(stdout);
        }
        if (window)
            window->showEnded(s);
        // The window stays until it is closed, so that the results can be
        // read; on a platform nobody sees (offscreen) nobody could close it.
        const QString platform = QGuiApplication::platformName();
        // The status page keeps the final table (and a failure) for whoever
        // looks later, until a signal ends the station.
        if (server && !g_signalled) {
            std::fprintf(stderr, "qorbin-station: the uploads have ended (exit status %d); the status page stays at %s until "
                                 "SIGINT (Ctrl+C) or SIGTERM\n",
                         s, server->url().toLocal8Bit().constData());
            std::fflush(stderr);
            return;
        }
        if (!window || window->quitWhenEnded() || g_signalled || platform == QLatin1String("offscreen") ||
            platform == QLatin1String("minimal"))
            app.quit();
    });
    if (window)
        QObject::connect(window.get(), &StationWindow::closed, &app, &QCoreApplication::quit);
    watchSignals(station, ended);
    QMetaObject::invokeMethod(&station, &Station::begin, Qt::QueuedConnection);
    app.exec();
    return status;
}
