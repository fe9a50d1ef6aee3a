#pragma once
#include "serial/PortNames.h"

#include <QString>
#include <array>
#include <functional>

namespace serial {

// The run state this subsystem reads and writes, under the names the rest of
// the system uses: the settings record SERIAL and the per-port tables
// (index = port number 1..256, entry 0 while no port is selected).
struct SerialRecord {
    int FDefaultBaudRate = 57600;
    int FDefaultDataBits = 4;
    int FDefaultParity = 0;
    int FDefaultStopBits = 0;
    int FComPort = 0;
    bool FLastUsedPort = true;
    int FMaxPortNumber = 32;
    bool FAutoDetect = true;
    QString FDeviceType = QStringLiteral("Field Service Unit");
};

using PortTable = std::array<int, kMaxPortNumber + 1>;

struct SerialSession {
    SerialSession()
    {
        FPortDevice.fill(0);
        FPortBaudRate.fill(57600);
        FPortDataBits.fill(4);
        FPortParity.fill(0);
        FPortStopBits.fill(0);
    }
    SerialRecord SERIAL;
    PortTable FPortDevice, FPortBaudRate, FPortDataBits, FPortParity, FPortStopBits;
    bool NoPortScan = false;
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
    explicit MemoryPortEntryStore(SerialSession &session) : m_session(session) {}
    bool hasEntries(int n) override { return n >= 0 && n <= kMaxPortNumber && m_has[n]; }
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
    void markHasEntries(int n) { m_has[n] = true; }
    int bindCount = 0;

private:
    SerialSession &m_session;
    std::array<bool, kMaxPortNumber + 1> m_has{};
};

} // namespace serial
