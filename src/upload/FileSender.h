#pragma once
#include <QObject>
#include <QString>

namespace upload {

// What the transfer chain needs of the YModem component: send one file,
// report the bytes sent, end with an exit code (0 only when the receiver
// acknowledged everything), and be cancelled by Stop.
class FileSender : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FileSender() override = default;

    // Clears the file list, adds path and starts the transfer.
    virtual void sendFile(const QString &path) = 0;
    virtual void cancel() = 0;
    virtual bool busy() const = 0;
    virtual void clearFiles() = 0;
    // A short English text for an exit code, for the transfer error box.
    virtual QString describeExitCode(int code) const = 0;

signals:
    void packetEvent(int packet, qint64 byteCount);
    void transferEnd(int exitCode);
};

} // namespace upload
