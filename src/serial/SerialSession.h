#pragma once
#include "serial/PortNames.h"

#include <QString>
#include <array>

namespace serial {

using PortTable = std::array<int, kMaxPortNumber + 1>;

// The run state this subsystem reads and writes, under the names the rest of
// the system uses: members of the settings record SERIAL and the per-port
// tables (index = port number 1..256, entry 0 while no port is selected).
// It refers to the state where it lives (the session of the run); of() takes
// it from any object with these members.
struct SerialSession {
    struct Record {
        int &FComPort;
        bool &FLastUsedPort;
        int &FMaxPortNumber;
        bool &FAutoDetect;
        QString &FDeviceType;
    } SERIAL;
    PortTable &FPortDevice;
    PortTable &FPortBaudRate;
    PortTable &FPortDataBits;
    PortTable &FPortParity;
    PortTable &FPortStopBits;
    bool &NoPortScan;

    template <class State>
    static SerialSession of(State &s)
    {
        return {{s.SERIAL.FComPort, s.SERIAL.FLastUsedPort, s.SERIAL.FMaxPortNumber, s.SERIAL.FAutoDetect,
                 s.SERIAL.FDeviceType},
                s.FPortDevice, s.FPortBaudRate, s.FPortDataBits, s.FPortParity, s.FPortStopBits,
                s.NoPortScan};
    }
};

// The state itself, for runs without a window and for tests.
struct SerialState {
    struct {
        int FComPort = 0;
        bool FLastUsedPort = true;
        int FMaxPortNumber = 32;
        bool FAutoDetect = true;
        QString FDeviceType = QStringLiteral("Field Service Unit");
    } SERIAL;
    PortTable FPortDevice = filled(0), FPortBaudRate = filled(57600), FPortDataBits = filled(4),
              FPortParity = filled(0), FPortStopBits = filled(0);
    bool NoPortScan = false;

    SerialSession session() { return SerialSession::of(*this); }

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
    explicit MemoryPortEntryStore(SerialSession session) : m_session(session) {}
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
    SerialSession m_session;
    std::array<bool, kMaxPortNumber + 1> m_has{};
};

} // namespace serial
