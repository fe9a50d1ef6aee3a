#pragma once
#include <QByteArray>
#include <QIODevice>
#include <QMutex>
#include <QSerialPort>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <thread>

class IspPort;

namespace serial {

// A serial port on Windows with the signals QSerialPort gives (readyRead,
// bytesWritten, errorOccurred), built on the programmer's Win32 port. One
// thread owns the line: it writes what is queued and takes what the driver
// has received, polling every millisecond, and hands both to the event loop.
class DevicePort : public QIODevice {
    Q_OBJECT
public:
    explicit DevicePort(QObject *parent = nullptr);
    ~DevicePort() override;

    void setPortName(const QString &name) { m_name = name; }
    QString portName() const { return m_name; }

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool waitForReadyRead(int msecs) override;
    bool waitForBytesWritten(int msecs) override;
    bool flush() { return true; } // the line's thread writes at once

    bool setBaudRate(qint32 baud);
    qint32 baudRate() const { return m_baud; }
    bool setDataBits(QSerialPort::DataBits bits);
    bool setParity(QSerialPort::Parity parity);
    bool setStopBits(QSerialPort::StopBits bits);
    bool setFlowControl(QSerialPort::FlowControl flow) { return flow == QSerialPort::NoFlowControl; }
    bool clear(QSerialPort::Directions directions = QSerialPort::AllDirections);
    bool setDataTerminalReady(bool on);
    bool setRequestToSend(bool on);
    // The modem lines are not read here: a pseudo-terminal under Wine has none.
    QSerialPort::PinoutSignals pinoutSignals() { return QSerialPort::NoSignal; }
    QSerialPort::SerialPortError error() const { return m_error; }
    void clearError() { setError(QSerialPort::NoError, QString()); }
    qintptr handle() const { return -1; }

signals:
    void errorOccurred(QSerialPort::SerialPortError error);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void run();
    bool applyLine();
    void setError(QSerialPort::SerialPortError error, const QString &text);

    QString m_name;
    qint32 m_baud = 9600;
    QSerialPort::DataBits m_dataBits = QSerialPort::Data8;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    QSerialPort::SerialPortError m_error = QSerialPort::NoError;

    std::unique_ptr<IspPort> m_port;
    mutable QMutex m_lineLock; // the port handle: one caller at a time
    mutable QMutex m_bufferLock;
    QWaitCondition m_changed;  // received bytes, written bytes, the thread's end
    QByteArray m_rx, m_tx;
    qint64 m_writing = 0;      // bytes the thread is writing now
    bool m_lost = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readyQueued{false};
    std::thread m_thread;
};

} // namespace serial
