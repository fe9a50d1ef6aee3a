#include "station/StationOptions.h"

const char kStationUsage[] =
    "usage: qorbin-station [options] PACKAGE\n"
    "Uploads one firmware package to several instruments at once.\n"
    "\n"
    "  --ports LIST     the ports, comma separated: COMn names or device paths\n"
    "                   (default: every port that answers as a known model)\n"
    "  --watch          keep running; upload every instrument that appears, once\n"
    "                   per appearance; SIGINT or SIGTERM ends the station\n"
    "  --ledger FILE    the record of every device run (JSON lines; default\n"
    "                   ledger.jsonl in the user's data folder)\n"
    "  --log-dir DIR    keep a diagnostics log of every device run in DIR\n"
    "  --json           the final summary as one JSON document on standard output\n"
    "  --window         show a window with one row per device\n"
    "  --deadline S     stop a run that is still going after S seconds (1800)\n"
    "  --silence S      stop a run that reports nothing for S seconds (300)\n"
    "  -dev<n>, -b<baud> passed on to every run, as qorbin-usb takes them\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 every device's run ended 0; 1 a run did not; 2 the command\n"
    "line or the package cannot be used (no device touched); 3 no device found.\n";

namespace {
bool positiveNumber(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v <= 0)
        return false;
    value = v;
    return true;
}
} // namespace

bool ParseStationOptions(const QStringList &args, StationOptions &o, QString &error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto value = [&](QString &into) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 wants a value").arg(a);
                return false;
            }
            into = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--ports")) {
            if (!value(v))
                return false;
            for (const QString &p : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
                o.ports << p.trimmed();
            if (o.ports.isEmpty()) {
                error = QStringLiteral("--ports names no port");
                return false;
            }
        } else if (a == QLatin1String("--watch")) {
            o.watch = true;
        } else if (a == QLatin1String("--ledger")) {
            if (!value(o.ledger))
                return false;
        } else if (a == QLatin1String("--log-dir")) {
            if (!value(o.logDir))
                return false;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--window")) {
            o.window = true;
        } else if (a == QLatin1String("--deadline") || a == QLatin1String("--silence") ||
                   a == QLatin1String("--poll-ms")) {
            if (!value(v))
                return false;
            int &target = a == QLatin1String("--deadline") ? o.deadlineSeconds
                          : a == QLatin1String("--silence") ? o.silenceSeconds
                                                            : o.pollMs;
            if (!positiveNumber(v, target)) {
                error = QStringLiteral("%1 wants a positive number, not '%2'").arg(a, v);
                return false;
            }
        } else if (a.startsWith(QLatin1String("-dev"), Qt::CaseInsensitive)) {
            o.device = a;
        } else if (a.startsWith(QLatin1String("-b"), Qt::CaseInsensitive) && a.size() > 2 && a[2].isDigit()) {
            o.baud = a;
        } else if (a.startsWith(QLatin1Char('-'))) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o.package.isEmpty()) {
            o.package = a;
        } else {
            error = QStringLiteral("one package only: '%1' and '%2'").arg(o.package, a);
            return false;
        }
    }
    if (o.package.isEmpty()) {
        error = QStringLiteral("no package given");
        return false;
    }
    return true;
}
