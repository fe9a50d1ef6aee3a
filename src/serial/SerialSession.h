#pragma once
#include "platform/DeviceModel.h"
#include "serial/PortNames.h"

#include <QString>
#include <array>

namespace serial {

using PortTable = std::array<int, kMaxPortNumber + 1>;

// The nine PORT and DEVICE settings, in the order of the settings file.
struct SerialSettings {
    int FDefaultBaudRate = 57600;
    int FDefaultDataBits = 4;   // code 0..4 = 4..8 data bits
    int FDefaultParity = 0;     // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
    int FDefaultStopBits = 0;   // 0 one, 1 one and a half, 2 two
    int FComPort = 0;           // current COM number, 0 = none
    bool FLastUsedPort = true;
    int FMaxPortNumber = 32;
    bool FAutoDetect = true;
    QString FDeviceType = QStringLiteral("Field Service Unit");
};

// What the last identification found. The device panel shows these texts;
// the behaviour reads them here, never from the labels. Cleared with the
// panel.
struct DeviceInfo {
    QString DevType;       // the identification as shown (Label_DevType_1)
    QString FwVers;        // the versions joined by "/" (Label_FWVers_1)
    QString SerNum;        // Label_SerNum_1
    int DetectedModel = -1;     // the model the answer selected, -1 none
    int VersionQueryModel = -1; // the model whose version queries it got, -1 none
    platform::FirmwareVersion DigitalVersion; // the answer to "SYST:VERS?"
    // The digital flow's choice to have the device restarted by hand; kept
    // from one run to the next, rewritten when the device tells its version.
    bool ForceManualRestart = false;

    void clearIdentification()
    {
        const bool force = ForceManualRestart;
        *this = DeviceInfo();
        ForceManualRestart = force;
    }
};

// The run state of port handling and the device check, under the names the
// rest of the system uses: the settings record SERIAL, the per-port tables
// (index = port number 1..256, entry 0 while no port is selected) and what
// the device told. The session of the run is built of it.
struct SerialState {
    SerialSettings SERIAL;
    PortTable FPortDevice = filled(0), FPortBaudRate = filled(57600), FPortDataBits = filled(4),
              FPortParity = filled(0), FPortStopBits = filled(0);
    bool NoPortScan = false;
    DeviceInfo Device;

private:
    static PortTable filled(int v)
    {
        PortTable t;
        t.fill(v);
        return t;
    }
};

inline bool isPortIndex(int n) { return n >= 0 && n <= kMaxPortNumber; }

// The settings file's side of the per-port entries: whether port n has
// entries in the file, and binding its five keys (Device, BaudRate,
// Databits, Parity, StopBit) so they are written when the settings are saved.
// Binding sets the tables to the given values.
class PortEntryStore {
public:
    virtual ~PortEntryStore() = default;
    virtual bool hasEntries(int n) = 0;
    virtual void bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits) = 0;
};

// A store that keeps bindings in memory only (tests, runs that must not
// write the settings file): it sets the tables and remembers the ports.
class MemoryPortEntryStore : public PortEntryStore {
public:
    explicit MemoryPortEntryStore(SerialState &session) : m_session(session) {}
    bool hasEntries(int n) override { return isPortIndex(n) && m_has[n]; }
    void bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits) override
    {
        if (!isPortIndex(n))
            return;
        m_has[n] = true;
        ++bindCount;
        m_session.FPortDevice[n] = device;
        m_session.FPortBaudRate[n] = baud;
        m_session.FPortDataBits[n] = dataBits;
        m_session.FPortParity[n] = parity;
        m_session.FPortStopBits[n] = stopBits;
    }
    int bindCount = 0;

private:
    SerialState &m_session;
    std::array<bool, kMaxPortNumber + 1> m_has{};
};

} // namespace serial
