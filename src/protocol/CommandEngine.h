#pragma once
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QByteArray>
#include <functional>

namespace protocol {

// What the transfer-state step of the receive event needs from the file
// transfer and the upload job; the transfer side fills these in. Unset
// hooks do nothing (cancelRequested reads false, sendCount reads 1).
struct TransferHooks {
    std::function<bool()> cancelRequested;          // CancelRequested
    std::function<void()> disableFinishUpload;      // Timer_FinishUpload off
    std::function<void(int)> restartFinishUpload;   // off, interval, on
    std::function<void()> enableXMLUpload;          // Timer_XMLUpload on
    std::function<int()> sendCount;                 // FSendCount
    // Progress of the current item's row (CurrentItemIndex + 1) and its
    // elapsed time from ItemStartTick.
    std::function<void(float)> setUnpackProgress;
    std::function<void()> clearYModemFiles;         // VaYModem1's file list
};

// The text command engine on VaComm: writes commands, gathers what the
// device sends in FRxBuffer, hands complete answers to the transfer states
// or to the identification chain, reads one answer by polling, and lends
// the port to the YModem transfer.
class CommandEngine {
public:
    CommandEngine(serial::VaComm &comm, serial::SerialView &view);
    ~CommandEngine();

    QByteArray FRxBuffer;
    int FPendingQuery = 0;  // identification answer awaited, 0..5
    int FTransferState = 0; // what a file transfer expects, 0..3
    serial::VaComm::RxHandler FSavedRxHandler;

    TransferHooks transfer;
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
    void transferStateStep();
    void restartFinishUpload(int interval);

    serial::VaComm &m_comm;
    serial::SerialView &m_view;
};

} // namespace protocol
