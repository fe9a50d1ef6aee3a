#include "upload/YModemFileSender.h"

#include <QTimer>

namespace upload {

YModemFileSender::YModemFileSender(serial::VaComm &comm, QObject *parent) : FileSender(parent)
{
    VaYModem1.setComm(&comm);
    VaYModem1.setTimeout(5000);
    VaYModem1.setMaxErrors(2);
    connect(&VaYModem1, &serial::VaYModem::packetEvent, this, &FileSender::packetEvent);
    connect(&VaYModem1, &serial::VaYModem::transferEnd, this, &FileSender::transferEnd);
}

void YModemFileSender::sendFile(const QString &path)
{
    VaYModem1.clearFiles();
    VaYModem1.addFile(path);
    if (!VaYModem1.Execute())
        // One transfer at a time: a second start is a failure the chain
        // must see, not silence.
        QTimer::singleShot(0, this, [this] { emit transferEnd(serial::VaYModem::PortError); });
}

} // namespace upload
