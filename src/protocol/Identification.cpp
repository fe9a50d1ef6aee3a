#include "protocol/Identification.h"

#include "platform/DeviceModel.h"
#include "platform/PortHints.h"
#include "platform/UserPrompt.h"
#include "protocol/TextTools.h"
#include "serial/LineSettings.h"

#include <QThread>

namespace protocol {

const char *const Identification::kProgrammableModeText =
    "DEVICE IS IN PROGRAMMABLE MODE.\nPLEASE RESTART THE DEVICE:\n"
    "1. press and hold red key (for 2-8 seconds) until LCD switches off\n"
    "2. press and hold red key (for approx. 2 seconds) until red LED switches on\n\n"
    "and after that press this button:";

namespace {
QString latin1(const QByteArray &text) { return QString::fromLatin1(text); }

QString withoutLineEnd(QByteArray line)
{
    if (line.endsWith("\r\n"))
        line.chop(2);
    return latin1(line);
}

} // namespace

Identification::Identification(CommandEngine &engine, serial::PortController &ports,
                               serial::PortEntryStore &store, QObject *parent)
    : QObject(parent), m_engine(engine), m_ports(ports), m_view(ports.view()), m_store(store)
{
    Timer_AutodetectStop = new QTimer(this);
    Timer_AutodetectStop->setInterval(10000);
    connect(Timer_AutodetectStop, &QTimer::timeout, this, &Identification::Timer_AutodetectStopTimer);
    m_engine.identificationStep = [this](int pending) { IdentificationStep(pending); };
    m_ports.setDeviceCheckPeer(this);
}

void Identification::adoptTimer(QTimer *autodetectStop)
{
    delete Timer_AutodetectStop;
    Timer_AutodetectStop = autodetectStop;
}

void Identification::StartIdentification()
{
    if (!m_view.portText().startsWith(QLatin1String("COM")))
        return;
    m_engine.FPendingQuery = 1;
    m_engine.FRxBuffer.clear();
    m_engine.SendCommand("*IDN?");
}

void Identification::IdentificationStep(int pendingQuery)
{
    // The programmable-mode box lets events run; answers wait in FRxBuffer
    // until it is closed instead of opening a second box.
    if (m_boxOpen)
        return;
    switch (pendingQuery) {
    case 1: stepIdn(); break;
    case 2: stepVers(); break;
    case 3: stepVfw2(); break;
    case 4: stepVgui(); break;
    case 5: stepSern(); break;
    default: break;
    }
}

void Identification::closePortIfCheckOpenedIt()
{
    if (m_ports.ClosePortAfterIdentify) {
        m_ports.Timer_AutoClosePort->start();
        m_ports.ClosePortAfterIdentify = false;
    }
}

void Identification::ended(ChainEnd how)
{
    if (onChainEnd)
        onChainEnd(how);
}

void Identification::stepIdn()
{
    QByteArray s = TakeLastLine(m_engine.FRxBuffer);
    serial::SerialState &session = m_ports.session();
    const int port = session.SERIAL.FComPort;

    if (s == "*IDN?\r\n" || s == "RESEND\r\n") {
        // The device answers from its boot loader.
        Timer_AutodetectStop->stop();
        m_boxOpen = true;
        const platform::PromptAnswer answer = platform::userPrompt().ask(
            {platform::PromptKind::Information, QStringLiteral("Qorbin COM%1").arg(port),
             QString::fromLatin1(kProgrammableModeText)});
        m_boxOpen = false;
        if (answer != platform::PromptAnswer::Ok) {
            m_engine.FPendingQuery = 0;
            EndDetection();
            closePortIfCheckOpenedIt();
            ended(ChainEnd::ProgrammableModeClosed);
            return;
        }
        m_engine.FRxBuffer.clear();
        m_engine.SendCommand("*IDN?");
        Timer_AutodetectStop->start();
        return;
    }

    m_engine.SendCommand("SYST:VERS?");
    const int model = platform::modelForIdentification(s);
    if (s.left(3).toLower() == "dox") {
        // Shown, and later tested, as a 'Vox' device.
        s[0] = 'V';
        if (s.size() > 5)
            s[5] = 'R';
    }
    if (model >= 0)
        m_view.setDeviceIndex(model);
    session.SERIAL.FDeviceType = m_view.deviceText();
    if (serial::isPortIndex(port))
        session.FPortDevice[port] = m_view.deviceIndex();
    serial::DeviceInfo &device = session.Device;
    device.DetectedModel = model;
    device.VersionQueryModel = platform::versionQueryModel(s);
    device.DevType = withoutLineEnd(s);
    m_view.setDevType(device.DevType);
    if (model >= 0)
        m_view.setFileFilterForModel(model);
    if (port != 0 && serial::isPortIndex(port) && !m_store.hasEntries(port))
        m_store.bindPortEntries(port, m_view.deviceIndex(), session.FPortBaudRate[port],
                                session.FPortDataBits[port], session.FPortParity[port],
                                session.FPortStopBits[port]);
    m_engine.FPendingQuery = 2;
}

void Identification::stepVers()
{
    serial::DeviceInfo &device = m_ports.session().Device;
    device.FwVers = latin1(TakeFirstLine(m_engine.FRxBuffer));
    device.DigitalVersion = ParseVersion(NarrowText(device.FwVers));
    m_view.setFwVers(device.FwVers);
    const int m = device.VersionQueryModel;
    const platform::DeviceModel *model = m >= 0 ? &platform::kDeviceModels[m] : nullptr;
    if (model && model->asksVfw2 && model->asksVersionQueries(device.DigitalVersion)) {
        m_engine.FPendingQuery = 3;
        QThread::msleep(500);
        m_engine.SendCommand("SYST:VFW2?");
    } else if (model && model->asksVgui && model->asksVersionQueries(device.DigitalVersion)) {
        m_engine.FPendingQuery = 4;
        m_engine.SendCommand("SYST:VGUI?");
    } else {
        m_engine.FPendingQuery = 5;
        m_engine.SendCommand("SYST:SERN?");
    }
}

void Identification::appendVersion(const QString &text)
{
    serial::DeviceInfo &device = m_ports.session().Device;
    device.FwVers += QLatin1Char('/') + text;
    m_view.setFwVers(device.FwVers);
}

void Identification::stepVfw2()
{
    if (m_engine.FRxBuffer.contains('.')) {
        appendVersion(latin1(TakeFirstLine(m_engine.FRxBuffer)));
    } else {
        m_engine.FRxBuffer.clear();
        appendVersion(QStringLiteral("-"));
    }
    m_engine.FPendingQuery = 4;
    m_engine.SendCommand("SYST:VGUI?");
}

void Identification::stepVgui()
{
    if (m_engine.FRxBuffer.startsWith("Error")) {
        m_engine.FRxBuffer.clear();
        appendVersion(QStringLiteral("-"));
    } else {
        appendVersion(latin1(TakeFirstLine(m_engine.FRxBuffer)));
    }
    m_engine.FPendingQuery = 5;
    m_engine.SendCommand("SYST:SERN?");
}

void Identification::stepSern()
{
    serial::DeviceInfo &device = m_ports.session().Device;
    device.SerNum = latin1(TakeFirstLine(m_engine.FRxBuffer));
    m_view.setSerNum(device.SerNum);
    m_engine.FPendingQuery = 0;
    EndDetection();
    Timer_AutodetectStop->stop();
    closePortIfCheckOpenedIt();
    if (jobRunning())
        FinishJob();
    ended(ChainEnd::Identified);
}

void Identification::Timer_AutodetectStopTimer()
{
    Timer_AutodetectStop->stop();
    m_view.setStatusMessage(serial::kImageError, QStringLiteral("DEVICE DOES NOT RESPOND"));
    m_view.setStatusHint(platform::PortSilenceHint(m_engine.comm().devicePath()));
    if (jobRunning()) {
        jobUnanswered();
        FinishJob();
        ended(ChainEnd::NoResponse);
        return;
    }
    m_ports.Timer_AutoClosePort->start();
    EndDetection();
    ended(ChainEnd::NoResponse);
}

bool Identification::CheckGuiPrerequisite(const QStringList &checkedNames)
{
    bool digitalFirmware = false;
    bool userInterface = false;
    for (const QString &name : checkedNames) {
        if (name.startsWith(QLatin1String("ls_fwd")) || name.startsWith(QLatin1String("ls_fw1")))
            digitalFirmware = true;
        if (name.startsWith(QLatin1String("ls_gui")) || name.startsWith(QLatin1String("ls_fwz")))
            userInterface = true;
    }
    if (!userInterface || digitalFirmware)
        return true;

    m_engine.FRxBuffer.clear();
    m_engine.SendCommand("SYST:VERS?");
    char answer[15];
    const int n = m_engine.ReadAnswer(answer, int(sizeof answer), "\r\n", 500);
    if (n == 0) {
        if (isAutomaticMode())
            enableAutoCloseApplication();
        else
            platform::showError(QStringLiteral(
                "Digital Firmware not available, please do one of the following:\n\n"
                "- turn on the device\n- restart the device\n- include digital Firmware\n\n"
                "and start upload again."));
        return false;
    }
    if (!ParseVersion(QByteArray(answer, n)).atLeast(2, 61)) {
        const QString text = QStringLiteral("Digital Firmware does not support this version of GUI.\n"
                                            "Please include Digital Firmware version 2.61 or higher.");
        // Nobody can answer a box in an automatic run: it ends instead.
        if (isAutomaticMode() && automaticRefusal)
            automaticRefusal(text);
        else
            platform::showError(text);
        return false;
    }
    return true;
}

} // namespace protocol
