#pragma once
#include <QByteArray>
#include <QObject>
#include "serial/DevicePort.h"
#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

namespace serial {

// An error of the port component, caught and reported by the handlers.
class SerialError : public std::runtime_error {
public:
    enum Kind {
        NotFound,   // no such device
        InUse,      // the device exists but another program holds it
        Permission, // the device exists but this user may not open it
        Other,
    };
    SerialError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), kind(kind), message(message)
    {
    }
    Kind kind;
    QString message;
};

struct ModemLines {
    bool dsr = false;
    bool cts = false;
};

// The device's port: a thin layer on QSerialPort with the operations the
// command engine, the device check and the file transfer use. Port numbers
// are COM numbers; the platform layer maps them to devices. Line settings
// are kept as the stored codes (data bits 0..4 for 4..8 bits, parity 0 None,
// 1 Odd, 2 Even, 3 Mark, 4 Space, stop bits 0 one, 1 one and a half, 2 two).
//
// Received bytes reach the receive handler from the event loop, one call per
// chunk, never from inside one of this class's own calls, so a handler that
// writes a command cannot be re-entered by the answer.
//
// A device that vanishes (ResourceError) closes the underlying handle at once,
// since a handle left open floods errors; the component stays "active" and
// reading its modem lines fails until close(), as with an unplugged device.
class VaComm : public QObject {
    Q_OBJECT
public:
    using RxHandler = std::function<void(const QByteArray &)>;

    explicit VaComm(QObject *parent = nullptr);
    ~VaComm() override;

    void setPortNum(int n) { m_portNum = n; }
    int portNum() const { return m_portNum; }
    QString portName() const { return QStringLiteral("COM%1").arg(m_portNum); }
    QString devicePath() const; // what opens COMn on this machine

    void setBaudRate(int baud);
    int baudRate() const { return m_baud; }
    void setDataBits(int code);
    int dataBits() const { return m_dataBits; }
    void setParity(int code);
    int parity() const { return m_parity; }
    void setStopBits(int code);
    int stopBits() const { return m_stopBits; }

    // Opens the port with the current settings, exclusively. Throws SerialError,
    // also when another program's run holds the port (holdForRun).
    void open();
    // A run holds its port from its start to its end: the moments it is
    // closed between phases (a transfer's hand-over, the programmer's own
    // open, a wait for a restart) are no gap for another program, which is
    // refused as "in use". Taken now when the port is open, else by the
    // next open; kept through close() until releaseRunHold().
    void holdForRun();
    void releaseRunHold();
    void close();       // also when not open
    bool active() const { return m_active; }
    bool lost() const { return m_lost; }

    bool writeText(const QByteArray &text);
    bool writeBuf(const char *data, int count);
    // One received byte without waiting; false when none is there.
    bool readChar(char &c);
    void purgeRead();
    void purgeWrite();
    void purge() { purgeRead(); purgeWrite(); }

    // Output lines; a port without modem lines (pseudo-terminal) ignores them.
    void setDTR(bool on);
    void setRTS(bool on);
    // Input lines; a closed port reads all off. Throws SerialError when the
    // device has gone. A port without modem lines reads all off.
    ModemLines modemStatus();

    void setRxHandler(RxHandler handler) { m_rxHandler = std::move(handler); }
    const RxHandler &rxHandler() const { return m_rxHandler; }

    // The underlying port, for a transfer protocol that reads it alone while
    // the receive handler is cleared.
    DevicePort &port() { return m_port; }

signals:
    void portLost(const QString &message);

private:
    void deliverReceived();
    void onError(QSerialPort::SerialPortError error);
    void applyLineSettings();
    bool flushWrites();
    bool takeRunHold(const std::string &device, std::string &holder);

    DevicePort m_port;
    RxHandler m_rxHandler;
    int m_portNum = 0;
    int m_baud = 57600;
    int m_dataBits = 4;
    int m_parity = 0;
    int m_stopBits = 0;
    bool m_active = false;
    bool m_lost = false;
    bool m_deliveryQueued = false;
    bool m_holdForRun = false;
    std::string m_heldPath; // the device whose run hold this port has
};

} // namespace serial
