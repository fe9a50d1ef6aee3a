#include "serial/VaYModem.h"

#include "platform/DiagnosticLog.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace serial {
namespace {

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr char kPad = 0x1A; // what fills the last block of a file
constexpr int kLongBlock = 1024;  // a block that starts with STX
constexpr int kShortBlock = 128;  // a block that starts with SOH
constexpr int kCancelBytes = 8; // more than two, in case some fall into a block the receiver still reads

// CRC-16/XMODEM (polynomial 0x1021, start 0), a byte at a time from a table.
struct CrcTable {
    quint16 t[256];
    constexpr CrcTable() : t{}
    {
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? quint16((c << 1) ^ 0x1021) : quint16(c << 1);
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

quint16 crc16Xmodem(const char *data, qsizetype n)
{
    quint16 crc = 0;
    for (qsizetype i = 0; i < n; ++i)
        crc = quint16((crc << 8) ^ kCrc.t[((crc >> 8) ^ quint8(data[i])) & 0xFF]);
    return crc;
}

// One block: start byte, number, its complement, the data, CRC high first.
QByteArray frame(quint8 number, const QByteArray &data)
{
    QByteArray f;
    f.reserve(data.size() + 5);
    f.append(data.size() == kLongBlock ? STX : SOH);
    f.append(char(number));
    f.append(char(~number));
    f.append(data);
    const quint16 crc = crc16Xmodem(data.constData(), data.size());
    f.append(char(crc >> 8));
    f.append(char(crc & 0xFF));
    return f;
}

} // namespace

VaYModem::VaYModem(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VaYModem::onTimeout);
}

VaYModem::~VaYModem()
{
    // The port must not call into a sender that is gone.
    if (m_ownsRx && m_comm)
        m_comm->setRxHandler(std::move(m_savedRx));
}

void VaYModem::setComm(VaComm *comm)
{
    if (running())
        return;
    m_comm = comm;
}

bool VaYModem::Execute()
{
    if (m_state != State::Idle)
        return false;
    m_fileIndex = 0;
    m_endOfBatch = false;
    m_rx.clear();
    m_rxPos = 0;
    m_errors = 0;
    m_cans = 0;
    m_cancelPending = false;
    m_endCode = Success;
    m_state = State::WaitStart;
    if (!m_comm || !m_comm->port().isOpen() || m_comm->lost()) {
        finish(PortError, false);
        return true;
    }

    m_savedRx = m_comm->rxHandler();
    m_ownsRx = true;
    m_comm->setRxHandler([this](const QByteArray &bytes) { onReceived(bytes); });
    DevicePort &port = m_comm->port();
    m_lostConn = connect(m_comm, &VaComm::portLost, this, [this] { finish(PortError, false); });
    m_errorConn = connect(&port, &DevicePort::errorOccurred, this, &VaYModem::onPortError);
    // The answer to a block is taken as soon as the port announces it, not
    // a turn of the event loop later through the port's delivery (which
    // then finds nothing left): the line waits for the next block.
    m_readConn = connect(&port, &DevicePort::readyRead, this, [this] {
        if (m_comm && m_state != State::Idle && m_state != State::Ending)
            onReceived(m_comm->port().readAll());
    });
    m_writtenConn = connect(&port, &DevicePort::bytesWritten, this, [this] {
        if (!m_comm || m_comm->port().bytesToWrite() > 0)
            return;
        if (m_state == State::Ending)
            complete();
        else if (m_state != State::Idle && m_state != State::WaitStart)
            armTimer(m_frame.size() + 1); // the receiver's time to answer counts from the block's last byte
    });
    armTimer();
    // The receiver's first 'C' may have arrived while nobody listened; it
    // waits in the port's buffer, and no new readyRead will announce it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_state == State::WaitStart && m_comm && m_comm->port().isOpen())
                onReceived(m_comm->port().readAll());
        },
        Qt::QueuedConnection);
    return true;
}

void VaYModem::Cancel()
{
    switch (m_state) {
    case State::WaitHeaderAck:
    case State::WaitDataAck:
    case State::WaitEotAck:
        // A receiver may read our CANs together with the block before them
        // and throw them away with the rest of its input once it has
        // answered: they go out when the line is quiet, after the answer.
        m_cancelPending = true;
        break;
    default:
        finish(CancelledByUser, true);
        break;
    }
}

void VaYModem::onReceived(const QByteArray &bytes)
{
    if (m_state == State::Idle || m_state == State::Ending || bytes.isEmpty())
        return;
    m_rx.append(bytes);
    process();
}

void VaYModem::process()
{
    // A handler of packetEvent may run the event loop and so deliver more
    // bytes: they are appended and taken by the loop that is already here.
    if (m_processing)
        return;
    m_processing = true;
    while (m_rxPos < m_rx.size() && m_state != State::Idle && m_state != State::Ending)
        handleByte(m_rx.at(m_rxPos++));
    m_rx.clear();
    m_rxPos = 0;
    m_processing = false;
}

void VaYModem::handleByte(char b)
{
    if (m_cancelPending) {
        finish(CancelledByUser, true);
        return;
    }
    if (b == CAN) {
        if (++m_cans >= 2)
            finish(CancelledByReceiver, false);
        return;
    }
    m_cans = 0;
    switch (m_state) {
    case State::WaitStart:
        if (b == 'C') {
            m_errors = 0;
            sendHeader();
        }
        break;
    case State::WaitHeaderAck:
        if (b == ACK) {
            m_errors = 0;
            if (m_endOfBatch) {
                finish(Success, false);
            } else {
                m_state = State::WaitDataStart;
                armTimer();
            }
        } else if (b == NAK || b == 'C') {
            retry(TooManyErrors); // receivers ask for a spoilt block 0 again with 'C'
        }
        break;
    case State::WaitDataStart:
        if (b == 'C') {
            m_errors = 0;
            sendNextData();
        }
        break;
    case State::WaitDataAck:
        if (b == ACK) {
            m_errors = 0;
            m_acked += m_frameData;
            const int packet = m_packet;
            const qint64 acked = m_acked;
            sendNextData(); // the line first, the progress after
            emit packetEvent(packet, acked);
        } else if (b == NAK || (b == 'C' && m_packet == 1)) {
            retry(TooManyErrors); // the first data block is asked for again with 'C'
        }
        break;
    case State::WaitEotAck:
        if (b == ACK) {
            fileDone();
        } else if (b == NAK) {
            // The receiver answers the first EOT with NAK to be sure of it.
            if (++m_eotNaks == 1)
                transmit(m_frame);
            else
                retry(TooManyErrors);
        } else if (b == 'C') {
            // Our EOT was taken but its ACK was lost: the receiver already
            // asks for the next block 0.
            fileDone();
            handleByte(b);
        }
        break;
    case State::Idle:
    case State::Ending:
        break;
    }
}

void VaYModem::onTimeout()
{
    if (m_cancelPending && m_state != State::Ending) {
        finish(CancelledByUser, true);
        return;
    }
    switch (m_state) {
    case State::Idle:
        break;
    case State::Ending:
        complete(); // the cancel bytes did not drain; the end is known anyway
        break;
    case State::WaitStart:
        if (++m_errors > m_maxErrors)
            finish(TimedOut, true);
        else
            armTimer();
        break;
    case State::WaitDataStart:
        // The 'C' for the data went missing; the receiver waits for block 1.
        if (++m_errors > m_maxErrors)
            finish(TimedOut, true);
        else
            sendNextData();
        break;
    case State::WaitHeaderAck:
    case State::WaitDataAck:
    case State::WaitEotAck:
        retry(TimedOut);
        break;
    }
}

void VaYModem::onPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ResourceError || error == QSerialPort::WriteError
        || error == QSerialPort::ReadError)
        finish(PortError, false);
}

void VaYModem::sendHeader()
{
    QByteArray payload;
    if (m_fileIndex >= m_files.size()) {
        m_endOfBatch = true; // an empty name ends the batch
    } else {
        const QString path = m_files.at(m_fileIndex);
        closeFile();
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            finish(FileError, true);
            return;
        }
        const QFileInfo info(path);
        m_fileSize = m_file.size();
        payload = QFile::encodeName(info.fileName());
        payload.append('\0');
        payload.append(QByteArray::number(m_fileSize));
        const qint64 mtime = info.lastModified().toSecsSinceEpoch();
        if (mtime > 0)
            payload.append(' ').append(QByteArray::number(mtime, 8));
        if (payload.size() > kLongBlock) {
            finish(FileError, true);
            return;
        }
    }
    payload.append(QByteArray((payload.size() <= kShortBlock ? kShortBlock : kLongBlock) - payload.size(), '\0'));
    m_offset = 0;
    m_acked = 0;
    m_packet = 0;
    m_frameData = 0;
    m_frame = frame(0, payload);
    m_state = State::WaitHeaderAck;
    platform::DiagnosticLog::write("ymodem", m_endOfBatch ? QStringLiteral("block 0: end of the batch")
                                                          : QStringLiteral("block 0: %1, %2 bytes")
                                                                .arg(QFileInfo(m_files.at(m_fileIndex)).fileName())
                                                                .arg(m_fileSize));
    transmit(m_frame);
}

void VaYModem::sendNextData()
{
    if (m_offset >= m_fileSize) {
        sendEot();
        return;
    }
    // Long blocks, except at the end of the file where short blocks carry
    // the rest in fewer bytes: up to seven of them (931 bytes) beat one long
    // block (1029).
    const qint64 rest = m_fileSize - m_offset;
    const int size = rest > 7 * kShortBlock ? kLongBlock : kShortBlock;
    const int take = int(std::min<qint64>(rest, size));
    QByteArray data = m_file.read(take);
    if (data.size() != take) {
        finish(FileError, true); // shorter than it said, or unreadable
        return;
    }
    data.append(QByteArray(size - take, kPad));
    ++m_packet;
    m_frameData = take;
    m_offset += take;
    m_frame = frame(quint8(m_packet), data);
    m_state = State::WaitDataAck;
    if (platform::DiagnosticLog::enabled())
        platform::DiagnosticLog::write("ymodem", QStringLiteral("block %1: %2 bytes of the file at %3")
                                                     .arg(m_packet)
                                                     .arg(take)
                                                     .arg(m_offset - take));
    transmit(m_frame);
}

void VaYModem::sendEot()
{
    m_eotNaks = 0;
    m_frameData = 0;
    m_frame = QByteArray(1, EOT);
    m_state = State::WaitEotAck;
    transmit(m_frame);
}

void VaYModem::fileDone()
{
    closeFile();
    ++m_fileIndex;
    m_errors = 0;
    m_state = State::WaitStart;
    armTimer();
}

void VaYModem::retry(int failCode)
{
    if (++m_errors > m_maxErrors) {
        platform::DiagnosticLog::write("ymodem", QStringLiteral("block %1 given up after %2 retries: %3")
                                                     .arg(m_packet)
                                                     .arg(m_maxErrors)
                                                     .arg(YModemExitText(failCode)));
        finish(failCode, true);
        return;
    }
    platform::DiagnosticLog::write("ymodem", QStringLiteral("block %1 again (%2 of %3 retries): %4")
                                                 .arg(m_packet)
                                                 .arg(m_errors)
                                                 .arg(m_maxErrors)
                                                 .arg(YModemExitText(failCode)));
    transmit(m_frame);
}

bool VaYModem::transmit(const QByteArray &bytes)
{
    if (!m_comm || !m_comm->port().isOpen() || m_comm->lost()) {
        finish(PortError, false);
        return false;
    }
    DevicePort &port = m_comm->port();
    const qint64 n = port.write(bytes);
    // Hand the block to the driver now, not at the next turn of the event
    // loop: the line waits for it. Whatever does not fit goes later.
    if (n == bytes.size())
        port.flush();
    if (m_state == State::Ending || m_state == State::Idle)
        return false; // the write reported a port error
    if (n != bytes.size()) {
        finish(PortError, false);
        return false;
    }
    // Whatever else had arrived asked for what was just sent: an answer to
    // this block comes after it.
    m_rx.clear();
    m_rxPos = 0;
    armTimer(bytes.size() + 1);
    return true;
}

int VaYModem::lineTimeMs(qint64 bytes) const
{
    // Ten bits a byte (start, eight data, stop) at the port's rate. A USB
    // port is faster than its rate says; a UART, or a device that paces
    // its line, is not.
    const qint64 baud = m_comm ? m_comm->baudRate() : 0;
    if (baud <= 0 || bytes <= 0)
        return 0;
    return int(qMin<qint64>((bytes * 10 * 1000 + baud - 1) / baud, INT_MAX / 2));
}

void VaYModem::armTimer(qint64 bytesOnLine)
{
    // The receiver answers once our bytes are through and its answer has
    // come back: the time-out starts after the time they take on the line.
    m_timer.start(m_timeout + lineTimeMs(bytesOnLine));
}

void VaYModem::finish(int code, bool cancelReceiver)
{
    if (m_state == State::Idle || m_state == State::Ending)
        return;
    m_timer.stop();
    closeFile();
    m_cancelPending = false;
    m_state = State::Ending;
    m_endCode = code;
    platform::DiagnosticLog::write("ymodem", QStringLiteral("end %1: %2").arg(code).arg(YModemExitText(code)));
    m_rx.clear();
    m_rxPos = 0;
    const bool portOk = m_comm && m_comm->port().isOpen() && !m_comm->lost();
    if (cancelReceiver && portOk && m_comm->port().write(QByteArray(kCancelBytes, CAN)) == kCancelBytes)
        m_comm->port().flush();
    // Bytes still queued are lost when the caller closes the port: let them
    // drain first, within the time-out.
    if (m_state == State::Ending && portOk && m_comm->port().isOpen() && m_comm->port().bytesToWrite() > 0) {
        m_timer.start(m_timeout + lineTimeMs(m_comm->port().bytesToWrite()));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { complete(); }, Qt::QueuedConnection);
}

void VaYModem::complete()
{
    if (m_state != State::Ending)
        return;
    m_timer.stop();
    disconnect(m_lostConn);
    disconnect(m_errorConn);
    disconnect(m_writtenConn);
    disconnect(m_readConn);
    if (m_ownsRx && m_comm)
        m_comm->setRxHandler(std::move(m_savedRx));
    m_savedRx = {};
    m_ownsRx = false;
    m_state = State::Idle;
    emit transferEnd(m_endCode);
}

void VaYModem::closeFile()
{
    if (m_file.isOpen())
        m_file.close();
}

QString YModemExitText(int code)
{
    switch (code) {
    case VaYModem::Success: return QStringLiteral("transfer complete");
    case VaYModem::TimedOut: return QStringLiteral("the device stopped answering (time-out)");
    case VaYModem::TooManyErrors: return QStringLiteral("too many transmission errors");
    case VaYModem::CancelledByReceiver: return QStringLiteral("cancelled by the device");
    case VaYModem::CancelledByUser: return QStringLiteral("cancelled by the user");
    case VaYModem::PortError: return QStringLiteral("the port failed or was disconnected");
    case VaYModem::FileError: return QStringLiteral("the file cannot be read");
    default: return QStringLiteral("unknown transfer error");
    }
}

} // namespace serial
