#pragma once
#include "serial/VaComm.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace serial {

// Batch YModem sender on VaComm: block 0 with name and size, 1024-byte
// blocks with CRC-16 (128-byte blocks where they save bytes at the end of
// a file), EOT answered NAK and repeated, and the empty block 0 that ends
// the batch.
//
// Event-driven on the GUI thread: Execute() only starts the transfer; the
// receiver's answers arrive through VaComm's receive handler, which the
// sender takes over while it runs and gives back before it reports the
// end. A block goes out only after the previous one was acknowledged, as
// one write that QSerialPort drains in the background, so the event loop
// never waits on the line.
//
// transferEnd() is always emitted from the event loop, never from inside
// Execute() or Cancel(), and exactly once per Execute() that returned true.
class VaYModem : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Timeout READ Timeout WRITE setTimeout)
    Q_PROPERTY(int MaxErrors READ MaxErrors WRITE setMaxErrors)
public:
    // Exit codes of transferEnd(). Only Success means that the receiver
    // acknowledged every block, every file's end and the end of the batch.
    enum ExitCode {
        Success = 0,
        TimedOut = 1,            // the receiver stopped answering
        TooManyErrors = 2,       // a block was refused more than MaxErrors times
        CancelledByReceiver = 3, // the receiver sent CAN CAN
        CancelledByUser = 4,     // Cancel()
        PortError = 5,           // the port is closed, failed or has vanished
        FileError = 6,           // a file of the list cannot be read
    };

    explicit VaYModem(QObject *parent = nullptr);
    ~VaYModem() override;

    void setComm(VaComm *comm);
    VaComm *comm() const { return m_comm; }

    // Milliseconds the receiver may take to answer a block, or to ask for
    // the next block 0, before that counts as an error (so the first 'C'
    // may take (MaxErrors + 1) x Timeout), counted from when the block has
    // been on the line at the port's rate (10 bits a byte).
    int Timeout() const { return m_timeout; }
    void setTimeout(int ms) { m_timeout = ms > 0 ? ms : 1; }
    // Errors in a row tolerated for one block; one more ends the transfer.
    int MaxErrors() const { return m_maxErrors; }
    void setMaxErrors(int n) { m_maxErrors = n >= 0 ? n : 0; }

    // The files of the next batch, in sending order.
    void clearFiles() { m_files.clear(); }
    void addFile(const QString &path) { m_files.append(path); }
    const QStringList &files() const { return m_files; }

    // Starts sending the file list on the open port; false (and no end
    // event) when a transfer is already running.
    bool Execute();
    // Stop: the receiver gets CAN CAN (once it has answered the block on
    // the line, within Timeout), the transfer ends with CancelledByUser.
    void Cancel();
    bool running() const { return m_state != State::Idle; }

    // The receive handler while a transfer runs; VaComm routes here.
    void onReceived(const QByteArray &bytes);

    // Index in files() of the file being sent.
    int currentFile() const { return m_fileIndex; }

signals:
    // After each acknowledged data block: its number in the file (1, 2, ...,
    // not wrapped) and the bytes of the current file delivered so far.
    void packetEvent(int packet, qint64 byteCount);
    void transferEnd(int exitCode);

private:
    enum class State {
        Idle,
        WaitStart,     // for the receiver's 'C' before a block 0
        WaitHeaderAck, // block 0 (or the empty one that ends the batch) sent
        WaitDataStart, // block 0 acknowledged, for the 'C' before the data
        WaitDataAck,   // a data block sent
        WaitEotAck,    // EOT sent
        Ending,        // the end code is known; the last bytes drain
    };

    void process();
    void handleByte(char b);
    void onTimeout();
    void onPortError(QSerialPort::SerialPortError error);
    void sendHeader();
    void sendNextData();
    void sendEot();
    void fileDone();
    void retry(int failCode);
    bool transmit(const QByteArray &frame);
    // Starts the wait for the receiver: Timeout after bytesOnLine (ours, and
    // its answer) have had their time on the line at the port's rate.
    void armTimer(qint64 bytesOnLine = 1);
    int lineTimeMs(qint64 bytes) const;
    void finish(int code, bool cancelReceiver);
    void complete();
    void closeFile();

    QPointer<VaComm> m_comm;
    QStringList m_files;
    int m_timeout = 5000;
    int m_maxErrors = 2;

    State m_state = State::Idle;
    QTimer m_timer;
    QByteArray m_rx;       // received, not yet looked at
    qsizetype m_rxPos = 0;
    bool m_processing = false;
    VaComm::RxHandler m_savedRx; // the port's handler before Execute()
    bool m_ownsRx = false;
    QMetaObject::Connection m_lostConn, m_errorConn, m_writtenConn, m_readConn;

    int m_fileIndex = 0;
    QFile m_file;
    qint64 m_fileSize = 0;
    qint64 m_offset = 0;   // file bytes in blocks sent (acknowledged or not)
    qint64 m_acked = 0;    // file bytes acknowledged
    int m_packet = 0;      // data blocks of this file sent
    bool m_endOfBatch = false;
    QByteArray m_frame;    // the last block sent, for a repeat
    int m_frameData = 0;   // file bytes in m_frame
    int m_errors = 0;
    int m_cans = 0;
    bool m_cancelPending = false; // Cancel() waits for the answer to the block on the line
    int m_eotNaks = 0;
    int m_endCode = Success;
};

// A short English text for an exit code, for the transfer error box.
QString YModemExitText(int code);

} // namespace serial
