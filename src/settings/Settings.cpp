/*
 * Ties the fields of a Session to keys of the settings file, loads them at start and writes them
 * back on request. BindAndLoadSettings creates the IniFile, which holds raw pointers into the
 * Session's fields; a save writes exactly what is bound at that time. A COM port has five numbered
 * keys in COMNEW, bound only if the file already has a baud rate for it or BindPortEntries is
 * called later, so other ports add no lines to the file. Once ReleaseSettings has run,
 * SettingsFile is null and the functions that take a Session test for that.
 */
#include "settings/Settings.h"
#include "settings/IniFile.h"
#include "settings/Session.h"
#include "platform/DeviceModel.h"
#include "platform/ProgramFolder.h"
#include "protocol/IdentifyCommand.h"
#include "serial/PortNames.h"

#include <cstdio>

namespace {
const QString kPort = QStringLiteral("PORT");
const QString kComNew = QStringLiteral("COMNEW");

QString portKey(const char *name, int n) { return QString::fromLatin1(name) + QString::number(n); }

void resetPort(Session &s, int n, int device, int baud, int dataBits, int parity, int stopBits)
{
    s.FPortDevice[n] = device;
    s.FPortBaudRate[n] = baud;
    s.FPortDataBits[n] = dataBits;
    s.FPortParity[n] = parity;
    s.FPortStopBits[n] = stopBits;
}

void resetPortToDefaults(Session &s, int n)
{
    // Copies the defaults as they stand at the call: the built-in ones before Load, those of the
    // PORT section after it.
    resetPort(s, n, 0, s.SERIAL.FDefaultBaudRate, s.SERIAL.FDefaultDataBits, s.SERIAL.FDefaultParity,
              s.SERIAL.FDefaultStopBits);
}

// The baud rate alone decides: a port with only other keys, or with an empty "BaudRate3=", counts
// as having no entries.
bool hasEntries(const QStringList &lines, int n)
{
    QString value;
    return IniFile::findValue(lines, kComNew, portKey("BaudRate", n), value) && !value.isEmpty();
}
} // namespace

QString SettingsFilePath()
{
    return platform::programFolder() + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}

// Reads the file anew on each call, so entries bound but not yet saved do not count.
bool PortHasEntries(const IniFile &file, int n)
{
    return !file.ReadDirect(kComNew, portKey("BaudRate", n)).isEmpty();
}

// Sets the five values in memory at once; they reach the file with the next Save. Binding a port
// again reuses its bindings, and entry 0, used while no port is selected, is never bound.
void BindPortEntries(Session &s, int n, int device, int baudRate, int dataBits, int parity, int stopBits)
{
    if (n < 1 || n > kMaxPortIndex || !s.SettingsFile)
        return;
    IniFile &f = *s.SettingsFile;
    f.BindInt(kComNew, portKey("Device", n), &s.FPortDevice[n], device);
    f.BindInt(kComNew, portKey("BaudRate", n), &s.FPortBaudRate[n], baudRate);
    f.BindInt(kComNew, portKey("Databits", n), &s.FPortDataBits[n], dataBits);
    f.BindInt(kComNew, portKey("Parity", n), &s.FPortParity[n], parity);
    f.BindInt(kComNew, portKey("StopBit", n), &s.FPortStopBits[n], stopBits);
}

void BindAndLoadSettings(Session &s, const QString &path)
{
    s.SettingsFile = std::make_unique<IniFile>(path);
    IniFile &f = *s.SettingsFile;
    serial::SerialSettings &S = s.SERIAL;
    f.BindInt(kPort, QStringLiteral("BaudRate"), &S.FDefaultBaudRate, 57600);
    f.BindInt(kPort, QStringLiteral("Databits"), &S.FDefaultDataBits, 4);
    f.BindInt(kPort, QStringLiteral("Parity"), &S.FDefaultParity, 0);
    f.BindInt(kPort, QStringLiteral("StopBit"), &S.FDefaultStopBits, 0);
    f.BindInt(kPort, QStringLiteral("Port"), &S.FComPort, 0);
    f.BindBool(kPort, QStringLiteral("LastUsedPort"), &S.FLastUsedPort, true);
    f.BindInt(kPort, QStringLiteral("MaxPortNumb"), &S.FMaxPortNumber, 32);
    f.BindBool(kPort, QStringLiteral("AutoDetect"), &S.FAutoDetect, true);
    f.BindText(QStringLiteral("DEVICE"), QStringLiteral("DeviceType"), &S.FDeviceType,
               platform::deviceModelName(0));
    f.BindInt(QStringLiteral("DELAYS"), QStringLiteral("DelayAfterDigital"), &s.FDelayAfterDigital, 8000);
    f.BindInt(QStringLiteral("DELAYS"), QStringLiteral("DelayAfterAnalog"), &s.FDelayAfterAnalog, 8000);
    f.BindInt(QStringLiteral("DELAYS"), QStringLiteral("DelayAfterXML"), &s.FDelayAfterXML, 50);
    f.BindBool(QStringLiteral("UPLOAD"), QStringLiteral("PrimaryFwAsFirst"), &s.FPrimaryFwAsFirst, false);
    f.BindBool(QStringLiteral("UPLOAD"), QStringLiteral("BackupBeforeFlash"), &s.FBackupBeforeFlash, false);
    f.BindBool(QStringLiteral("ISP"), QStringLiteral("Pipeline"), &s.FIspPipeline, false);

    // The file is read once here for the question "has port n entries?".
    const IniFile::Text text = IniFile::readText(path);
    // Entry 0 keeps these fixed values; the PORT section of the file does not change them.
    resetPort(s, 0, 0, 57600, 4, 0, 0);
    for (int n = 1; n <= kMaxPortIndex; ++n) {
        resetPortToDefaults(s, n);
        // Binding before Load lets one Load fill everything. The values given here remain for keys
        // the file lacks: a port with only a BaudRate entry gets 4, 0 and 0 for the rest, not the
        // PORT section's defaults.
        if (hasEntries(text.lines, n))
            BindPortEntries(s, n, 0, 57600, 4, 0, 0);
    }
    f.Load();
    // Second pass, because only after Load do the defaults hold the file's values. With
    // BaudRate=115200 under PORT and no BaudRate5, port 5 had 57600 from the first pass and gets
    // 115200 here.
    for (int n = 1; n <= kMaxPortIndex; ++n)
        if (!hasEntries(text.lines, n))
            resetPortToDefaults(s, n);
    // In this case no lines were read, so no port was bound and every bound variable still has its
    // default.
    if (!f.Problem().isEmpty()) {
        const QString message = SettingsProblemText(f);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

QString SettingsProblemText(const IniFile &file)
{
    if (file.Problem().isEmpty())
        return {};
    // Both arguments go into one arg() call, so a "%2" inside the path is not taken for a
    // placeholder.
    return QStringLiteral("The settings file %1 is not used (%2): the program runs with default settings "
                          "and leaves the file as it is.")
        .arg(file.path(), file.Problem());
}

bool SaveSettings(Session &s)
{
    // Without a settings file there is nothing to write, which counts as success.
    if (!s.SettingsFile || s.SettingsFile->Save())
        return true;
    // The box says only that it failed; the reason goes beside it.
    if (!s.SettingsFile->SaveProblem().isEmpty())
        std::fprintf(stderr, "qorbin-usb: the settings file %s is left as it was: %s\n",
                     qPrintable(s.SettingsFile->path()), qPrintable(s.SettingsFile->SaveProblem()));
    return false;
}

// Drops the bindings without saving, so SaveSettings must come first if the values are to be kept.
void ReleaseSettings(Session &s) { s.SettingsFile.reset(); }

bool SessionPortEntryStore::hasEntries(int n)
{
    return m_session.SettingsFile && PortHasEntries(*m_session.SettingsFile, n);
}

void SessionPortEntryStore::bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits)
{
    // Needed for the direct table writes below, which do not pass the range check in
    // BindPortEntries.
    if (!serial::isPortIndex(n))
        return;
    if (m_session.SettingsFile) {
        BindPortEntries(m_session, n, device, baud, dataBits, parity, stopBits);
        return;
    }
    // Settings already released: the values still hold for this run.
    m_session.FPortDevice[n] = device;
    m_session.FPortBaudRate[n] = baud;
    m_session.FPortDataBits[n] = dataBits;
    m_session.FPortParity[n] = parity;
    m_session.FPortStopBits[n] = stopBits;
}

// Works on a Session of its own, filled from the usual settings file, and returns the command's
// status. Ports bound during the command change only this Session.
int IdentifyMode(const QStringList &arguments, bool json)
{
    Session session;
    BindAndLoadSettings(session, SettingsFilePath()); // read only: never saved here
    const int status = protocol::IdentifyMain(arguments, session, json);
    ReleaseSettings(session);
    return status;
}
