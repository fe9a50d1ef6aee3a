#include "protocol/Identification.h"

#include "platform/DeviceModel.h"
#include "platform/PortHints.h"
#include "platform/UserPrompt.h"
#include "protocol/TextTools.h"
#include "serial/LineSettings.h"

#include "platform/DiagnosticLog.h"
#include "platform/System.h"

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

// Lines a device sends that answer nothing we asked: an empty line, the
// echo of a command (a boot loader or an echoing terminal repeats it).
bool isEchoOrEmpty(const QByteArray &line)
{
    static const QByteArray commands[] = {"*IDN?", "SYST:VERS?", "SYST:VFW2?", "SYST:VGUI?", "SYST:SERN?"};
    if (line.isEmpty())
        return true;
    for (const QByteArray &command : commands)
        if (line == command)
            return true;
    return false;
}

// A line without its "\r\n" and without the control bytes a cut transfer
// leaves before it (NUL, NAK, CAN, ...).
QByteArray answerText(QByteArray line)
{
    if (line.endsWith("\r\n"))
        line.chop(2);
    qsizetype i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x20)
        ++i;
    return line.mid(i);
}

// The first line of text that answers a query, with its "\r\n"; the lines
// before it go. Empty (and text kept) when no such line is complete yet.
QByteArray takeAnswerLine(QByteArray &text)
{
    qsizetype end;
    while ((end = text.indexOf("\r\n")) >= 0) {
        const QByteArray line = text.left(end + 2);
        text.remove(0, end + 2);
        if (!isEchoOrEmpty(answerText(line)))
            return answerText(line) + "\r\n";
    }
    return {};
}

constexpr std::uint32_t kQuietMs = 50;        // the line counts as quiet after this
constexpr std::uint32_t kDrainLimitMs = 1000; // a device that never stops talking

// What an earlier run left on the line (a NAK of a cut transfer, a boot
// loader still echoing a programmer's lines) is no answer to what is asked
// next: the input is emptied until the line has been quiet for a moment.
void drainInput(serial::VaComm &comm)
{
    // Nothing arrives on a port that is not open: no need to wait for quiet.
    if (!comm.port().isOpen())
        return;
    comm.purgeRead();
    QByteArray stale;
    const std::uint32_t start = platform::tickCount();
    std::uint32_t lastByte = start;
    char c;
    while (platform::tickCount() - lastByte < kQuietMs && platform::tickCount() - start < kDrainLimitMs) {
        if (comm.readChar(c)) {
            stale.append(c);
            lastByte = platform::tickCount();
        } else {
            QThread::msleep(1);
        }
    }
    if (!stale.isEmpty() && platform::DiagnosticLog::enabled())
        platform::DiagnosticLog::write("port", QStringLiteral("stale input dropped before a query: %1")
                                                   .arg(platform::DiagnosticLog::printable(stale)));
}

} // namespace

Identification::Identification(CommandEngine &engine, serial::PortController &ports,
                               serial::PortEntryStore &store, QObject *parent)
    : QObject(parent), m_engine(engine), m_ports(ports), m_view(ports.view()), m_store(store)
{
    Timer_AutodetectStop = new QTimer(this);
    Timer_AutodetectStop->setObjectName(QStringLiteral("Timer_AutodetectStop"));
    Timer_AutodetectStop->setInterval(10000);
    connect(Timer_AutodetectStop, &QTimer::timeout, this, &Identification::Timer_AutodetectStopTimer);
    m_engine.identificationStep = [this](int pending) { IdentificationStep(pending); };
    m_ports.setDeviceCheckPeer(this);
}

void Identification::StartIdentification()
{
    if (!m_view.portText().startsWith(QLatin1String("COM")))
        return;
    m_engine.FPendingQuery = 1;
    drainInput(m_engine.comm());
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
    // A boot loader echoes the query (or asks for it again) wherever that
    // line stands among what arrived; otherwise the last line of text is
    // the answer, and an empty line or stray bytes alone are none.
    bool bootLoader = false;
    QByteArray s;
    for (const QByteArray &line : m_engine.FRxBuffer.left(m_engine.FRxBuffer.lastIndexOf("\r\n")).split('\n')) {
        const QByteArray text = answerText(line.endsWith('\r') ? line.chopped(1) : line);
        if (text == "*IDN?" || text == "RESEND")
            bootLoader = true;
        else if (!isEchoOrEmpty(text))
            s = text + "\r\n";
    }
    TakeLastLine(m_engine.FRxBuffer);
    if (!bootLoader && s.isEmpty())
        return; // still waiting for the answer
    serial::SerialState &session = m_ports.session();
    const int port = session.SERIAL.FComPort;

    if (bootLoader) {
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
    QByteArray answer = takeAnswerLine(m_engine.FRxBuffer);
    if (answer.isEmpty())
        return; // an echo or an empty line: the answer is still to come
    m_engine.FRxBuffer.clear();
    serial::DeviceInfo &device = m_ports.session().Device;
    device.FwVers = latin1(TakeFirstLine(answer));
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
    QByteArray answer = takeAnswerLine(m_engine.FRxBuffer);
    if (answer.isEmpty())
        return; // an echo or an empty line: the answer is still to come
    m_engine.FRxBuffer.clear();
    serial::DeviceInfo &device = m_ports.session().Device;
    device.SerNum = latin1(TakeFirstLine(answer));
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

    drainInput(m_engine.comm());
    m_engine.FRxBuffer.clear();
    m_engine.SendCommand("SYST:VERS?");
    // The answer is the first line that reads as a version; an echo of the
    // query, an empty line or another line may come before it. Without one,
    // the first other line is the answer that is judged.
    char answer[64];
    QByteArray version, other;
    for (int lines = 0; lines < 4 && version.isEmpty(); ++lines) {
        const int n = m_engine.ReadAnswer(answer, int(sizeof answer), "\r\n", 500);
        if (n == 0)
            break;
        const QByteArray text = answerText(QByteArray(answer, n));
        if (isEchoOrEmpty(text))
            continue;
        if (!text.isEmpty() && text[0] >= '0' && text[0] <= '9')
            version = text;
        else if (other.isEmpty())
            other = text;
    }
    if (version.isEmpty())
        version = other;
    if (version.isEmpty()) {
        if (isAutomaticMode())
            enableAutoCloseApplication();
        else
            platform::showError(QStringLiteral(
                "Digital Firmware not available, please do one of the following:\n\n"
                "- turn on the device\n- restart the device\n- include digital Firmware\n\n"
                "and start upload again."));
        return false;
    }
    if (!ParseVersion(version).atLeast(2, 61)) {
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
