/*
 * Turns the station's argument list into a StationOptions and holds the usage text that describes
 * it. ParseStationOptions walks the arguments once, filling fields as it goes, and checks
 * combinations only after the loop, so the order of options does not matter. The first bad
 * argument ends the parse with a reason in error, and the options may then be partly filled.
 * Messages that quote an argument which could be a database URI pass it through WithoutPassword
 * first.
 */
#include "station/StationOptions.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

const char kStationUsage[] =
    "usage: qorbin-station [options] PACKAGE\n"
    "       qorbin-station [--ledger postgresql://...] --flush\n"
    "       qorbin-station [--ledger LEDGER] --history SERIAL [--json]\n"
    "Uploads one firmware package to several instruments at once.\n"
    "\n"
    "  --ports LIST     the ports, comma separated: COMn names or device paths\n"
    "                   (default: every port that answers as a known model)\n"
    "  --watch          keep running; upload every instrument that appears, once\n"
    "                   per appearance; SIGINT or SIGTERM ends the station\n"
    "  --ledger LEDGER  the record of every device run: a file (JSON lines; default\n"
    "                   ledger.jsonl in the user's data folder) or a database shared\n"
    "                   by a line, postgresql://[user[:password]@]host[:port]/database\n"
    "                   (password also from PGPASSWORD or ~/.pgpass); a record the\n"
    "                   database cannot take waits in a local spool. Without\n"
    "                   --ledger: $QORBIN_LEDGER, else [STATION] Ledger= in the\n"
    "                   settings file, which keep a password out of the process list\n"
    "  --flush          send the spool of the --ledger database and end (0: the\n"
    "                   spool is empty now)\n"
    "  --history SERIAL every record of that serial number, newest first, and end\n"
    "                   (with --json: a JSON array)\n"
    "  --log-dir DIR    keep a diagnostics log of every device run in DIR\n"
    "  --backup DIR     passed on to every run: read each board's flash out to DIR\n"
    "                   (Intel HEX) before it is erased; the ledger records each\n"
    "                   backup's file and SHA-256, or why there is none\n"
    "  --json           the final summary as one JSON document on standard output\n"
    "  --window         show a window with one row per device\n"
    "  --serve [ADDRESS:]PORT  a read-only status page (HTTP) that updates\n"
    "                   itself: / the table, /status.json, /history?serial=S (a\n"
    "                   page; /history.json?serial=S the records as JSON); on\n"
    "                   127.0.0.1 unless an address is given (0.0.0.0: every\n"
    "                   network); port 0: a free one, said on standard error. The\n"
    "                   page stays with the final table after the uploads, until\n"
    "                   SIGINT or SIGTERM ends the station (with their status)\n"
    "  --deadline S     stop a run that is still going after S seconds (1800)\n"
    "  --silence S      stop a run that reports nothing for S seconds (300)\n"
    "  --force          passed on to every run: upload a package that does not fit\n"
    "                   the device, or older firmware\n"
    "  --verify-versions passed on to every run: a device whose versions after the\n"
    "                   upload are not the package's fails (exit code -8)\n"
    "  -dev<n>, -b<baud> passed on to every run, as qorbin-usb takes them\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: 0 every device's run ended 0; 1 a run did not; 2 the command\n"
    "line, the package, a port, the ledger (or its spool) or the status page's\n"
    "address cannot be used (no device touched); 3 no device found; 4 a run's\n"
    "record could not be written to the ledger nor its spool (it went to standard\n"
    "error instead). A record waiting in the spool is not lost. --flush: 0 the\n"
    "spool is empty now, 2 not.\n";

QString WithoutPassword(const QString &text)
{
    // scheme://user:password@ -> scheme://user@, also in a text that is no
    // whole URI; a password may hold anything but '@' and '/'.
    static const QRegularExpression userinfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/@:\\s]*):[^@/\\s]*@"));
    QString out = text;
    return out.replace(userinfo, QStringLiteral("\\1@"));
}

namespace {
// Reads a whole number within low to high, both included. On failure value is left untouched, so
// an option keeps its default.
bool numberIn(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    // Parsed in 64 bits so that a number too large for int is still compared with the bounds; one
    // too large even for 64 bits clears ok. The narrowing below loses nothing, because low and
    // high are ints themselves.
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    value = int(v);
    return true;
}

bool allDigits(const QString &text)
{
    // The empty test is needed because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// PORT, :PORT, ADDRESS:PORT or [IPV6]:PORT; the loopback address when
// none is named, so that the page is seen from another PC only on purpose.
bool parseServe(const QString &text, StationOptions &o, QString &error)
{
    // The last colon splits off the port, since an IPv6 address has colons of its own: [::1]:8080
    // gives [::1] and 8080. With no colon the whole text is the port, and :8080 leaves the address
    // empty.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString address = colon < 0 ? QString() : text.left(colon);
    const QString port = colon < 0 ? text : text.mid(colon + 1);
    // Brackets come off before the address is parsed. A colon left in an address without them
    // means the split above may have cut an IPv6 address in two, so it is refused rather than
    // guessed at.
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    else if (address.contains(QLatin1Char(':'))) {
        error = QStringLiteral("--serve: an IPv6 address goes in brackets ([::1]:8080), not '%1'").arg(text);
        return false;
    }
    // The name localhost is replaced here because QHostAddress below parses numeric addresses only
    // and looks up no names.
    if (address.isEmpty() || address == QLatin1String("localhost"))
        address = QStringLiteral("127.0.0.1");
    // The digit test comes first because toLongLong would also take a sign or surrounding spaces,
    // as in +80.
    if (!allDigits(port) || !numberIn(port, 0, 65535, o.servePort)) {
        error = QStringLiteral("--serve wants [ADDRESS:]PORT with a port 0 to 65535, not '%1'").arg(text);
        return false;
    }
    if (QHostAddress(address).isNull()) {
        error = QStringLiteral("--serve: '%1' is no IP address").arg(address);
        return false;
    }
    // Set only after port and address have both passed, so serve is never true with an address
    // that did not parse.
    o.serve = true;
    o.serveAddress = address;
    return true;
}
} // namespace

// Repeating an option overwrites its earlier value, except --ports, whose lists add up.
bool ParseStationOptions(const QStringList &args, StationOptions &o, QString &error)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Fetches the argument after the current option. It moves i forward, so the loop does not
        // read the value again as an option or a package, and it takes that argument as it stands,
        // even one that begins with a dash. The reference a still names the option afterwards.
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
            // Empty pieces are dropped and spaces trimmed: "COM3,, COM4" gives COM3 and COM4, and
            // "," alone gives none and is refused. Duplicates are kept here.
            for (const QString &p : v.split(QLatin1Char(',')))
                if (!p.trimmed().isEmpty())
                    o.ports << p.trimmed();
            if (o.ports.isEmpty()) {
                error = QStringLiteral("--ports names no port: give COMn names or device paths, comma separated");
                return false;
            }
        } else if (a == QLatin1String("--watch")) {
            o.watch = true;
        } else if (a == QLatin1String("--ledger")) {
            if (!value(o.ledger))
                return false;
            // Recorded apart from the text, so that a ledger given here can be told from one that
            // was not given at all.
            o.ledgerOnCommandLine = true;
        } else if (a == QLatin1String("--flush")) {
            o.flush = true;
        } else if (a == QLatin1String("--history")) {
            if (!value(o.history))
                return false;
            // An empty serial must be refused, because an empty history field is how the rest of
            // the program reads that --history was not asked for.
            if (o.history.isEmpty()) {
                error = QStringLiteral("--history wants a serial number");
                return false;
            }
        } else if (a == QLatin1String("--log-dir")) {
            if (!value(o.logDir))
                return false;
        } else if (a == QLatin1String("--backup")) {
            if (!value(o.backupDir))
                return false;
            // An empty folder stands for no backups, so accepting one would silently turn the
            // option off.
            if (o.backupDir.isEmpty()) {
                error = QStringLiteral("--backup wants the folder to read the boards' flash out to");
                return false;
            }
        } else if (a == QLatin1String("--serve")) {
            if (!value(v) || !parseServe(v, o, error))
                return false;
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--window")) {
            o.window = true;
        } else if (a == QLatin1String("--deadline") || a == QLatin1String("--silence") ||
                   a == QLatin1String("--poll-ms")) {
            if (!value(v))
                return false;
            const bool poll = a == QLatin1String("--poll-ms");
            // The three numeric options share one check; target is the field the accepted number
            // goes to. --poll-ms is held to 100 to 60000, the other two to 1 to 604800, so
            // --silence 0 is refused.
            int &target = a == QLatin1String("--deadline") ? o.deadlineSeconds
                          : a == QLatin1String("--silence") ? o.silenceSeconds
                                                            : o.pollMs;
            if (!numberIn(v, poll ? kMinPollMs : 1, poll ? kMaxPollMs : kMaxBoundSeconds, target)) {
                // The typed text is filled in last, so a %1 inside it is not taken for a
                // placeholder.
                error = poll ? QStringLiteral("%1 wants %2 to %3 milliseconds, not '%4'").arg(a).arg(kMinPollMs).arg(kMaxPollMs).arg(v)
                             : QStringLiteral("%1 wants 1 to %2 seconds (a week), not '%3'").arg(a).arg(kMaxBoundSeconds).arg(v);
                return false;
            }
        } else if (a == QLatin1String("--force")) {
            o.force = true;
        } else if (a == QLatin1String("--verify-versions")) {
            o.verifyVersions = true;
        } else if (a.startsWith(QLatin1String("-dev"), Qt::CaseInsensitive)) {
            // Checked here, as each run would take it, before any device.
            if (a.size() < 5 || !a[4].isDigit()) {
                // The length is tested before a[4], which would lie past the end of a bare -dev.
                error = QStringLiteral("%1: -dev wants a model number 0 to 4 (-dev2)").arg(a);
                return false;
            }
            o.device = a;
        } else if (a.startsWith(QLatin1String("-b"), Qt::CaseInsensitive) && a.size() > 2 && a[2].isDigit()) {
            // The branch needs a digit straight after -b, so -b96x gets this message while -bfast
            // falls through to the unknown options.
            if (!allDigits(a.mid(2))) {
                error = QStringLiteral("%1: -b wants a baud rate in digits (-b115200)").arg(a);
                return false;
            }
            o.baud = a;
        } else if (a.startsWith(QLatin1Char('-'))) {
            error = QStringLiteral("unknown option %1").arg(WithoutPassword(a));
            return false;
        } else if (o.package.isEmpty()) {
            o.package = a;
        } else {
            // Both texts go to a single arg call, which fills the placeholders together, so a %2
            // within the first name is left alone.
            error = QStringLiteral("one package only: '%1' and '%2'").arg(WithoutPassword(o.package), WithoutPassword(a));
            return false;
        }
    }
    // These two modes return before the package test at the end, which would otherwise refuse
    // them.
    if (o.flush || !o.history.isEmpty()) {
        // The ledger's own commands: no device, no package.
        if (o.flush && !o.history.isEmpty()) {
            error = QStringLiteral("--flush or --history, not both");
            return false;
        }
        if (!o.package.isEmpty()) {
            // A database named without --ledger: said so, its password never shown.
            error = QStringLiteral("%1 takes no package: '%2'%3")
                        .arg(QLatin1String(o.flush ? "--flush" : "--history"), WithoutPassword(o.package),
                             o.package.contains(QLatin1String("://")) ? QStringLiteral(" (a database goes after --ledger)")
                                                                       : QString());
            return false;
        }
        return true;
    }
    // Reached only when runs are wanted, and they cannot start without a package.
    if (o.package.isEmpty()) {
        error = QStringLiteral("no package given");
        return false;
    }
    return true;
}
