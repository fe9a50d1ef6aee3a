/*
 * Runs the serial port that the rest of the program addresses by COM number. Settings are stored
 * as codes, reach the line at once when the port is open, and are applied together by open()
 * otherwise. Received bytes go from readyRead through one queued call to the receive handler,
 * while writes wait until the bytes have left. A device failure reaches onError, which closes the
 * port but leaves m_active set, so modemStatus throws until close() or a new open(). The run hold
 * is kept apart from the open state, so closing the port does not give it up.
 */
#include "serial/VaComm.h"

#include "isp/IspPortLock.h"
#include "platform/ComPorts.h"
#include "platform/DiagnosticLog.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#ifndef Q_OS_WIN
#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace serial {
namespace {

// Stored codes count up from four bits, so code 2 gives Data6; 4 and anything outside the range
// give Data8.
QSerialPort::DataBits toDataBits(int code)
{
    // Four data bits is a code the settings can hold, but no POSIX line
    // can carry it; five is the nearest the driver accepts.
    switch (code) {
    case 0:
    case 1: return QSerialPort::Data5;
    case 2: return QSerialPort::Data6;
    case 3: return QSerialPort::Data7;
    default: return QSerialPort::Data8;
    }
}

QSerialPort::Parity toParity(int code)
{
    switch (code) {
    case 1: return QSerialPort::OddParity;
    case 2: return QSerialPort::EvenParity;
    case 3: return QSerialPort::MarkParity;
    case 4: return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits toStopBits(int code)
{
    switch (code) {
    case 1: return QSerialPort::OneAndHalfStop;
    case 2: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
    }
}

#ifdef Q_OS_WIN
// Windows has no device groups: a refused open is another program's.
QString owningGroup(const QString &) { return {}; }
bool accessDenied(const QString &) { return false; }
bool deviceExists(const QString &) { return true; } // the driver's own error says it
#else
// The group that owns a device, for the hint on a permission problem.
QString owningGroup(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // A group id without a name in the system's database is shown as its number, so the hint still
    // tells something.
    if (const group *g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}

bool accessDenied(const QString &path)
{
    // errno is read only after access() has failed, since a successful call does not reset it.
    // Other failures, such as a missing path, do not count as denied.
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

bool deviceExists(const QString &path) { return QFileInfo::exists(path); }
#endif

} // namespace

VaComm::VaComm(QObject *parent) : QObject(parent)
{
    // Several readyRead signals before the event loop turns share one queued delivery, which reads
    // all that has come in. The waits in flushWrites and readChar can raise this signal too, and
    // the queue keeps the handler from running inside them.
    connect(&m_port, &DevicePort::readyRead, this, [this] {
        if (m_deliveryQueued)
            return;
        m_deliveryQueued = true;
        QMetaObject::invokeMethod(this, [this] { deliverReceived(); }, Qt::QueuedConnection);
    });
    connect(&m_port, &DevicePort::errorOccurred, this, &VaComm::onError);
}

VaComm::~VaComm()
{
    // The port closes before the hold is released, so nobody can get the hold while the device is
    // still open here.
    if (m_port.isOpen())
        m_port.close();
    releaseRunHold();
}

QString VaComm::devicePath() const { return platform::comDevicePath(m_portNum); }

void VaComm::setBaudRate(int baud)
{
    m_baud = baud;
    if (m_port.isOpen())
        m_port.setBaudRate(baud);
}

void VaComm::setDataBits(int code)
{
    m_dataBits = code;
    if (m_port.isOpen())
        m_port.setDataBits(toDataBits(code));
}

void VaComm::setParity(int code)
{
    m_parity = code;
    if (m_port.isOpen())
        m_port.setParity(toParity(code));
}

void VaComm::setStopBits(int code)
{
    m_stopBits = code;
    if (m_port.isOpen())
        m_port.setStopBits(toStopBits(code));
}

// Needs an open port. Flow control stays off so that RTS remains free for setRTS; with hardware
// flow control the driver would drive that line.
void VaComm::applyLineSettings()
{
    m_port.setBaudRate(m_baud);
    m_port.setDataBits(toDataBits(m_dataBits));
    m_port.setParity(toParity(m_parity));
    m_port.setStopBits(toStopBits(m_stopBits));
    m_port.setFlowControl(QSerialPort::NoFlowControl);
}

void VaComm::open()
{
    if (m_port.isOpen())
        m_port.close();
    // Cleared before the first throw, so a failed open leaves the port inactive and onError emits
    // no portLost for errors raised while opening.
    m_active = false;
    m_lost = false;
    const QString name = portName();
    const QString path = devicePath();
    if (path.isEmpty())
        throw SerialError(SerialError::NotFound, QStringLiteral("%1 does not exist").arg(name));
    // Another program's run holds this port between its phases; a run of
    // ours takes its hold before the port opens.
    const std::string device = QFile::encodeName(path).toStdString();
    std::string holder;
    // The check for a foreign hold applies even outside a run. Our own hold is tried after it and
    // just when a run asked for one; either refusal leaves the holder's name for the message.
    const bool refused = PortRunHold::heldElsewhere(device, holder)
        || (m_holdForRun && !takeRunHold(device, holder));
    if (refused)
        throw SerialError(SerialError::InUse,
                          QStringLiteral("Can't open specified device: %1 is in use by another program (%2)")
                              .arg(name, QString::fromLocal8Bit(holder.c_str())));
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        // Code and text are saved first because clearError() resets them.
        const auto error = m_port.error();
        const QString detail = m_port.errorString();
        m_port.clearError();
        if (error == QSerialPort::DeviceNotFoundError || !deviceExists(path))
            throw SerialError(SerialError::NotFound,
                              QStringLiteral("%1 does not exist (%2)").arg(name, path));
        // QSerialPort reports PermissionError both for missing rights and for a device another
        // process has open; accessDenied tells the two apart, and the second case falls through to
        // InUse.
        if (error == QSerialPort::PermissionError && accessDenied(path)) {
            const QString group = owningGroup(path);
            // Resolves links, so the message names the real device node, the one whose group
            // stat() read.
            const QString device = QFileInfo(path).canonicalFilePath();
            throw SerialError(
                SerialError::Permission,
                QStringLiteral("Can't open specified device: no permission for %1 (%2); "
                               "add your user to the group \"%3\" and log in again")
                    .arg(device.isEmpty() ? path : device, name,
                         group.isEmpty() ? QStringLiteral("dialout") : group));
        }
        if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError)
            throw SerialError(SerialError::InUse,
                              QStringLiteral("Can't open specified device: %1 is in use by another program")
                                  .arg(name));
        throw SerialError(SerialError::Other,
                          QStringLiteral("Can't open specified device: %1 (%2)").arg(name, detail));
    }
    applyLineSettings();
    m_port.clearError();
    m_active = true;
    platform::DiagnosticLog::write("port", QStringLiteral("%1 opened (%2, %3 baud)").arg(name, path).arg(m_baud));
}

// Moves the hold to the given device. The old one is released before the new one is tried, so a
// refusal after a change of port leaves no hold at all and m_heldPath empty.
bool VaComm::takeRunHold(const std::string &device, std::string &holder)
{
    if (m_heldPath == device)
        return PortRunHold::acquire(device, holder); // the same name may lead to a new device
    if (!m_heldPath.empty())
        PortRunHold::release(m_heldPath); // the run went on to another port
    m_heldPath.clear();
    if (!PortRunHold::acquire(device, holder))
        return false;
    m_heldPath = device;
    platform::DiagnosticLog::write("port", QStringLiteral("%1 held for the run").arg(portName()));
    return true;
}

void VaComm::holdForRun()
{
    m_holdForRun = true;
    if (!m_port.isOpen())
        return;
    const std::string device = QFile::encodeName(devicePath()).toStdString();
    std::string holder;
    takeRunHold(device, holder); // refused: the next open says so
}

// Does no harm without a hold, which the destructor relies on. Clearing the flag keeps later opens
// from taking a new one.
void VaComm::releaseRunHold()
{
    m_holdForRun = false;
    if (m_heldPath.empty())
        return;
    PortRunHold::release(m_heldPath);
    m_heldPath.clear();
    platform::DiagnosticLog::write("port", QStringLiteral("%1 let go after the run").arg(portName()));
}

void VaComm::close()
{
    if (m_port.isOpen()) {
        m_port.close();
        platform::DiagnosticLog::write("port", QStringLiteral("%1 closed").arg(portName()));
    }
    // Reset even when the port is already closed: after a lost device this is what ends the active
    // state.
    m_active = false;
    m_lost = false;
    m_port.clearError();
}

bool VaComm::flushWrites()
{
    // Commands go out at once: the callers sleep or poll without an event
    // loop right after writing.
    while (m_port.isOpen() && m_port.bytesToWrite() > 0) {
        // The 3000 ms limit is for one wait, not the whole write, so a long block may take longer
        // as long as bytes keep leaving.
        if (!m_port.waitForBytesWritten(3000))
            return false;
    }
    // An error during the wait can make onError close the port, which ends the loop with bytes
    // unsent; that must not count as success.
    return m_port.isOpen();
}

bool VaComm::writeText(const QByteArray &text) { return writeBuf(text.constData(), int(text.size())); }

bool VaComm::writeBuf(const char *data, int count)
{
    if (!m_port.isOpen() || m_lost)
        return false;
    if (count <= 0)
        return true;
    if (platform::DiagnosticLog::enabled()) {
        // Commands whole; a transfer's blocks by their size only.
        const QByteArray bytes(data, count);
        // A 64-byte command is logged in full, a 65-byte one as "tx 65 bytes".
        if (count <= 64)
            platform::DiagnosticLog::bytes("port", "tx", bytes);
        else
            platform::DiagnosticLog::write("port", QStringLiteral("tx %1 bytes").arg(count));
    }
    if (m_port.write(data, count) != count)
        return false;
    return flushWrites();
}

bool VaComm::readChar(char &c)
{
    if (!m_port.isOpen())
        return false;
    if (m_port.bytesAvailable() == 0)
        m_port.waitForReadyRead(0); // polls the device once, does not block
    // Checked again because the poll may have hit an error and closed the port. A byte taken here
    // is gone from the buffer, so the receive handler does not get it.
    if (!m_port.isOpen() || m_port.bytesAvailable() == 0)
        return false;
    return m_port.getChar(&c);
}

void VaComm::purgeRead()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Input);
}

void VaComm::purgeWrite()
{
    if (m_port.isOpen())
        m_port.clear(QSerialPort::Output);
}

void VaComm::setDTR(bool on)
{
    if (m_port.isOpen())
        m_port.setDataTerminalReady(on);
}

void VaComm::setRTS(bool on)
{
    if (m_port.isOpen())
        m_port.setRequestToSend(on);
}

ModemLines VaComm::modemStatus()
{
    if (!m_active)
        return {};
    const auto gone = [this] {
        return SerialError(SerialError::Other,
                           QStringLiteral("%1: the device has gone").arg(portName()));
    };
    if (m_lost || !m_port.isOpen())
        throw gone();
    // Drops any older error, so the one read after pinoutSignals() belongs to that call.
    m_port.clearError();
    const QSerialPort::PinoutSignals s = m_port.pinoutSignals();
    const auto error = m_port.error();
    // onError may have run inside pinoutSignals() and closed the port, hence the second look at
    // the same conditions.
    if (m_lost || !m_port.isOpen())
        throw gone();
    // A pseudo-terminal has no modem lines: that is not a lost device.
    if (error == QSerialPort::UnsupportedOperationError) {
        m_port.clearError();
        return {};
    }
    if (error != QSerialPort::NoError)
        throw SerialError(SerialError::Other,
                          QStringLiteral("%1: %2").arg(portName(), m_port.errorString()));
    return {s.testFlag(QSerialPort::DataSetReadySignal), s.testFlag(QSerialPort::ClearToSendSignal)};
}

void VaComm::deliverReceived()
{
    // Reset before the handler runs, so bytes that arrive meanwhile can queue another delivery.
    m_deliveryQueued = false;
    // Without a handler the bytes stay in the port's buffer for code that reads port() directly.
    if (!m_port.isOpen() || !m_rxHandler)
        return;
    const QByteArray data = m_port.readAll();
    if (!data.isEmpty()) {
        platform::DiagnosticLog::bytes("port", "rx", data);
        const RxHandler handler = m_rxHandler; // the handler may detach itself
        handler(data);
    }
}

void VaComm::onError(QSerialPort::SerialPortError error)
{
    // A hung-up pty reads as end of file, which the port reports as a read
    // error (over and over while it stays open): that is a lost device too.
    const bool lost = error == QSerialPort::ResourceError
        || ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && m_port.isOpen()
            && platform::portHungUp(m_port.handle()));
    if (!lost)
        return; // unsupported modem lines, poll time-outs: reported by the calls
    if (m_port.isOpen())
        m_port.close();
    // m_lost is set before the signal, so listeners already see lost() as true and further errors
    // do not emit it again.
    if (m_active && !m_lost) {
        m_lost = true;
        emit portLost(QStringLiteral("%1: the device has gone").arg(portName()));
    }
}

} // namespace serial
