// Program entry: the help text, the modes without a window, or the main
// window.
//
// Options of the program itself (not of the tool's command line) begin with
// "--" and are taken out before the window sees the arguments:
//   --show-for=MS   close the window by itself after MS milliseconds and
//                   print its caption, version and port list first (demo).
//   --quiet         an automatic run prints no progress on standard error.
//   --json          results as one JSON object on standard output (automatic
//                   run, --identify, --list-package).
//   --log FILE      the diagnostics log: port lines, programmer commands,
//                   transfer blocks, with times.
//   --progress-fd N an automatic run's progress as JSON lines on the open
//                   file descriptor N (run/ProgressPipe.h).
//   --force         upload a package that does not fit the device, or an
//                   older firmware, on purpose (run/PackageFitCheck.h).
//   --verify-versions  fail when the versions the device reports after the
//                   upload are not those the package's members carry.
#include "window/Application.h"
#include "run/HeadlessRun.h"
#include "settings/CommandLine.h"
#include "window/DesktopLaunch.h"
#include "run/Listings.h"
#include "run/ProgressPipe.h"
#include "settings/LogPath.h"
#include "settings/Settings.h"
#include "settings/Session.h"
#include "window/WidgetPrompt.h"
#include "window/f_qorbin.h"
#include "window/f_qorbin_packages.h"
#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "platform/UserPrompt.h"
#include "protocol/IdentifyCommand.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <QFileInfo>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Options of the program itself, taken out before the tool's command line.
struct ProgramOptions {
    run::RunOptions run; // --quiet, --json, --progress-fd, --force
    bool log = false;    // --log given
    QString logFile;     // --log FILE: the diagnostics log
};

// Opens the diagnostics log when asked for; false (said on standard error)
// when the file may not or cannot take it. Runs after the application
// object exists: which file is the settings file depends on it.
bool openLog(const ProgramOptions &options, const QStringList &args)
{
    if (!options.log)
        return true;
    QString why = LogPathRefusal(options.logFile, args);
    if (why.isEmpty() && platform::DiagnosticLog::open(options.logFile, &why))
        return true;
    std::fprintf(stderr, "qorbin-usb: cannot write the log %s: %s\n", options.logFile.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
    return false;
}

// Prints what the window shows: the demo's evidence that it came up.
void printWindowReport(const TForm_Qorbin_USB &w)
{
    QStringList ports;
    for (int i = 0; i < w.ComboBox_ComTest->count(); ++i)
        ports << w.ComboBox_ComTest->itemText(i);
    QString report = QStringLiteral("caption: %1\nversion: %2\nports: %3\nselected: %4\n")
                         .arg(w.windowTitle(), w.StatusBar1->PanelText(0), ports.join(QStringLiteral(", ")),
                              w.ComboBox_ComTest->currentText());
    if (const QString message = w.StatusBar1->PanelText(1); !message.isEmpty())
        report += QStringLiteral("message: %1\n").arg(message);
    std::fputs(report.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
} // namespace

// An automatic run without a display: the session without a window, on a
// core application, so that no GUI platform is loaded at all.
static int HeadlessAutomaticRun(int &argc, char **argv, const StartOptions &start, const ProgramOptions &options)
{
    QCoreApplication app(argc, argv);
    if (!openLog(options, start.args))
        return 2;
    run::StderrPrompt prompt;
    platform::setUserPrompt(&prompt);
    Session session;
    session.setStartOptions(start);
    int code = 0;
    {
        run::HeadlessRun headless(session, options.run);
        prompt.sink = [&headless](const QString &text) { headless.automatic().say(text); };
        QObject::connect(&headless, &run::HeadlessRun::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        QTimer::singleShot(0, &headless, [&headless] { headless.start(); });
        app.exec();
        headless.automatic().finish();
        code = headless.automatic().exitCode();
        prompt.sink = nullptr;
    }
    platform::setUserPrompt(nullptr);
    return code;
}

int main(int argc, char *argv[])
{
    platform::attachCallerConsole();
    // Wide on Windows: a path outside the ANSI code page arrives whole.
    const QStringList given = platform::commandLineArguments(argc, argv);
    argc = int(qMin<qsizetype>(argc, given.size()));
    QStringList args;
    int showForMs = -1;
    ProgramOptions options;
    for (int i = 1; i < argc; ++i) {
        const QString a = given[i];
        if (a == QLatin1String("--progress"))
            continue; // an automatic run reports its progress anyway
        if (a.startsWith(QLatin1String("--show-for="))) {
            showForMs = a.mid(11).toInt();
            continue;
        }
        if (a == QLatin1String("--quiet")) {
            options.run.quiet = true;
            continue;
        }
        if (a == QLatin1String("--backup") || a.startsWith(QLatin1String("--backup="))) {
            options.run.backupFolder = a == QLatin1String("--backup") ? (i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString())
                                                                    : a.mid(9);
            if (options.run.backupFolder.isEmpty()) {
                std::fputs("qorbin-usb: --backup wants the folder to read the boards' flash out to\n", stderr);
                return 2;
            }
            continue;
        }
        if (a == QLatin1String("--force")) {
            options.run.force = true;
            continue;
        }
        if (a == QLatin1String("--verify-versions")) {
            options.run.verifyVersions = true;
            continue;
        }
        if (a == QLatin1String("--json")) {
            options.run.json = true;
            continue;
        }
        if (a == QLatin1String("--log") || a.startsWith(QLatin1String("--log="))) {
            if (a == QLatin1String("--log") && i + 1 >= argc) {
                std::fputs("qorbin-usb: --log wants a file name\n", stderr);
                return 2;
            }
            options.log = true;
            options.logFile = a == QLatin1String("--log") ? given[++i] : a.mid(6);
            options.run.logFolder = QFileInfo(options.logFile).absolutePath();
            continue;
        }
        if (a == QLatin1String("--progress-fd")) {
            bool number = false;
            options.run.progressFd = i + 1 < argc ? given[++i].toInt(&number) : -1;
            if (!number || options.run.progressFd < 0) {
                std::fputs("qorbin-usb: --progress-fd wants the number of an open file descriptor\n", stderr);
                return 2;
            }
            const QString refusal = ProgressFdRefusal(
                options.run.progressFd, given.mid(1).contains(QStringLiteral("--json")));
            if (!refusal.isEmpty()) {
                std::fprintf(stderr, "qorbin-usb: --progress-fd: %s\n", refusal.toLocal8Bit().constData());
                return 2;
            }
            continue;
        }
        args << a;
    }

    // Help and version: on standard output, no window.
    if (IsHelpRequest(args)) {
        QCoreApplication app(argc, argv);
        if (!openLog(options, args))
            return 2;
        ShowUsage();
        return 0;
    }
    if (IsVersionRequest(args)) {
        QCoreApplication app(argc, argv);
        if (!openLog(options, args))
            return 2;
        std::fputs(VersionLine().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Modes without a window (--identify, --list-package) are dispatched
    //    here, each with a QCoreApplication only.
    if (!args.isEmpty() && args.first().compare(QLatin1String("--list-package"), Qt::CaseInsensitive) == 0) {
        QCoreApplication app(argc, argv);
        if (!openLog(options, args))
            return 2;
        return ListPackageMain(args.mid(1), options.run.json);
    }
    if (IsListPortsRequest(args)) {
        QCoreApplication app(argc, argv);
        if (!openLog(options, args))
            return 2;
        return ListPortsMain(options.run.json);
    }
    if (protocol::isIdentifyRequest(args)) {
        QCoreApplication app(argc, argv);
        if (!openLog(options, args))
            return 2;
        return IdentifyMode(args, options.run.json);
    }

    // An empty -fw (an unset variable in a script) is no automatic run, and
    // the window it would open instead waits for somebody who is not there.
    for (int i = 1; i <= kMaxExaminedArguments && i <= args.size(); ++i) {
        if (args[i - 1].compare(QLatin1String("-fw"), Qt::CaseInsensitive) == 0) {
            std::fputs("qorbin-usb: -fw names no file (write the path right after it: -fw/srv/fw/pkg.zip)\n", stderr);
            return 1;
        }
    }

    // The main window. Without a display an automatic run goes on
    //    offscreen (it needs nobody); an interactive window nobody could see
    //    would never end, so that start is refused.
    const StartOptions start = ReadStartOptions(args);
    if (!platform::hasDisplay()) {
        if (!start.automatic() && showForMs < 0) {
            std::fputs("qorbin-usb: no display to show the window on (DISPLAY and WAYLAND_DISPLAY name none that answers).\n"
                       "Without a display use -fw<path> (automatic mode), --identify, --list-package or -h.\n",
                       stderr);
            return 1;
        }
        if (start.automatic() && showForMs < 0)
            return HeadlessAutomaticRun(argc, argv, start, options);
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The offscreen platform's notes on what it cannot do would bury an
    // automatic run's report on standard error.
    platform::quietPlatformNotes();
    TApplication app(argc, argv);
    if (!openLog(options, args))
        return 2;
    ApplyDesktopIdentity();
    WidgetPrompt prompt;
    // A window that closes by itself, or an automatic run on a platform
    // nobody sees, has nobody to answer its boxes.
    const QString platformName = QGuiApplication::platformName();
    const bool nobodySees = platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
    prompt.setAnswerClosed(showForMs >= 0 || (start.automatic() && nobodySees));
    platform::setUserPrompt(&prompt);

    Session session;
    session.setStartOptions(start);
    int code = 0;
    try {
        TForm_Qorbin_USB window(session, options.run);
        prompt.setMainWindow(&window);
        InstallPackageFitCheck(window, session, options.run.force);
        QObject::connect(&window, &TForm_Qorbin_USB::ApplicationTerminated, &app, &QCoreApplication::quit);
        if (showForMs >= 0) {
            QTimer::singleShot(showForMs, &window, [&window] {
                printWindowReport(window);
                window.close();
            });
        }
        window.show();
        OpenFileArgument(window, args);
        app.exec();
        if (run::AutomaticRun *automatic = window.automaticRun()) {
            automatic->finish();
            code = automatic->exitCode();
        }
        prompt.setMainWindow(nullptr);
    } catch (const std::exception &e) {
        platform::showError(QString::fromUtf8(e.what()));
        code = start.automatic() ? EXIT_FAILURE : 0; // an automatic run that broke off did not succeed
    }
    platform::setUserPrompt(nullptr);
    return code;
}
