/*
 * Appends timed lines to one log file shared by the whole process. Opening installs the file and
 * starts the clock; closing, or a write that fails, drops the file again. A mutex guards the file
 * and the clock, while an atomic flag lets callers return before any locking or formatting when
 * the log is off.
 */
#include "platform/DiagnosticLog.h"

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct LogState {
    std::mutex mutex;
    std::unique_ptr<QFile> file;
    QElapsedTimer clock;
};

LogState &state()
{
    // Built on first use, which C++ makes thread-safe.
    static LogState s;
    return s;
}

std::atomic<bool> g_enabled{false};

} // namespace

bool DiagnosticLog::open(const QString &path, QString *why)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Kept local until the header is written, so a failed open leaves the log already in use
    // installed.
    auto file = std::make_unique<QFile>(path);
    // Unbuffered, so that each line is handed to the system at once and a failure shows in the
    // write that caused it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered)) {
        if (why)
            *why = file->errorString();
        return false;
    }
    // A file that takes no line (/dev/full, /proc/version) is found out here.
    const QByteArray header = QByteArray(kHeader) + '\n';
    if (file->write(header) != header.size()) {
        if (why)
            *why = file->errorString();
        return false;
    }
    s.file = std::move(file);
    s.clock.start();
    // Set last, when the file and the clock are ready.
    g_enabled = true;
    return true;
}

void DiagnosticLog::close()
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    g_enabled = false;
    s.file.reset();
}

bool DiagnosticLog::enabled() { return g_enabled; }

void DiagnosticLog::write(const char *source, const QString &text)
{
    if (!g_enabled)
        return;
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Another thread may have closed the log between the flag test and the lock.
    if (!s.file)
        return;
    const qint64 ms = s.clock.elapsed();
    // 12061 ms from "port" starts the line with "    12.061 port   ". The text is filled in last,
    // so a "%1" inside it is not taken for a placeholder.
    const QByteArray line = QStringLiteral("%1.%2 %3 %4\n")
                                .arg(ms / 1000, 6)
                                .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                                .arg(QLatin1String(source), -6)
                                .arg(text)
                                .toUtf8();
    if (s.file->write(line) != line.size()) {
        // Said once; the run goes on without its log.
        std::fprintf(stderr, "qorbin-usb: the log %s cannot be written (%s); it ends here\n",
                     qPrintable(s.file->fileName()), qPrintable(s.file->errorString()));
        // The mutex is still held and is not recursive, so the log is ended here directly; calling
        // close() would deadlock.
        std::fflush(stderr);
        g_enabled = false;
        s.file.reset();
    }
}

QString DiagnosticLog::printable(const QByteArray &data, int limit)
{
    QString out;
    // The limit counts input bytes, not the longer escaped text: 300 bytes give the first 200 and
    // "... (300 bytes)".
    const int n = qMin<int>(int(data.size()), limit);
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    if (data.size() > n)
        out += QStringLiteral("... (%1 bytes)").arg(data.size());
    return out;
}

void DiagnosticLog::bytes(const char *source, const char *direction, const QByteArray &data)
{
    // Tested here as well, to spare the formatting in printable() when the log is off.
    if (!g_enabled)
        return;
    write(source, QStringLiteral("%1 %2").arg(QLatin1String(direction), printable(data)));
}

} // namespace platform
