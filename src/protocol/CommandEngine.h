#pragma once
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QByteArray>
#include <functional>

namespace protocol {

// The text command engine on VaComm: writes commands, gathers what the
// device sends in FRxBuffer, hands complete answers to the current listener
// (the upload job while it awaits the device) or to the identification
// chain, reads one answer by polling, and lends the port to the YModem
// transfer.
class CommandEngine {
public:
    CommandEngine(serial::VaComm &comm, serial::SerialView &view);
    ~CommandEngine();

    QByteArray FRxBuffer;
    int FPendingQuery = 0;  // identification answer awaited, 0..5
    serial::VaComm::RxHandler FSavedRxHandler;

    // Complete answers go here first: true when the listener took them
    // (the identification chain then does not see them). The upload job
    // sets it while it awaits the device's unpack report.
    std::function<bool(QByteArray &rxBuffer)> lineListener;
    // Any data from the device: automatic mode disarms its watchdog here.
    std::function<void()> onDeviceData;
    // Runs the identification step for FPendingQuery.
    std::function<void(int)> identificationStep;

    bool SendCommand(const QByteArray &command);
    int ReadAnswer(char *buffer, int capacity, const QByteArray &expected, int timeoutMs);
    void VaCommRxBuf(const QByteArray &received);
    bool DetachReceiver();
    bool AttachReceiver();

    // Binds VaCommRxBuf as the port's receive handler.
    void bindReceiver();

    serial::VaComm &comm() { return m_comm; }

private:
    serial::VaComm &m_comm;
    serial::SerialView &m_view;
};

} // namespace protocol
