#pragma once
// The program's settings file "Qorbin_USB.ini" beside the program and the
// bindings of the session's settings to it.
#include "serial/SerialSession.h"

#include <QString>
#include <QStringList>

class IniFile;
class Session;

inline constexpr const char kSettingsFileName[] = "Qorbin_USB.ini";

// The settings file in the program folder.
QString SettingsFilePath();

// Creates Session::SettingsFile for the path, binds the thirteen settings,
// the per-port entries of every port that has entries in the file, loads
// them, and gives ports without entries the loaded PORT defaults. A file
// that is there but not used (not a regular file, over 1 MiB) is reported
// on standard error; it is then never written.
void BindAndLoadSettings(Session &session, const QString &path);

// Says why the settings file is not used; empty when it is.
QString SettingsProblemText(const IniFile &file);

// A port has entries when its COMNEW BaudRate key has a non-empty value.
bool PortHasEntries(const IniFile &file, int n);

// Binds the five COMNEW entries of port n with these values (which binding
// stores in the tables); used when a port first gets settings worth keeping.
void BindPortEntries(Session &session, int n, int device, int baudRate, int dataBits, int parity, int stopBits);

// Saves the bound settings. False when the file could not be written; the
// caller reports it. Never called in an automatic run.
bool SaveSettings(Session &session);

// Releases the settings object.
void ReleaseSettings(Session &session);

// The per-port entries of the settings file.
class SessionPortEntryStore : public serial::PortEntryStore {
public:
    explicit SessionPortEntryStore(Session &session) : m_session(session) {}
    bool hasEntries(int n) override;
    void bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits) override;

private:
    Session &m_session;
};

// "--identify [-comN]": the device check without a window, with the line
// settings of the settings file, which it never writes. Returns the exit
// status (0 identified, 1 no answer or port error, 2 programmable mode).
// Needs a QCoreApplication.
int IdentifyMode(const QStringList &arguments, bool json = false); // --json: one JSON object
