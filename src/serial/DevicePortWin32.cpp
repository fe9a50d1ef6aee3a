/*
 * Offers a Win32 serial line as a QIODevice, with a thread of its own doing the traffic.
 * writeData() and readData() touch only the queues m_tx and m_rx; run() moves bytes between these
 * and the port and posts the signals to the object's event loop. m_bufferLock guards the queues,
 * and m_lineLock keeps calls on the running port apart; clear() alone holds both, the line's
 * first. m_changed wakes the blocking waits after each pass of the thread. close() must join the
 * thread before the port goes, since run() uses it without a null check.
 */
#include "serial/DevicePortWin32.h"

#include "isp/IspPort.h"

#include <QDeadlineTimer>
#include <QMetaObject>

namespace serial {

namespace {
constexpr qint64 kReadChunk = 4096;
// What one write hands the driver at a time, so that received bytes are
// taken between the pieces of a long write.
constexpr qint64 kWriteChunk = 1024;

char parityCode(QSerialPort::Parity p)
{
    switch (p) {
    case QSerialPort::OddParity: return 'O';
    case QSerialPort::EvenParity: return 'E';
    case QSerialPort::MarkParity: return 'M';
    case QSerialPort::SpaceParity: return 'S';
    default: return 'N';
    }
}
} // namespace

DevicePort::DevicePort(QObject *parent) : QIODevice(parent) {}

DevicePort::~DevicePort() { close(); }

bool DevicePort::open(OpenMode mode)
{
    if (isOpen())
        return false;
    std::string why;
    std::unique_ptr<IspPort> port = IspOpenSystemPort(m_name.toStdString(), why);
    if (!port) {
        const QString text = QString::fromLocal8Bit(why.c_str());
        // The programmer's port says which of these it met.
        if (text.contains(QLatin1String("no such port")))
            setError(QSerialPort::DeviceNotFoundError, text);
        else if (text.contains(QLatin1String("in use")))
            setError(QSerialPort::PermissionError, text);
        else
            setError(QSerialPort::OpenError, text);
        return false;
    }
    m_port = std::move(port);
    // The line settings may have been chosen before the port was open; they reach the driver here,
    // and a port that refuses them is let go again.
    if (!applyLine()) {
        m_port.reset();
        return false;
    }
    m_port->purge();
    m_rx.clear();
    m_tx.clear();
    m_writing = 0;
    m_lost = false;
    m_stop = false;
    m_readyQueued = false;
    // Unbuffered, so that QIODevice keeps no read buffer of its own and received bytes wait in
    // m_rx alone.
    QIODevice::open(mode | QIODevice::Unbuffered);
    clearError();
    // Started last: run() relies on the port, the empty queues and the cleared flags set above.
    m_thread = std::thread([this] { run(); });
    return true;
}

void DevicePort::close()
{
    // Also true for a thread that ended by itself after a lost device; it still has to be joined
    // before m_thread can be assigned or destroyed.
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    {
        QMutexLocker line(&m_lineLock);
        m_port.reset();
    }
    QMutexLocker buffers(&m_bufferLock);
    m_rx.clear();
    // Output still queued is discarded, not sent. A caller that needs it on the line calls
    // waitForBytesWritten() first.
    m_tx.clear();
    m_writing = 0;
    buffers.unlock();
    if (isOpen())
        QIODevice::close();
}

bool DevicePort::applyLine()
{
    if (!m_port)
        return true; // taken by the next open
    std::string why;
    QMutexLocker line(&m_lineLock);
    // The port takes stop bits as a number, where 15 stands for one and a half.
    const int stop = m_stopBits == QSerialPort::TwoStop ? 2 : m_stopBits == QSerialPort::OneAndHalfStop ? 15 : 1;
    if (!m_port->configureLine(m_baud, int(m_dataBits), parityCode(m_parity), stop, why)) {
        // setError() emits a signal, and a slot may call back into this port; with the lock still
        // held that call would deadlock.
        line.unlock();
        setError(QSerialPort::UnsupportedOperationError, QString::fromLocal8Bit(why.c_str()));
        return false;
    }
    return true;
}

bool DevicePort::setBaudRate(qint32 baud)
{
    // The value is kept even when the port refuses it, and the next open tries it again.
    m_baud = baud;
    return applyLine();
}

bool DevicePort::setDataBits(QSerialPort::DataBits bits)
{
    m_dataBits = bits;
    return applyLine();
}

bool DevicePort::setParity(QSerialPort::Parity parity)
{
    m_parity = parity;
    return applyLine();
}

bool DevicePort::setStopBits(QSerialPort::StopBits bits)
{
    m_stopBits = bits;
    return applyLine();
}

bool DevicePort::clear(QSerialPort::Directions directions)
{
    if (!isOpen())
        return false;
    QMutexLocker line(&m_lineLock);
    if (directions & QSerialPort::Output) {
        QMutexLocker buffers(&m_bufferLock);
        // Drops only what is still queued; a piece that run() has already taken is still written.
        m_tx.clear();
    }
    if (directions & QSerialPort::Input) {
        // What the driver holds goes too: read and dropped, the output kept.
        uint8_t scrap[kReadChunk];
        // At most 64 reads of 4096 bytes, 256 KiB, so a device that sends without pause cannot
        // keep the caller here.
        for (int i = 0; i < 64 && m_port; ++i) {
            const size_t n = m_port->readWithin(scrap, sizeof scrap, 0, 0);
            if (n == 0 || n == IspPort::Lost)
                break;
        }
        QMutexLocker buffers(&m_bufferLock);
        m_rx.clear();
    }
    return true;
}

bool DevicePort::setDataTerminalReady(bool on)
{
    QMutexLocker line(&m_lineLock);
    if (!m_port)
        return false;
    m_port->setDtr(on);
    return true;
}

bool DevicePort::setRequestToSend(bool on)
{
    QMutexLocker line(&m_lineLock);
    if (!m_port)
        return false;
    m_port->setRts(on);
    return true;
}

qint64 DevicePort::bytesAvailable() const
{
    QMutexLocker buffers(&m_bufferLock);
    return m_rx.size() + QIODevice::bytesAvailable();
}

qint64 DevicePort::bytesToWrite() const
{
    QMutexLocker buffers(&m_bufferLock);
    // Counts the piece in the thread's hands as well, which is in neither m_tx nor the driver for
    // certain.
    return m_tx.size() + m_writing;
}

bool DevicePort::waitForReadyRead(int msecs)
{
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    QMutexLocker buffers(&m_bufferLock);
    // Bytes already waiting give true at once, also after the device was lost. The deadline is
    // fixed before the loop, so the thread's frequent wake-ups do not extend it.
    while (m_rx.isEmpty() && !m_lost && isOpen()) {
        if (!m_changed.wait(&m_bufferLock, deadline))
            break;
    }
    if (m_rx.isEmpty())
        return false;
    // A slot on readyRead will usually read, and readData() takes this same lock.
    buffers.unlock();
    emit readyRead();
    return true;
}

bool DevicePort::waitForBytesWritten(int msecs)
{
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    QMutexLocker buffers(&m_bufferLock);
    while ((!m_tx.isEmpty() || m_writing > 0) && !m_lost && isOpen()) {
        if (!m_changed.wait(&m_bufferLock, deadline))
            break;
    }
    // With nothing to send this is true at once; a lost device gives false even when the queue is
    // empty.
    return m_tx.isEmpty() && m_writing == 0 && !m_lost;
}

qint64 DevicePort::readData(char *data, qint64 maxSize)
{
    QMutexLocker buffers(&m_bufferLock);
    // An empty queue gives 0, not an error, and what arrived before a loss can still be read.
    const qint64 n = qMin<qint64>(maxSize, m_rx.size());
    if (n > 0) {
        memcpy(data, m_rx.constData(), size_t(n));
        m_rx.remove(0, n);
    }
    return n;
}

qint64 DevicePort::writeData(const char *data, qint64 maxSize)
{
    QMutexLocker buffers(&m_bufferLock);
    if (m_lost || !m_port)
        return -1;
    // Takes everything at once, however long, and never blocks; success means queued, not sent.
    m_tx.append(data, maxSize);
    return maxSize;
}

void DevicePort::setError(QSerialPort::SerialPortError error, const QString &text)
{
    m_error = error;
    setErrorString(text);
    if (error != QSerialPort::NoError)
        emit errorOccurred(error);
}

// The line's thread: writes what is queued, takes what arrived, and tells
// the event loop; ends when the port closes or the device has gone.
void DevicePort::run()
{
    uint8_t buffer[kReadChunk];
    while (!m_stop) {
        QByteArray piece;
        {
            QMutexLocker buffers(&m_bufferLock);
            // A queue of 2500 bytes goes out as 1024, 1024 and 452, with a read after each piece.
            piece = m_tx.left(kWriteChunk);
            m_tx.remove(0, piece.size());
            // Set under the same lock that empties m_tx, so waitForBytesWritten() never sees both
            // at zero while a piece is unwritten.
            m_writing = piece.size();
        }
        bool lost = false;
        QString why;
        if (!piece.isEmpty()) {
            // Held for one call at a time, so that DTR, RTS or a new baud rate can be set between
            // the pieces of a long write.
            QMutexLocker line(&m_lineLock);
            if (!m_port->write(reinterpret_cast<const uint8_t *>(piece.constData()), size_t(piece.size()))) {
                lost = true;
                why = QString::fromLocal8Bit(m_port->lostReason().c_str());
            }
        }
        size_t got = 0;
        if (!lost) {
            QMutexLocker line(&m_lineLock);
            // Waits about a millisecond when nothing is queued and nothing is to be sent.
            got = m_port->read(buffer, sizeof buffer);
            if (got == IspPort::Lost) {
                lost = true;
                got = 0;
                why = QString::fromLocal8Bit(m_port->lostReason().c_str());
            }
        }
        {
            QMutexLocker buffers(&m_bufferLock);
            m_writing = 0;
            if (got > 0)
                m_rx.append(reinterpret_cast<const char *>(buffer), qsizetype(got));
            // Set before the wake-up and under the lock, so a waiting caller sees the loss and
            // does not sleep on to its deadline.
            m_lost = lost;
            m_changed.wakeAll();
        }
        if (!piece.isEmpty() && !lost) {
            const qint64 written = piece.size();
            // Queued, so that the signal is emitted in the object's thread and not in this one.
            QMetaObject::invokeMethod(this, [this, written] { emit bytesWritten(written); }, Qt::QueuedConnection);
        }
        // At most one notice is pending, however many reads come before the event loop gets to it.
        if (got > 0 && !m_readyQueued.exchange(true))
            QMetaObject::invokeMethod(this, [this] {
                // Cleared before the signal: bytes that arrive while a slot runs then queue a new
                // notice. The check below skips a notice whose bytes were already read.
                m_readyQueued = false;
                if (bytesAvailable() > 0)
                    emit readyRead();
            }, Qt::QueuedConnection);
        if (lost) {
            QMetaObject::invokeMethod(this, [this, why] {
                setError(QSerialPort::ResourceError, why.isEmpty() ? QStringLiteral("the device has gone") : why);
            }, Qt::QueuedConnection);
            // The thread ends here but the port object stays until close(), which also joins the
            // thread.
            return;
        }
    }
}

} // namespace serial
