/*
 * Turns the argument list into a StartOptions record and applies it to the session and the window
 * in two steps. ReadStartOptions does all the parsing and stores a bad number's text instead of
 * throwing; the two Apply functions write the values read before it and then throw
 * ConversionError. Step A has to run before step B, because step B picks its per-port table
 * entries by the port number step A may have set. The help, version and usage functions stand
 * apart and need no session.
 */
#include "settings/CommandLine.h"
#include "upload/Outcome.h"
#include "settings/ExeVersion.h"
#include "settings/IntText.h"
#include "settings/Session.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {
// True when arg is the option `name` (without its leader) followed by its
// value: "-com7" matches "com". Only the platform's leaders count, so a
// POSIX path such as /srv/fw.zip is never an option.
bool isOption(const QString &arg, const char *name)
{
    const QLatin1String n(name);
    // A prefix test: the value may be empty, and a short name also catches longer options
    // ("-pipeline" matches "p"). Names are lower case, so arg has to come from NormalisedArgument.
    // Double-dash options never match, as their second character is another dash.
    return arg.size() >= 1 + n.size() && platform::isOptionLeader(arg[0]) && arg.mid(1, n.size()) == n;
}

QString originalArgument(const QStringList &args, int i)
{
    // Argument 1 is args[0]. Out-of-range positions give an empty string, so callers can loop to
    // kMaxExaminedArguments without checking how many arguments there are.
    return i >= 1 && i <= kMaxExaminedArguments && i <= args.size() ? args[i - 1] : QString();
}

int clampPort(int n) { return n >= 1 && n <= kMaxPortIndex ? n : 0; }

int baudFromOption(int v)
{
    // 57600 is missing from the list because the default branch already returns it, as it does for
    // unknown rates: 14400 becomes 57600.
    switch (v) {
    case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400: case 115200:
        return v;
    default:
        return 57600;
    }
}
} // namespace

// A new row needs kProgramOptionCount raised with it. One row too many does not compile, while a
// count that is too high compiles and leaves null entries that UsageText still walks over.
const UsageOption kProgramOptions[kProgramOptionCount] = {
    {"-h, --help", "this text (as the first argument), exit status 0"},
    {"--version", "the product name and version (as the first argument)"},
    {"--identify [-comN]", "check the device on COMN without a window: IDN, FW, SN, Model"},
    {"--list-package PATH [-comN]", "the rows PATH would give, tab separated, without a window"},
    {"--list-ports", "which device each COMn is: port, device, USB ID, description"},
    {"--json", "results as one JSON object on standard output (-fw, --identify,"},
    {"", "--list-package, --list-ports)"},
    {"--quiet", "an automatic run prints no progress and no summary (failures still)"},
    {"--log FILE", "a diagnostics log: port lines, programmer commands, transfer blocks"},
    {"--progress-fd N", "an automatic run's progress as JSON lines on file descriptor N"},
    {"--force", "upload a package that does not fit the device, or older firmware"},
    {"--backup DIR", "read each board's flash out to DIR (Intel HEX) before it is erased"},
    {"", "(the setting [UPLOAD] BackupBeforeFlash=1: the folder backups beside the log)"},
    {"--verify-versions", "exit 248 when the device's versions after the upload are not the package's"},
    {"--show-for=MS", "close the window after MS milliseconds, printing what it showed"},
};

QString NormalisedArgument(const QStringList &args, int i)
{
    return originalArgument(args, i).toLower();
}

bool IsHelpRequest(const QStringList &args)
{
    if (NormalisedArgument(args, 1) == QLatin1String("--help"))
        return true;
    // Two characters decide, so "-help" and "-H" count as well. "--help" needs its own test above
    // because its first two characters are only "--".
    const QString head = NormalisedArgument(args, 1).left(2);
    if (head == QLatin1String("-h") || head == QLatin1String("-?") || head == QLatin1String("/?"))
        return true;
    // Where "/" does not lead options, "/h" may be the start of a path such as /home/fw.zip.
    return head == QLatin1String("/h") && platform::isOptionLeader(u'/');
}

QString UsageText(const QString &programName)
{
    const CExeVersion version;
    QString t;
    auto line = [&t](const QString &s) { t += s + QLatin1Char('\n'); };
    line(QStringLiteral("\n\n") + version.ProductName() + QLatin1Char(' ') + version.Major() + QLatin1Char('.')
         + version.Minor());
    line(version.LegalCopyright());
    line(QStringLiteral("Usage: ") + programName + QStringLiteral(" [<options>...]"));
    line(QStringLiteral("<Options>"));
    line(QStringLiteral("  -dev (DEVICE_TYPE)            0..4   0-FSU,1-LS2x30,2-LS2x20,3-GS,4-Vorsil"));
    line(QStringLiteral("  -com (COM_PORT_NUMB)        0..256   (0 or above 256: no port)"));
    line(QStringLiteral("  -b   (BAUD_RATE)       300..115200   300,600,1200,2400,4800,9600,19200,38400,57600,115200"));
    line(QStringLiteral("  -dat (DATA_BITS)              4..8"));
    line(QStringLiteral("  -p   (PARITY)                 0..4   0-None,1-Odd,2-Even,3-Mark,4-Space"));
    line(QStringLiteral("  -s   (STOP_BITS)              0..2   0-1,1-1.5,2-2"));
    line(QStringLiteral("  -max (MAX_COM_PORT)         0..255   (0-no_scan, 32-default)"));
    line(QStringLiteral("  -pipeline                            the programmer sends a block's lines without waiting"));
    line(QStringLiteral("                                       for each echo (setting [ISP] Pipeline=1)"));
    line(QStringLiteral("  -fw  (FIRMWARE)             \"path\"   (use double quotes if spaces are present)\n"));
    line(QStringLiteral("All options are case-insensitive."));
    line(QString());
    line(QStringLiteral("Program options (each a separate argument):"));
    // The width -30 pads names on the right, so the meanings line up and a row without a name
    // continues in the meaning column. A longer name is not cut; it would push its meaning to the
    // right.
    for (const UsageOption &o : kProgramOptions)
        line(QStringLiteral("  %1%2").arg(QLatin1String(o.name), -30).arg(QLatin1String(o.meaning)));
    line(QString());
    // Nothing waits for a key after the text: no "Press enter" line.
    t += upload::ExitCodeUsage();
    return t;
}

bool IsVersionRequest(const QStringList &args)
{
    return NormalisedArgument(args, 1) == QLatin1String("--version");
}

QString VersionLine()
{
    const CExeVersion version;
    return version.ProductName() + QLatin1Char(' ') + version.FileVersion() + QLatin1Char('\n');
}

// A bare "-fw" is not enough: automatic() looks at the path, not at firmwareOption.
bool IsAutomaticRequest(const QStringList &args) { return ReadStartOptions(args).automatic(); }

StartOptions ReadStartOptions(const QStringList &args)
{
    // An empty optional means the option was not given, and the Apply functions then leave that
    // setting alone. badA and badB are separate, so a bad -max does not keep step B from being
    // read.
    StartOptions o;
    o.args = args;
    // A number read as the start-up reads it; false (and the error kept)
    // when it is none, which stops the step.
    auto number = [](const QString &text, std::optional<QString> &error, std::optional<int> &into) {
        // When StrToInt throws, the assignment never happens, so a value from an earlier argument
        // survives beside the error text.
        try {
            into = StrToInt(text);
            return true;
        } catch (const ConversionError &) {
            error = text;
            return false;
        }
    };
    // Step A. -fw names an automatic run wherever it stands, so that a bad
    // number before it still ends that run with its code instead of
    // opening a window nobody may be there to see.
    for (int i = 1; i <= kMaxExaminedArguments; ++i) {
        const QString arg = NormalisedArgument(args, i);
        if (isOption(arg, "fw")) { // the path keeps its case
            o.firmwareOption = true;
            // Drops the leader and "fw": "-fw/srv/FW.zip" gives "/srv/FW.zip". The last -fw wins,
            // so a later bare "-fw" empties the path again.
            o.firmwarePath = originalArgument(args, i).mid(3);
        }
        // Nine characters are the leader plus "pipeline", which turns the prefix test into an
        // exact match.
        if (arg.size() == 9 && isOption(arg, "pipeline"))
            o.pipeline = true;
    }
    // Order matters in this pass: a bad -max ends it, so a -com before it counts and one after it
    // stays unset.
    for (int i = 1; i <= kMaxExaminedArguments; ++i) {
        const QString arg = NormalisedArgument(args, i);
        if (isOption(arg, "max") && !number(arg.mid(4), o.badA, o.max))
            break;
        // "-com7" becomes "COM7" and then 7. Text that is no number gives 0 rather than an error,
        // and that 0 is a set value, so it replaces the session's port with none.
        if (isOption(arg, "com")) // numbers outside the per-port tables mean no port
            o.comPort = clampPort(PortNumberFromName(arg.mid(1).toUpper()));
    }

    // Step B.
    o.positional = IsPositionalForm(args);
    if (o.positional) {
        // Arguments 2 to 5 are baud, data bits, parity and stop bits. The first bad one leaves its
        // own slot and the later ones empty, which applyPositionalForm relies on to find where to
        // stop.
        for (int k = 0; k < 4; ++k)
            if (!number(NormalisedArgument(args, k + 2), o.badB, o.positionalNumbers[size_t(k)]))
                break;
        return o;
    }
    for (int i = 1; i <= kMaxExaminedArguments; ++i) {
        const QString arg = NormalisedArgument(args, i);
        // Without this skip, "-pipeline" would reach the -p test below and "ipeline" would be read
        // as a parity number.
        if (arg.size() == 9 && isOption(arg, "pipeline"))
            continue; // not -p
        std::optional<int> v;
        if (isOption(arg, "dev")) {
            // Only one character is read, so "-dev12" gives model 1; digits above 4 become 4.
            if (!number(arg.mid(4, 1), o.badB, v))
                break;
            o.model = *v >= 0 && *v <= 3 ? *v : (*v >= 4 ? 4 : *v);
        }
        if (isOption(arg, "b")) {
            if (!number(arg.mid(2), o.badB, v))
                break;
            o.baud = baudFromOption(*v);
        }
        if (isOption(arg, "dat")) {
            if (!number(arg.mid(4), o.badB, v))
                break;
            // The code is the bit count minus 4: "-dat7" gives 3. Everything outside 4 to 7, 8
            // included, gives 4, the code for 8 bits.
            o.dataBits = *v >= 4 && *v <= 7 ? *v - 4 : 4;
        }
        if (isOption(arg, "s")) {
            if (!number(arg.mid(2), o.badB, v))
                break;
            // Other numbers fall back to code 0, one stop bit: "-s3" gives 0.
            o.stopBits = *v == 1 || *v == 2 ? *v : 0;
        }
        if (isOption(arg, "p")) {
            if (!number(arg.mid(2), o.badB, v))
                break;
            // Codes 1 to 4 pass unchanged; the rest mean 0, no parity.
            o.parity = *v >= 1 && *v <= 4 ? *v : 0;
        }
    }
    return o;
}

void ShowUsage()
{
    // applicationFilePath() needs an application object, so a fixed name stands in when the usage
    // is printed before one exists.
    const QString program = QCoreApplication::instance()
                                ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                : QStringLiteral("qorbin-usb");
    const QByteArray bytes = UsageText(program).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int PortNumberFromName(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return 0;
    return StrToIntDef(name.mid(3), 0);
}

void ApplyStartOptions(Session &s, const StartOptions &o)
{
    // Assigned even without -fw, so a path left in the session from before is cleared.
    s.AutoFirmwarePath = o.firmwarePath;
    if (o.firmwareOption)
        s.NoPortScan = true;
    // 0 turns the scan off and leaves FMaxPortNumber as it was; 1 to 255 is taken as given;
    // anything else, such as 300, becomes 32.
    if (o.max) {
        if (*o.max == 0)
            s.NoPortScan = true;
        else if (*o.max >= 1 && *o.max <= 255)
            s.SERIAL.FMaxPortNumber = *o.max;
        else
            s.SERIAL.FMaxPortNumber = 32;
    }
    if (o.comPort)
        s.SERIAL.FComPort = *o.comPort;
    // Thrown last, so that the options read before the bad number are already in the session.
    if (o.badA)
        throw ConversionError(*o.badA);
}

void ApplyStartOptions(Session &s, const QStringList &args) { ApplyStartOptions(s, ReadStartOptions(args)); }

bool IsPositionalForm(const QStringList &args)
{
    // Only the start of argument 6 is tested here, which is looser than the model match in
    // applyPositionalForm: "gsx" selects the positional form but no model.
    const QString sixth = NormalisedArgument(args, 6);
    for (const char *p : {"fsu", "ls", "gs", "vo"})
        if (sixth.startsWith(QLatin1String(p)))
            return true;
    return false;
}

namespace {
void applyPositionalForm(Session &s, const StartOptions &o, DeviceOptionsTarget &target)
{
    const QStringList &args = o.args;
    const QString portName = NormalisedArgument(args, 1);
    const QStringList entries = target.PortEntries();
    bool found = false;
    // Starts at 1 because entry 0 is "NONE", not a port.
    for (int i = 1; i < entries.size(); ++i) {
        if (entries[i].compare(portName, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        target.SelectPortEntry(i);
        s.SERIAL.FComPort = clampPort(PortNumberFromName(portName.toUpper()));
        target.ShowPortChosen(s.SERIAL.FComPort);
        target.ShowLineSettings(NormalisedArgument(args, 2));

        // The whole code names the model; "ls2x3..." is the form's only way
        // to name the Lab Standard 2x30 ("ls" is the 2x20).
        const QString model = NormalisedArgument(args, 6);
        // Stays -1 for a code that matches no model, and then both the model list and FDeviceType
        // are left alone.
        int m = -1;
        if (model == QLatin1String("fsu"))
            m = 0;
        else if (model.startsWith(QLatin1String("ls2x3")))
            m = 1;
        else if (model == QLatin1String("ls"))
            m = 2;
        else if (model == QLatin1String("gs"))
            m = 3;
        else if (model == QLatin1String("vor"))
            m = 4;
        if (m >= 0) {
            target.SelectModelEntry(m);
            s.SERIAL.FDeviceType = target.ModelEntryText(m);
        }

        // Taken after FComPort was set above, so the numbers land in the entries of the port just
        // chosen.
        const int n = Session::portIndex(s.SERIAL.FComPort);
        // Has to keep the order of positionalNumbers, since k indexes both.
        PortTable *tables[] = {&s.FPortBaudRate, &s.FPortDataBits, &s.FPortParity, &s.FPortStopBits};
        for (size_t k = 0; k < 4; ++k) {
            // An empty slot is where reading stopped. With argument 3 bad, the baud rate is stored
            // and k = 1 throws; the port and model chosen above stay.
            if (!o.positionalNumbers[k])
                throw ConversionError(o.badB.value_or(QString()));
            (*tables[k])[n] = *o.positionalNumbers[k];
        }
    }
    // The numbers are looked at only after a port matched, so here the box is shown and nothing is
    // thrown, even if badB is set.
    if (!found)
        target.ShowErrorBox(portName + QStringLiteral(" port not found."));
}
} // namespace

void ApplyDeviceOptions(Session &s, const StartOptions &o, DeviceOptionsTarget &target)
{
    if (o.positional) {
        applyPositionalForm(s, o, target);
        return;
    }
    // Each line setting below goes both to this port's table entry and to the port component,
    // which keeps the two in step.
    const int n = Session::portIndex(s.SERIAL.FComPort);
    if (o.model)
        target.SelectModelEntry(*o.model);
    if (o.baud) {
        s.FPortBaudRate[n] = *o.baud;
        target.SetComponentBaudRate(*o.baud);
    }
    if (o.dataBits) {
        s.FPortDataBits[n] = *o.dataBits;
        target.SetComponentDataBits(*o.dataBits);
    }
    if (o.stopBits) {
        s.FPortStopBits[n] = *o.stopBits;
        target.SetComponentStopBits(*o.stopBits);
    }
    if (o.parity) {
        s.FPortParity[n] = *o.parity;
        target.SetComponentParity(*o.parity);
    }
    // As in step A, the throw comes after the options that preceded the bad number have been
    // applied.
    if (o.badB)
        throw ConversionError(*o.badB);
}

void ApplyDeviceOptions(Session &s, const QStringList &args, DeviceOptionsTarget &target)
{
    ApplyDeviceOptions(s, ReadStartOptions(args), target);
}
