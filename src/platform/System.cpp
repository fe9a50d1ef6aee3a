#include "platform/System.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>
#include <unistd.h>
#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

#ifdef Q_OS_LINUX
#include <sched.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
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
    // fallback without a display. Into a pipe or a file it would only be a
    // stray control byte in what a watching program records.
    if (!::isatty(STDERR_FILENO))
        return;
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList args;
#ifdef Q_OS_WIN
    (void)argv;
    int n = 0;
    if (wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            args << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
    if (!args.isEmpty())
        return args;
#endif
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void attachCallerConsole()
{
#ifdef Q_OS_WIN
    // A handle the caller gave (a file, a pipe) stays; only the ones that
    // are not there go to the caller's console.
    auto missing = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    const bool out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
    if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (out)
        (void)!std::freopen("CONOUT$", "w", stdout);
    if (err)
        (void)!std::freopen("CONOUT$", "w", stderr);
#endif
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

#ifdef Q_OS_UNIX
namespace {
// How long a display server may take to accept us: a local one answers at
// once, a remote one over a network within this.
constexpr int kDisplayConnectMs = 1000;

// Connects sock to addr without blocking for longer than kDisplayConnectMs.
bool connectBounded(int sock, const sockaddr *addr, socklen_t length)
{
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    if (::connect(sock, addr, length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p{sock, POLLOUT, 0};
    if (::poll(&p, 1, kDisplayConnectMs) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// path starting with '@': Linux's abstract name space, where X servers
// listen too.
bool localSocketAnswers(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (path.startsWith('@'))
        addr.sun_path[0] = '\0';
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    const bool ok =
        connectBounded(sock, reinterpret_cast<const sockaddr *>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + path.size()));
    ::close(sock);
    return ok;
}

bool tcpAnswers(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo *a = found; a && !ok; a = a->ai_next) {
        const int sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0)
            continue;
        ok = connectBounded(sock, a->ai_addr, a->ai_addrlen);
        ::close(sock);
    }
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is [host]:number[.screen]; no host (or "unix") is the local
// socket of that number, a host its TCP port 6000 + number.
bool xServerAnswers(const QByteArray &display)
{
    if (display.startsWith('/')) // a socket path (XQuartz)
        return localSocketAnswers(display);
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0)
        return false;
    const QByteArray host = display.left(colon);
    bool number = false;
    const int n = display.mid(colon + 1).split('.').first().toInt(&number);
    if (!number || n < 0)
        return false;
    if (host.isEmpty() || host == "unix") {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
        return localSocketAnswers('@' + path) || localSocketAnswers(path);
    }
    return tcpAnswers(host, 6000 + n);
}

bool waylandAnswers(const QByteArray &name)
{
    if (name.startsWith('/'))
        return localSocketAnswers(name);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && localSocketAnswers(runtime + '/' + name);
}
} // namespace
#endif

bool hasDisplay()
{
#ifdef Q_OS_UNIX
    // A display named but not there (DISPLAY=:99 of a closed session) would
    // make Qt abort: that is no display either.
    static const bool answers = [] {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray x = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
        if (platform.startsWith("xcb"))
            return !x.isEmpty() && xServerAnswers(x);
        if (platform.startsWith("wayland"))
            return !wayland.isEmpty() && waylandAnswers(wayland);
        if (!platform.isEmpty())
            return true; // offscreen, minimal, vnc, ...: nothing to reach
        return (!wayland.isEmpty() && waylandAnswers(wayland)) || (!x.isEmpty() && xServerAnswers(x));
    }();
    return answers;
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
