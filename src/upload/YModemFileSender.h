#pragma once
#include "upload/FileSender.h"

#include "serial/VaYModem.h"

namespace upload {

// VaYModem1 as the transfer chain's file sender, with the settings the
// chain relies on: Timeout 5000, MaxErrors 2.
class YModemFileSender : public FileSender {
    Q_OBJECT
public:
    explicit YModemFileSender(serial::VaComm &comm, QObject *parent = nullptr);

    void sendFile(const QString &path) override;
    void cancel() override { VaYModem1.Cancel(); }
    bool busy() const override { return VaYModem1.running(); }
    void clearFiles() override { VaYModem1.clearFiles(); }
    QString describeExitCode(int code) const override { return serial::YModemExitText(code); }

    serial::VaYModem VaYModem1;
};

} // namespace upload
