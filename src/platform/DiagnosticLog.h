#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// The diagnostics log a support engineer asks for (--log FILE): one line
// per event with the time since the start, its source and what happened.
// Off unless opened; every call is cheap then. Safe from any thread.
class DiagnosticLog {
public:
    static bool open(const QString &path); // false when the file cannot be written
    static void close();
    static bool enabled();
    // source: "port", "ymodem", "isp", "job", ...
    static void write(const char *source, const QString &text);
    // Bytes as text: printable ASCII as it is, CR LF as \r\n, others \xNN.
    static void bytes(const char *source, const char *direction, const QByteArray &data);
    static QString printable(const QByteArray &data, int limit = 200);
};

} // namespace platform
