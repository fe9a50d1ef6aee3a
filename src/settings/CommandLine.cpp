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
    return arg.size() >= 1 + n.size() && platform::isOptionLeader(arg[0]) && arg.mid(1, n.size()) == n;
}

QString originalArgument(const QStringList &args, int i)
{
    return i >= 1 && i <= kMaxExaminedArguments && i <= args.size() ? args[i - 1] : QString();
}

int clampPort(int n) { return n >= 1 && n <= kMaxPortIndex ? n : 0; }

int baudFromOption(int v)
{
    switch (v) {
    case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400: case 115200:
        return v;
    default:
        return 57600;
    }
}
} // namespace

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
    const QString head = NormalisedArgument(args, 1).left(2);
    if (head == QLatin1String("-h") || head == QLatin1String("-?") || head == QLatin1String("/?"))
        return true;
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
    line(QStringLiteral("  -fw  (FIRMWARE)             \"path\"   (use double quotes if spaces are present)\n"));
    line(QStringLiteral("All options are case-insensitive."));
    line(QString());
    line(QStringLiteral("Program options (each a separate argument):"));
    for (const UsageOption &o : kProgramOptions)
        line(QStringLiteral("  %1%2").arg(QLatin1String(o.name), -30).arg(QLatin1String(o.meaning)));
    line(QString());
    t += upload::ExitCodeUsage();
    line(QString());
    line(QStringLiteral("Press enter to continue"));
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

bool IsAutomaticRequest(const QStringList &args)
{
    // The start-up's own reading of the options decides.
    Session probe;
    ApplyStartOptions(probe, args);
    return probe.automaticMode();
}

void ShowUsage()
{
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

void ApplyStartOptions(Session &s, const QStringList &args)
{
    for (int i = 1; i <= kMaxExaminedArguments; ++i) {
        const QString arg = NormalisedArgument(args, i);
        if (isOption(arg, "max")) {
            const int v = StrToInt(arg.mid(4));
            if (v == 0)
                s.NoPortScan = true;
            else if (v >= 1 && v <= 255)
                s.SERIAL.FMaxPortNumber = v;
            else
                s.SERIAL.FMaxPortNumber = 32;
        }
        if (isOption(arg, "com")) {
            // Numbers outside the per-port tables mean no port.
            s.SERIAL.FComPort = clampPort(PortNumberFromName(arg.mid(1).toUpper()));
        }
        if (isOption(arg, "fw")) {
            // The path keeps its case: file systems here are case-sensitive.
            s.AutoFirmwarePath = originalArgument(args, i).mid(3);
            s.NoPortScan = true;
        }
    }
}

bool IsPositionalForm(const QStringList &args)
{
    const QString sixth = NormalisedArgument(args, 6);
    for (const char *p : {"fsu", "ls", "gs", "vo"})
        if (sixth.startsWith(QLatin1String(p)))
            return true;
    return false;
}

namespace {
void applyPositionalForm(Session &s, const QStringList &args, DeviceOptionsTarget &target)
{
    const QString portName = NormalisedArgument(args, 1);
    const QStringList entries = target.PortEntries();
    bool found = false;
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

        const int n = Session::portIndex(s.SERIAL.FComPort);
        s.FPortBaudRate[n] = StrToInt(NormalisedArgument(args, 2));
        s.FPortDataBits[n] = StrToInt(NormalisedArgument(args, 3));
        s.FPortParity[n] = StrToInt(NormalisedArgument(args, 4));
        s.FPortStopBits[n] = StrToInt(NormalisedArgument(args, 5));
    }
    if (!found)
        target.ShowErrorBox(portName + QStringLiteral(" port not found."));
}
} // namespace

void ApplyDeviceOptions(Session &s, const QStringList &args, DeviceOptionsTarget &target)
{
    if (IsPositionalForm(args)) {
        applyPositionalForm(s, args, target);
        return;
    }
    for (int i = 1; i <= kMaxExaminedArguments; ++i) {
        const QString arg = NormalisedArgument(args, i);
        const int n = Session::portIndex(s.SERIAL.FComPort);
        if (isOption(arg, "dev")) {
            const int m = StrToInt(arg.mid(4, 1));
            target.SelectModelEntry(m >= 0 && m <= 3 ? m : (m >= 4 ? 4 : m));
        }
        if (isOption(arg, "b")) {
            const int baud = baudFromOption(StrToInt(arg.mid(2)));
            s.FPortBaudRate[n] = baud;
            target.SetComponentBaudRate(baud);
        }
        if (isOption(arg, "dat")) {
            const int v = StrToInt(arg.mid(4));
            const int code = v >= 4 && v <= 7 ? v - 4 : 4;
            s.FPortDataBits[n] = code;
            target.SetComponentDataBits(code);
        }
        if (isOption(arg, "s")) {
            const int v = StrToInt(arg.mid(2));
            const int code = v == 1 || v == 2 ? v : 0;
            s.FPortStopBits[n] = code;
            target.SetComponentStopBits(code);
        }
        if (isOption(arg, "p")) {
            const int v = StrToInt(arg.mid(2));
            const int code = v >= 1 && v <= 4 ? v : 0;
            s.FPortParity[n] = code;
            target.SetComponentParity(code);
        }
    }
}
