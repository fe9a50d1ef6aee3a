#include "protocol/CommandEngine.h"

#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "protocol/TextTools.h"

#include <QThread>
#include <cstring>

namespace protocol {

CommandEngine::CommandEngine(serial::VaComm &comm, serial::SerialView &view)
    : m_comm(comm), m_view(view)
{
    bindReceiver();
}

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
    return notFound ? 0 : n;
}

void CommandEngine::VaCommRxBuf(const QByteArray &received)
{
    FRxBuffer.append(received);
    if (onDeviceData)
        onDeviceData();
    if (!FRxBuffer.contains("\r\n"))
        return;
    if (FTransferState > 1) {
        transferStateStep();
        return;
    }
    if (FPendingQuery != 0 && identificationStep)
        identificationStep(FPendingQuery);
}

void CommandEngine::restartFinishUpload(int interval)
{
    if (transfer.restartFinishUpload)
        transfer.restartFinishUpload(interval);
}

namespace {
bool isErrorLine(const QByteArray &line) { return line.trimmed().toLower().startsWith("error"); }
} // namespace

void CommandEngine::transferStateStep()
{
    if (transfer.cancelRequested && transfer.cancelRequested()) {
        FTransferState = 0;
        FRxBuffer.clear();
        if (transfer.disableFinishUpload)
            transfer.disableFinishUpload();
        if (transfer.enableXMLUpload)
            transfer.enableXMLUpload();
        return;
    }
    // Every complete line counts: an error line in the middle of a chunk
    // fails the item as much as one at its end.
    while (FTransferState == 2 && FRxBuffer.contains("\r\n")) {
        const qsizetype end = FRxBuffer.indexOf("\r\n");
        const QByteArray line = FRxBuffer.left(end).trimmed();
        if (line.isEmpty()) {
            FRxBuffer.remove(0, end + 2);
        } else if (line == "unz") {
            FRxBuffer.remove(0, end + 2);
            if (transfer.disableFinishUpload)
                transfer.disableFinishUpload();
            FTransferState = 3;
        } else if (LeadingNumber(line) != 0 && !isErrorLine(line)) {
            const long count = LeadingNumber(line);
            FRxBuffer.remove(0, end + 2);
            int sendCount = transfer.sendCount ? transfer.sendCount() : 1;
            if (sendCount <= 0)
                sendCount = 1;
            const double percent = double(count) * 100.0 / sendCount * 0.3 + 70.0;
            if (transfer.setUnpackProgress)
                transfer.setUnpackProgress(float(percent));
            restartFinishUpload(10000);
        } else {
            // Not a count: the watchdog fires at once and shows the text.
            restartFinishUpload(1);
            return;
        }
    }
    if (FTransferState == 3 && FRxBuffer.contains("\r\n")) {
        // "del" ends the member unless an error line came before it.
        const QList<QByteArray> lines = FRxBuffer.left(FRxBuffer.lastIndexOf("\r\n")).split('\n');
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed();
            if (isErrorLine(line))
                break;
            if (line == "del") {
                FRxBuffer.clear();
                if (transfer.enableXMLUpload)
                    transfer.enableXMLUpload();
                return;
            }
        }
        restartFinishUpload(1);
    }
}

bool CommandEngine::DetachReceiver()
{
    m_comm.close();
    QThread::msleep(100);
    FSavedRxHandler = m_comm.rxHandler();
    m_comm.setRxHandler({});
    QThread::msleep(200);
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
    if (transfer.clearYModemFiles)
        transfer.clearYModemFiles();
    m_comm.close();
    QThread::msleep(200);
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
