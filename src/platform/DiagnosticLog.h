#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// The diagnostics log a support engineer asks for (--log FILE): one line
// per event with the time since the start, its source and what happened.
// Off unless opened; every call is cheap then. Safe from any thread.
class DiagnosticLog {
public:
    // The first line of every log: marks a file a later --log may replace.
    static constexpr char kHeader[] = "# qorbin-usb diagnostics log";
    // Writes the first line; false (and *why) when the file cannot take it.
    // A later write that fails is said once on standard error and ends the log.
    static bool open(const QString &path, QString *why = nullptr);
    static void close();
    static bool enabled();
    // source: "port", "ymodem", "isp", "job", ...
    static void write(const char *source, const QString &text);
    // Bytes as text: printable ASCII as it is, CR LF as \r\n, others \xNN.
    static void bytes(const char *source, const char *direction, const QByteArray &data);
    static QString printable(const QByteArray &data, int limit = 200);
};

} // namespace platform
