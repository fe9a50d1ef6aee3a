/*
 * Connects the serial port to the text protocol in two ways. Received data is gathered in
 * FRxBuffer and, once a line end is in it, offered to the listener and then to the identification
 * step; ReadAnswer instead polls the port byte by byte into the caller's buffer. DetachReceiver
 * and AttachReceiver work as a pair around a transfer, the second putting back the handler the
 * first saved.
 */
#include "protocol/CommandEngine.h"

#include "platform/DiagnosticLog.h"
#include "platform/System.h"

#include <QThread>
#include <cstring>

namespace protocol {

CommandEngine::CommandEngine(serial::VaComm &comm, serial::SerialView &view)
    : m_comm(comm), m_view(view)
{
    bindReceiver();
}

// The handler captures this, so it must be gone before the engine is.
CommandEngine::~CommandEngine() { m_comm.setRxHandler({}); }

void CommandEngine::bindReceiver()
{
    m_comm.setRxHandler([this](const QByteArray &data) { VaCommRxBuf(data); });
}

bool CommandEngine::SendCommand(const QByteArray &command)
{
    if (m_comm.writeText(command + "\r\n"))
        return true;
    m_view.setStatusMessage(serial::kImageError, QStringLiteral("COMMUNICATION ERROR"));
    return false;
}

int CommandEngine::ReadAnswer(char *buffer, int capacity, const QByteArray &expected, int timeoutMs)
{
    if (!buffer || capacity <= 0)
        return 0;
    buffer[0] = 0;
    bool notFound = true;
    std::uint32_t start = platform::tickCount();
    int n = 0;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    while (platform::tickCount() - start < std::uint32_t(timeoutMs)) {
        // A full buffer ends the read before another byte is taken, so the
        // rest of the answer stays in the port for the receive event.
        if (n >= capacity - 1)
            break;
        char c;
        if (!m_comm.readChar(c)) {
            QThread::msleep(1);
            continue;
        }
        buffer[n++] = c;
        buffer[n] = 0;
        start = platform::tickCount(); // idle time-out: restarts with every byte
        // A match needs at least one byte beyond the expected text: for "\r\n", the two bytes
        // alone do not end the read, but "A\r\n" does at n = 3.
        if (n - 1 >= expected.size()
            && QByteArray::fromRawData(buffer, n).contains(expected)) {
            notFound = false;
            break;
        }
    }
    if (platform::DiagnosticLog::enabled())
        platform::DiagnosticLog::write("port", QStringLiteral("read answer %1: %2")
                                                   .arg(notFound ? QStringLiteral("not complete")
                                                                 : QStringLiteral("complete"),
                                                        platform::DiagnosticLog::printable(QByteArray(buffer, n))));
    // A time-out or a full buffer gives 0, yet the bytes read so far stay in the buffer,
    // terminated.
    return notFound ? 0 : n;
}

void CommandEngine::VaCommRxBuf(const QByteArray &received)
{
    // An answer may arrive in pieces, so data is appended; whoever handles it must remove what it
    // took, or it is offered again with the next data.
    FRxBuffer.append(received);
    if (onDeviceData)
        onDeviceData();
    if (!FRxBuffer.contains("\r\n"))
        return;
    if (lineListener && lineListener(FRxBuffer))
        return;
    if (FPendingQuery != 0 && identificationStep)
        identificationStep(FPendingQuery);
}

namespace {
// The port's hand-over to a transfer and back: closed, a pause, the
// receive handler swapped, a pause, open again.
constexpr unsigned long kAfterCloseMs = 100;
constexpr unsigned long kBeforeOpenMs = 200;
} // namespace

bool CommandEngine::DetachReceiver()
{
    m_comm.close();
    QThread::msleep(kAfterCloseMs);
    // Saved here for AttachReceiver. A second detach without an attach between would save the
    // empty handler and lose the real one.
    FSavedRxHandler = m_comm.rxHandler();
    m_comm.setRxHandler({});
    QThread::msleep(kBeforeOpenMs);
    m_comm.purge();
    try {
        m_comm.open();
    } catch (const serial::SerialError &e) {
        m_view.setStatusMessage(serial::kImageError, e.message);
        return false;
    }
    m_comm.purge(); // what arrived while closed is not for the transfer
    return true;
}

bool CommandEngine::AttachReceiver()
{
    m_comm.close();
    QThread::msleep(kBeforeOpenMs);
    // Restored before the port opens, so early bytes find their receiver, and the handler is back
    // even when opening fails.
    m_comm.setRxHandler(FSavedRxHandler);
    try {
        m_comm.open();
    } catch (const serial::SerialError &e) {
        m_view.setStatusMessage(serial::kImageError, e.message);
        return false;
    }
    return true;
}

} // namespace protocol
