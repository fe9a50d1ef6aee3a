#include "platform/System.h"

#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace platform {

std::uint32_t tickCount()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint32_t>(clock.elapsed());
}

namespace {
std::function<void()> &beepHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void setBeepHandler(std::function<void()> handler) { beepHandler() = std::move(handler); }

void beep()
{
    if (beepHandler()) {
        beepHandler()();
        return;
    }
    // QApplication::beep needs the GUI module; the terminal bell is the
    // portable fallback that also works without a display.
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

void restrictToFirstProcessor()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof(set), &set);
#endif
}

bool isOptionLeader(QChar c)
{
#ifdef Q_OS_WIN
    return c == u'-' || c == u'/';
#else
    return c == u'-';
#endif
}

Qt::CaseSensitivity pathCaseSensitivity()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool hasDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
#ifdef Q_OS_UNIX
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

void quietPlatformNotes()
{
    static const QtMessageHandler previousHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (type <= QtWarningMsg && (message.startsWith(QLatin1String("This plugin does not support")) ||
                                         message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))))
                return;
            previousHandler(type, context, message);
        });
}

} // namespace platform
