#pragma once
// The command line: help request, usage text and the two option steps that
// the main window's start-up sequence runs.
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class Session;

// Only arguments 1 to 9 are examined.
inline constexpr int kMaxExaminedArguments = 9;

// Argument i (1-based) of args (which holds the arguments without the
// program name), lower-cased; empty when it does not exist or i > 9.
QString NormalisedArgument(const QStringList &args, int i);

// True when argument 1 asks for help: it begins with "-h", "-?" or "/?"
// (and "/h" where "/" leads options).
// Also "--help" as the first argument.
bool IsHelpRequest(const QStringList &args);

// "--version" as the first argument, and the line it prints: the product
// name and the file version.
bool IsVersionRequest(const QStringList &args);
QString VersionLine();

// The tool's start options, read once: the window, the automatic run with
// or without a display and main all apply this one reading. A number that
// is not one stops its step where it stands: the options before it apply,
// the later ones do not, and the step reports the error text.
struct StartOptions {
    QStringList args; // the arguments as given, without the program

    // Option step A: -max, -com, -fw (the last of each counts).
    std::optional<int> max;      // -max as given
    std::optional<int> comPort;  // -com: 0 for none
    bool firmwareOption = false; // -fw given (no port scan), even without a path
    QString firmwarePath;        // -fw, wherever it stands: an automatic run
    std::optional<QString> badA; // the text that is no number, where step A stops
    bool pipeline = false;       // -pipeline: the programmer runs pipelined

    // Option step B: -dev, -b, -dat, -p, -s, or the positional form.
    bool positional = false;
    std::optional<int> model;    // -dev, first digit
    std::optional<int> baud;     // -b, as applied (unknown rates are 57600)
    std::optional<int> dataBits, parity, stopBits; // codes as in the settings file
    std::array<std::optional<int>, 4> positionalNumbers; // baud, data bits, parity, stop bits codes
    std::optional<QString> badB; // where step B stops

    bool automatic() const { return !firmwarePath.isEmpty(); }
};

// Reads args; never throws.
StartOptions ReadStartOptions(const QStringList &args);

// True when the arguments start an automatic run (-fw with a path).
bool IsAutomaticRequest(const QStringList &args);

// The program's own options ("--json", ...), as the usage text lists them;
// a row without a name continues the row before it.
struct UsageOption {
    const char *name;
    const char *meaning;
};
inline constexpr int kProgramOptionCount = 15;
extern const UsageOption kProgramOptions[kProgramOptionCount];

// The usage text, program being the running executable's file name.
QString UsageText(const QString &programName);

// Writes the usage text of the running program to standard output.
void ShowUsage();

// The number after a leading "COM" (upper case), 0 when the text does not
// begin with "COM" or the rest is not a number.
int PortNumberFromName(const QString &name);

// Option step A: -max, -com, -fw. Throws ConversionError where the
// options hold a bad number, after the options before it.
void ApplyStartOptions(Session &session, const StartOptions &options);
void ApplyStartOptions(Session &session, const QStringList &args);

// What option step B changes outside the session: the model list, the port
// list and the port component. The main window implements it.
class DeviceOptionsTarget {
public:
    virtual ~DeviceOptionsTarget() = default;
    // Select model index m (0..4) in ComboBox_Device without running its
    // change handler.
    virtual void SelectModelEntry(int m) = 0;
    virtual QString ModelEntryText(int m) const = 0;
    // The entries of ComboBox_ComTest; entry 0 is "NONE".
    virtual QStringList PortEntries() const = 0;
    // Select entry i of ComboBox_ComTest without running its change handler.
    virtual void SelectPortEntry(int i) = 0;
    // The port panel after the positional form chose a port: device and
    // port controls shown, status panels updated.
    virtual void ShowPortChosen(int port) = 0;
    virtual void ShowLineSettings(const QString &text) = 0;
    // The port component's line settings (codes as in the settings file).
    virtual void SetComponentBaudRate(int baud) = 0;
    virtual void SetComponentDataBits(int code) = 0;
    virtual void SetComponentParity(int code) = 0;
    virtual void SetComponentStopBits(int code) = 0;
    virtual void ShowErrorBox(const QString &text) = 0;
};

// True when the positional six-argument form applies.
bool IsPositionalForm(const QStringList &args);

// Option step B (`ApplyDeviceOptions`): -dev, -b, -dat, -p, -s or the
// positional form. Throws ConversionError where the options hold a bad
// number, after the options before it.
void ApplyDeviceOptions(Session &session, const StartOptions &options, DeviceOptionsTarget &target);
void ApplyDeviceOptions(Session &session, const QStringList &args, DeviceOptionsTarget &target);
