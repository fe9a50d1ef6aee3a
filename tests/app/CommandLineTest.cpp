/*
 * Checks how argument texts become settings, from the integer reader and the help request up to
 * the two steps that apply options. ApplyStartOptions writes port limit, port and firmware path
 * into a Session. ApplyDeviceOptions fills the Session's per-port tables and passes what the
 * window would show to a DeviceOptionsTarget, played here by the recording FakeTarget. The tests
 * are tables of cases, and those that apply options build a fresh Session for each row, so no row
 * sees another's values. A number that cannot be read arrives as a ConversionError.
 */
#include "settings/CommandLine.h"
#include "settings/IntText.h"
#include "settings/Session.h"
#include "platform/DeviceModel.h"

#include <gtest/gtest.h>
#include <optional>

namespace {
// Runs of blanks give no empty arguments and "" gives an empty list. An argument cannot hold a
// blank itself, so "-fw /srv/fw.zip" is two arguments.
QStringList split(const char *line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}
} // namespace

TEST(IntText, ReadsLikeTheRunTimeLibrary)
{
    // Leading blanks, a sign and the hex leaders $ and 0x are accepted; a trailing blank is not,
    // and 2147483648, one past the largest int, fails instead of wrapping. The smallest int is
    // written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    const struct {
        const char *text;
        std::optional<int> value;
    } cases[] = {
        {"0", 0}, {"57600", 57600}, {"-5", -5}, {"+7", 7}, {"  12", 12}, {"$ff", 255}, {"0x10", 16},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"", std::nullopt}, {"12 ", std::nullopt}, {"1a", std::nullopt}, {"-", std::nullopt}, {"a", std::nullopt},
    };
    for (const auto &c : cases) {
        int v = 0;
        const bool ok = TryStrToInt(QString::fromLatin1(c.text), v);
        EXPECT_EQ(ok, c.value.has_value()) << c.text;
        // Testing the optional as well keeps a wrong success from reading an empty one.
        if (ok && c.value) {
            EXPECT_EQ(v, *c.value) << c.text;
        }
    }
    try {
        StrToInt(QStringLiteral("x9"));
        // Reached only when StrToInt returns instead of throwing.
        FAIL();
    } catch (const ConversionError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'x9' is not a valid integer value"));
    }
}

TEST(CommandLine, HelpRequestIsArgumentOneOnly)
{
    // After a single dash the first character decides, in either case, so -hx and -?x ask for help
    // too. After a double dash the whole word must match: --helpme does not ask.
    const struct {
        const char *args;
        bool help;
    } cases[] = {
        {"-h", true}, {"/?", true}, {"-HELP", true}, {"-?x", true}, {"-H", true}, {"-?", true},
        {"", false}, {"-com5 -h", false}, {"-hx", true}, {"h", false}, {"--help", true}, {"--HELP", true},
        {"--helpme", false}, {"-com5 --help", false},
        // "/" leads no option on POSIX: /h... may be a path; only "/?" asks.
        {"/h", false}, {"/home/user/fw.zip", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsHelpRequest(split(c.args)), c.help) << c.args;
}

TEST(CommandLine, OnlyArgumentsOneToNineAreExamined)
{
    // Positions count from 1 and the result is in lower case: the ninth argument "I" reads "i".
    // The tenth exists but reads as empty, just like position 0 or one past the end of the list.
    const QStringList args = split("a b c d e f g h I j");
    EXPECT_EQ(NormalisedArgument(args, 9), QStringLiteral("i"));
    EXPECT_EQ(NormalisedArgument(args, 10), QString());
    EXPECT_EQ(NormalisedArgument(args, 0), QString());
    EXPECT_EQ(NormalisedArgument(split("a"), 3), QString());
}

TEST(CommandLine, PortNumberFromName)
{
    // 0 stands for no port. The prefix must be in capitals and digits alone may follow, so com5
    // and COM12a give 0. COM256 passes.
    const struct {
        const char *name;
        int n;
    } cases[] = {{"COM7", 7}, {"COM", 0}, {"COMX", 0}, {"com5", 0}, {"COM256", 256}, {"NONE", 0}, {"COM12a", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(PortNumberFromName(QString::fromLatin1(c.name)), c.n) << c.name;
}

TEST(CommandLine, StepAReadsMaxComAndFirmware)
{
    // Each Session starts with limit 40 and port 3, so these numbers in a row mean untouched.
    // -max0 turns the scan off and leaves the limit at 40, whereas -max300 and -max-5 are out of
    // range and set it to 32. Giving -fw turns the scan off as well, even with an empty path.
    const struct {
        const char *args;
        int maxPort;
        bool noScan;
        // An unreadable port number gives port 0 without an error, unlike an unreadable -max,
        // which throws.
        int com;
        const char *fw;
        const char *error;
    } cases[] = {
        {"-max0", 40, true, 3, "", nullptr},
        {"-max300", 32, false, 3, "", nullptr},
        {"-max-5", 32, false, 3, "", nullptr},
        {"-MAX12", 12, false, 3, "", nullptr},
        {"-max255", 255, false, 3, "", nullptr},
        {"-com7", 40, false, 7, "", nullptr},
        {"-COM12", 40, false, 12, "", nullptr},
        {"-comx", 40, false, 0, "", nullptr},
        {"-com256", 40, false, 256, "", nullptr},
        {"-com257", 40, false, 0, "", nullptr},     // outside the per-port tables: no port
        {"/com5", 40, false, 3, "", nullptr},       // "/" is no option leader here
        {"-fw/srv/Fw/Pkg.ZIP", 40, true, 3, "/srv/Fw/Pkg.ZIP", nullptr}, // path keeps its case
        {"-FW/a.zip", 40, true, 3, "/a.zip", nullptr},
        {"-fw /srv/fw.zip", 40, true, 3, "", nullptr}, // blank after -fw: empty path
        {"-max", 40, false, 3, "", "'' is not a valid integer value"},
        {"-maxq -com9", 40, false, 3, "", "'q' is not a valid integer value"},
        {"a b c d e f g h i -com9", 40, false, 3, "", nullptr}, // tenth argument ignored
        {"-com9 -max0 -fwx.hex", 40, true, 9, "x.hex", nullptr},
    };
    for (const auto &c : cases) {
        Session s;
        s.SERIAL.FMaxPortNumber = 40;
        s.SERIAL.FComPort = 3;
        QString error;
        try {
            ApplyStartOptions(s, split(c.args));
        } catch (const ConversionError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, QString::fromLatin1(c.error ? c.error : "")) << c.args;
        // What the Session holds after a throw is left open: the other columns of an error row are
        // not compared.
        if (c.error)
            continue;
        EXPECT_EQ(s.SERIAL.FMaxPortNumber, c.maxPort) << c.args;
        EXPECT_EQ(s.NoPortScan, c.noScan) << c.args;
        EXPECT_EQ(s.SERIAL.FComPort, c.com) << c.args;
        EXPECT_EQ(s.AutoFirmwarePath, QString::fromLatin1(c.fw)) << c.args;
    }
}

namespace {
// Records what ApplyDeviceOptions asks of the window. The start values, mostly -1, tell a call
// that was not made from one that passed 0. Model names come from the platform table, so the tests
// compare against the program's own texts.
struct FakeTarget : DeviceOptionsTarget {
    int model = -1;
    // The position in this list is not the port number: COM5 is entry 2.
    QStringList ports{QStringLiteral("NONE"), QStringLiteral("COM1"), QStringLiteral("COM5")};
    int portEntry = -1;
    int chosenPort = -1;
    QString lineSettings;
    int baud = 0, dataBits = -1, parity = -1, stopBits = -1;
    QStringList errors;

    void SelectModelEntry(int m) override { model = m; }
    QString ModelEntryText(int m) const override { return platform::deviceModelName(m); }
    QStringList PortEntries() const override { return ports; }
    void SelectPortEntry(int i) override { portEntry = i; }
    void ShowPortChosen(int port) override { chosenPort = port; }
    void ShowLineSettings(const QString &text) override { lineSettings = text; }
    void SetComponentBaudRate(int b) override { baud = b; }
    void SetComponentDataBits(int c) override { dataBits = c; }
    void SetComponentParity(int c) override { parity = c; }
    void SetComponentStopBits(int c) override { stopBits = c; }
    void ShowErrorBox(const QString &text) override { errors << text; }
};
} // namespace

TEST(CommandLine, StepBSetsTheTablesOfTheCurrentPort)
{
    // Each case: arguments; the model selected; table values of port 5
    // (baud, data-bits, parity, stop-bits codes); -1 = untouched.
    const struct {
        // Numbers outside the known set fall back to a default: -b14400 and -b123 store 57600,
        // -dat9 stores 4 as -dat8 does, -p5 and -s3 store 0. The data-bits code is the count less
        // 4, so -dat7 stores 3.
        const char *args;
        int model, baud, dataBits, parity, stopBits;
        // Options act from left to right and earlier ones stay in force after a failure: in
        // "-b9600 -datx -p1" the 9600 is stored before 'x' throws, and parity keeps its 9 because
        // -p1 is not reached.
        const char *error;
    } cases[] = {
        {"-b57600", -1, 57600, 9, 9, 9, nullptr},
        {"-b14400", -1, 57600, 9, 9, 9, nullptr},
        {"-b2400", -1, 2400, 9, 9, 9, nullptr},
        {"-B115200", -1, 115200, 9, 9, 9, nullptr},
        {"-b123", -1, 57600, 9, 9, 9, nullptr},
        {"-dat8", -1, 9, 4, 9, 9, nullptr},
        {"-dat9", -1, 9, 4, 9, 9, nullptr},
        {"-dat4", -1, 9, 0, 9, 9, nullptr},
        {"-dat7", -1, 9, 3, 9, 9, nullptr},
        {"-p2", -1, 9, 9, 2, 9, nullptr},
        {"-p5", -1, 9, 9, 0, 9, nullptr},
        {"-s1", -1, 9, 9, 9, 1, nullptr},
        {"-s3", -1, 9, 9, 9, 0, nullptr},
        {"-dev9", 4, 9, 9, 9, 9, nullptr},
        {"-dev12", 1, 9, 9, 9, 9, nullptr},
        {"-DEV3", 3, 9, 9, 9, 9, nullptr},
        {"-dev", -1, 9, 9, 9, 9, "'' is not a valid integer value"},
        {"-b9600 -datx -p1", -1, 9600, 9, 9, 9, "'x' is not a valid integer value"},
        {"/b9600", -1, 9, 9, 9, 9, nullptr},
        {"-com5 -b9600 -dat7 -p4 -s2 -dev2", 2, 9600, 3, 4, 2, nullptr},
        {"a b c d e f g h i -b9600", -1, 9, 9, 9, 9, nullptr},
        // -pipeline is no -p with a bad number.
        {"-pipeline -p2", -1, 9, 9, 2, 9, nullptr},
        {"-p2 -PIPELINE -s1", -1, 9, 9, 2, 1, nullptr},
    };
    for (const auto &c : cases) {
        Session s;
        s.SERIAL.FComPort = 5;
        // 9 is neither a baud rate nor a code that a row expects to be stored, so finding it
        // afterwards means the option left that table alone.
        s.FPortBaudRate[5] = s.FPortDataBits[5] = s.FPortParity[5] = s.FPortStopBits[5] = 9;
        FakeTarget t;
        QString error;
        try {
            ApplyDeviceOptions(s, split(c.args), t);
        } catch (const ConversionError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, QString::fromLatin1(c.error ? c.error : "")) << c.args;
        // This call stands outside the try block: reading the start options must not throw even
        // for rows whose device options have bad numbers.
        EXPECT_EQ(ReadStartOptions(split(c.args)).pipeline, QByteArray(c.args).toLower().contains("-pipeline")) << c.args;
        EXPECT_EQ(t.model, c.model) << c.args;
        EXPECT_EQ(s.FPortBaudRate[5], c.baud) << c.args;
        EXPECT_EQ(s.FPortDataBits[5], c.dataBits) << c.args;
        EXPECT_EQ(s.FPortParity[5], c.parity) << c.args;
        EXPECT_EQ(s.FPortStopBits[5], c.stopBits) << c.args;
        // A row without a baud option is skipped because the fake starts at 0, not at the table's
        // 9.
        if (c.baud != 9) {
            EXPECT_EQ(t.baud, c.baud) << c.args;
        }
        // The model list's selection changes, not the model setting.
        EXPECT_EQ(s.SERIAL.FDeviceType, QStringLiteral("Field Service Unit")) << c.args;
    }
}

TEST(CommandLine, PositionalForm)
{
    // The order is port, baud rate, data-bits, parity and stop-bits codes, then the model code.
    // Port and model code match in either case; an unknown model code leaves the model alone while
    // the other fields still apply.
    const struct {
        const char *args;
        int model;          // -1: unchanged
        int port;           // -1: not found
        const char *error;
    } cases[] = {
        {"COM5 9600 3 1 0 FSU", 0, 5, nullptr},
        {"com5 9600 3 1 0 gs", 3, 5, nullptr},
        {"com5 9600 3 1 0 VOR", 4, 5, nullptr},
        {"com5 9600 3 1 0 vo", -1, 5, nullptr},
        {"com5 9600 3 1 0 ls", 2, 5, nullptr},
        {"com5 9600 3 1 0 LS2x30", 1, 5, nullptr},
        {"com5 9600 3 1 0 ls2x3", 1, 5, nullptr},
        // Only the whole code counts (the form still applies: its rows run).
        {"com5 9600 3 1 0 vorsil", -1, 5, nullptr},
        {"com5 9600 3 1 0 fsu2", -1, 5, nullptr},
        {"com5 9600 3 1 0 gs2x20", -1, 5, nullptr},
        {"com5 9600 3 1 0 lsx", -1, 5, nullptr},
        {"com9 9600 3 1 0 fsu", -1, -1, "com9 port not found."},
    };
    for (const auto &c : cases) {
        Session s;
        FakeTarget t;
        ApplyDeviceOptions(s, split(c.args), t);
        // An unknown port stops the whole form: one error box naming the port as it was typed, and
        // the port setting stays 0.
        if (c.port < 0) {
            EXPECT_EQ(t.errors, QStringList{QString::fromLatin1(c.error)}) << c.args;
            EXPECT_EQ(s.SERIAL.FComPort, 0);
            continue;
        }
        EXPECT_TRUE(t.errors.isEmpty()) << c.args;
        EXPECT_EQ(t.portEntry, 2) << c.args;
        EXPECT_EQ(t.chosenPort, 5) << c.args;
        EXPECT_EQ(s.SERIAL.FComPort, 5) << c.args;
        EXPECT_EQ(t.lineSettings, QStringLiteral("9600")) << c.args;
        EXPECT_EQ(t.model, c.model) << c.args;
        // Unlike -dev, this form changes the model setting too. With an unknown code the setting
        // keeps the name of model 0.
        EXPECT_EQ(s.SERIAL.FDeviceType,
                  platform::deviceModelName(c.model < 0 ? 0 : c.model)) << c.args;
        // Stored unchanged, in the settings file's codes; not sent to the component.
        EXPECT_EQ(s.FPortBaudRate[5], 9600);
        // 3 is a code, the one -dat7 stores, and not a number of bits.
        EXPECT_EQ(s.FPortDataBits[5], 3);
        EXPECT_EQ(s.FPortParity[5], 1);
        EXPECT_EQ(s.FPortStopBits[5], 0);
        EXPECT_EQ(t.baud, 0);
    }
}
