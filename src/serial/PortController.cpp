#include "serial/PortController.h"

#include "serial/LineSettings.h"
#include "serial/PortNames.h"

#include <QCoreApplication>
#include <QThread>

namespace serial {

const char kNoPortChosenText[] = "No port chosen: plug the device in and choose its port";

namespace {
const QString kNone = QStringLiteral("NONE");
QString comText(int n) { return QStringLiteral("COM%1").arg(n); }
} // namespace

PortController::PortController(SerialState &session, VaComm &comm, SerialView &view,
                               PortEntryStore &store, QObject *parent)
    : QObject(parent), m_s(session), m_comm(comm), m_view(view), m_store(store)
{
    const auto timer = [this](const char *name, int interval, void (PortController::*handler)()) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    Timer_AutoClosePort = timer("Timer_AutoClosePort", 10, &PortController::Timer_AutoClosePortTimer);
    Timer_Autodetect = timer("Timer_Autodetect", 100, &PortController::Timer_AutodetectTimer);
    Timer_DSR = timer("Timer_DSR", 1000, &PortController::Timer_DSRTimer);
    Timer_CTS = timer("Timer_CTS", 1000, &PortController::Timer_CTSTimer);
}

void PortController::clearDeviceInfo()
{
    m_s.Device.clearIdentification();
    m_view.setDevType(QString());
    m_view.setSerNum(QString());
    m_view.setFwVers(QString());
}

void PortController::startLinePolls()
{
    Timer_DSR->start();
    Timer_CTS->start();
}

void PortController::ApplyStartLineSettings()
{
    if (m_s.SERIAL.FComPort == 0) {
        m_comm.setBaudRate(57600);
        m_comm.setDataBits(4);
        m_comm.setParity(0);
        m_comm.setStopBits(0);
    } else {
        ApplyPortLineSettings(m_s.SERIAL.FComPort);
    }
}

QStringList PortController::listPorts(QMap<int, platform::SystemPort> &details)
{
    QStringList names;
    for (const platform::SystemPort &p : fetchPorts()) {
        names << comText(p.number);
        details.insert(p.number, p);
    }
    return sortPortNames(names);
}

void PortController::BuildPortList()
{
    QStringList items{kNone};
    QMap<int, platform::SystemPort> details;
    if (m_s.NoPortScan) {
        // The port given on the command line alone, and no listing of the
        // others; no port given adds nothing.
        if (m_s.SERIAL.FComPort != 0)
            items << comText(m_s.SERIAL.FComPort);
    } else {
        FPortNames = listPorts(details);
        items << FPortNames;
    }
    m_view.setPortItems(items, details);
    int sel = 0;
    if (m_s.SERIAL.FLastUsedPort) {
        const int i = int(items.indexOf(comText(m_s.SERIAL.FComPort)));
        sel = i > 0 ? i : 0;
    }
    m_view.selectPortIndex(sel);
    ComboBox_ComTestChange();
}

void PortController::ComboBox_ComTestDropDown()
{
    const QString shown = m_view.portText();
    QMap<int, platform::SystemPort> details;
    FPortNames = listPorts(details);
    QStringList items{kNone};
    items << FPortNames;
    m_view.setPortItems(items, details);
    m_view.selectPortIndex(shown.isEmpty() ? -1 : int(items.indexOf(shown)));
}

void PortController::ComboBox_ComTestChange()
{
    // A check still running on the port left behind reports nothing.
    if (m_peer)
        m_peer->stopDetectionWatchdog();
    ClosePort();
    clearStatus();
    const QString text = m_view.portText();
    int &port = m_s.SERIAL.FComPort;
    port = PortNumberFromName(text);
    if (port != 0)
        m_view.setPortStatus(kImagePortClosed, QStringLiteral(" COM%1 closed").arg(port));

    if (text == kNone || text.isEmpty()) {
        // No port. The check's end shows the check button again: end it
        // first so the button stays hidden (F5 then only cancels).
        EndDetection();
        m_view.setCheckDeviceVisible(false);
        m_view.setStartEnabled(false);
        port = 0;
        m_view.setLineSetupVisible(false);
        m_view.setPortSettingsLabelVisible(false);
        m_view.setSignalBoxesVisible(false);
        m_view.setShowSignalsChecked(false);
        m_view.setDeviceLabelsVisible(false);
        clearDeviceInfo();
        m_view.setPanel3Visible(false);
        clearStatus();
        m_view.setPortStatus(kImageNone, QString());
        return;
    }

    m_view.setStartEnabled(!m_view.fileName().isEmpty());
    m_view.setCheckDeviceVisible(true);
    m_view.setLineSetupVisible(true);
    m_view.setPortSettingsLabelVisible(true);
    clearDeviceInfo();
    m_view.setDeviceLabelsVisible(true);
    m_view.setDeviceLabelsEnabled(true);
    m_view.setPanel3Visible(true);
    clearStatus();

    if (text.startsWith(QLatin1String("COM")) && port != 0) {
        const int model = m_s.FPortDevice[port];
        m_view.setDeviceIndex(model >= 0 && model < modelNames().size() ? model : -1);
        const int shown = modelIndexOf(m_view.deviceText());
        if (shown >= 0)
            m_view.setFileFilterForModel(shown);
        ApplyPortLineSettings(port);
        ShowLineSettings(QString::number(m_s.FPortBaudRate[port]));
    }
}

void PortController::ComboBox_DeviceChange()
{
    clearDeviceInfo();
    clearStatus();
    m_view.clearFileNameAndList();
    EndDetection();
    m_s.SERIAL.FDeviceType = m_view.deviceText();
    const int m = modelIndexOf(m_view.deviceText());
    if (m >= 0) {
        if (isPortIndex(m_s.SERIAL.FComPort))
            m_s.FPortDevice[m_s.SERIAL.FComPort] = m;
        m_view.setFileFilterForModel(m);
    }
}

void PortController::ApplyPortLineSettings(int n)
{
    if (!isPortIndex(n))
        return;
    applyStoredBaudRate(m_comm, m_s.FPortBaudRate[n]);
    m_comm.setDataBits(m_s.FPortDataBits[n]);
    m_comm.setParity(m_s.FPortParity[n]);
    m_comm.setStopBits(m_s.FPortStopBits[n]);
}

bool PortController::OpenPort()
{
    const int n = m_s.SERIAL.FComPort;
    try {
        if (n == 0) // "COM0 does not exist" would not say what to do
            throw SerialError(SerialError::NotFound, QString::fromLatin1(kNoPortChosenText));
        if (!isPortIndex(n))
            throw SerialError(SerialError::NotFound, QStringLiteral("COM%1 does not exist").arg(n));
        applyStoredBaudRate(m_comm, m_s.FPortBaudRate[n]);
        m_comm.setDataBits(m_s.FPortDataBits[n]);
        m_comm.setParity(m_s.FPortParity[n]);
        m_comm.setPortNum(n);
        m_comm.setStopBits(m_s.FPortStopBits[n]);
        ShowLineSettings(QString::number(m_s.FPortBaudRate[n]));
        // An automatic run keeps its port to its end, whatever it opens for.
        if (isAutomaticMode())
            m_comm.holdForRun();
        m_comm.open();
    } catch (const SerialError &e) {
        m_view.setStatusMessage(kImageError, e.message);
        m_view.setPortStatus(kImagePortClosed, QStringLiteral(" COM%1 not available").arg(n));
        if (isAutomaticMode())
            onAutomaticOpenFailure(e.message);
        EndDetection();
        if (m_peer)
            m_peer->stopDetectionWatchdog();
        return false;
    }
    PortIsOpen = true;
    m_view.setPortStatus(kImagePortOpened, QStringLiteral(" COM%1 opened").arg(n));
    return true;
}

void PortController::ClosePort()
{
    // The pause gives a device that was just let go time to settle before
    // the port opens again; with nothing open (the port list at start-up)
    // there is nothing to wait for.
    const bool wasOpen = m_comm.active() || PortIsOpen;
    m_comm.close();
    if (wasOpen)
        QThread::msleep(200);
    PortIsOpen = false;
    // With no port selected there is no port to name: the panel stays empty.
    if (m_s.SERIAL.FComPort == 0)
        m_view.setPortStatus(kImageNone, QString());
    else
        m_view.setPortStatus(kImagePortClosed, QStringLiteral(" COM%1 closed").arg(m_s.SERIAL.FComPort));
}

void PortController::Timer_AutoClosePortTimer()
{
    Timer_AutoClosePort->stop();
    ClosePort();
}

void PortController::ShowLineSettings(const QString &text)
{
    const LineSettingsLabel label = lineSettingsLabel(text, hasFactoryLineSettings(m_comm));
    m_view.setPortSettingsLabel(label.text, label.bold, label.leftOfButton);
}

void PortController::AdvGlowButton_CheckDeviceClick()
{
    // With no port (its panel hidden) F5 can still reach the check after a
    // cancel showed the button again: there is nothing to check then.
    if (PortNumberFromName(m_view.portText()) == 0)
        return;
    m_view.setCheckDeviceVisible(false);
    m_view.setLineSetupEnabled(false);
    StartDetection();
    // Pending events may end this check before it sends anything (a second
    // F5 cancels it, another port is picked): the check button is back then,
    // and a check that was given up must not query the port or time out later.
    const auto endedMeanwhile = [this] {
        if (!m_view.checkDeviceVisible())
            return false;
        if (m_peer)
            m_peer->stopDetectionWatchdog();
        return true;
    };
    QCoreApplication::processEvents();
    if (endedMeanwhile())
        return;
    clearStatus();
    if (!PortIsOpen) {
        const bool opened = OpenPort();
        ClosePortAfterIdentify = true;
        // A port that cannot be opened ends the check with its error shown;
        // no query is written to it.
        if (!opened)
            return;
        QThread::msleep(100);
    }
    clearDeviceInfo();
    m_view.setDeviceLabelsEnabled(true);
    QCoreApplication::processEvents();
    if (endedMeanwhile())
        return;
    QThread::msleep(500);
    if (m_peer)
        m_peer->StartIdentification();
}

void PortController::deviceCheckKey()
{
    if (m_view.checkDeviceVisible())
        AdvGlowButton_CheckDeviceClick();
    else
        Image_AutodetectPictureClick();
}

void PortController::StartDetection()
{
    if (m_view.portIndex() == 0)
        return;
    Timer_Autodetect->start();
    m_view.setAutodetectPictureVisible(true);
    if (m_peer)
        m_peer->startDetectionWatchdog();
}

void PortController::EndDetection()
{
    Timer_Autodetect->stop();
    m_view.setAutodetectPictureVisible(false);
    m_view.setCheckDeviceVisible(true);
    m_view.setLineSetupEnabled(true);
}

void PortController::Timer_AutodetectTimer()
{
    if (FDetectFrame > 7)
        FDetectFrame = 0;
    m_view.showDetectFrame(FDetectFrame);
    ++FDetectFrame;
}

void PortController::Image_AutodetectPictureClick()
{
    if (m_peer)
        m_peer->cancelPendingQuery();
    EndDetection();
    if (m_peer)
        m_peer->stopDetectionWatchdog();
    if (ClosePortAfterIdentify) {
        Timer_AutoClosePort->start();
        ClosePortAfterIdentify = false;
    }
}

void PortController::PortSettingsSequence(const DialogRunner &runDialog)
{
    clearStatus();
    PortDialogChoice choice;
    if (!runDialog || !runDialog(m_comm, choice))
        return;
    const int n = PortNumberFromName(m_view.portText());
    // With no port selected there is nothing worth keeping per port.
    if (n != 0) {
        const int device = m_view.deviceIndex();
        const int baud = choice.baudText.toInt();
        const int dataBits = choice.dataBitsPos >= 0 ? choice.dataBitsPos : m_comm.dataBits();
        const int parity = choice.parityPos >= 0 ? choice.parityPos : m_comm.parity();
        const int stopBits = choice.stopBitsPos >= 0 ? choice.stopBitsPos : m_comm.stopBits();
        if (m_store.hasEntries(n)) {
            m_s.FPortDevice[n] = device;
            m_s.FPortBaudRate[n] = baud;
            m_s.FPortDataBits[n] = dataBits;
            m_s.FPortParity[n] = parity;
            m_s.FPortStopBits[n] = stopBits;
        } else if (!hasFactoryLineSettings(m_comm)) {
            m_store.bindPortEntries(n, device, baud, dataBits, parity, stopBits);
        }
    }
    ShowLineSettings(choice.baudText);
}

void PortController::ShowsignalsClick()
{
    clearStatus();
    const bool show = !m_view.showSignalsChecked();
    m_view.setSignalBoxesVisible(show);
    m_view.setShowSignalsChecked(show);
}

void PortController::CheckBox_DTRClick(bool checked) { m_comm.setDTR(checked); }
void PortController::CheckBox_RTSClick(bool checked) { m_comm.setRTS(checked); }

void PortController::Timer_DSRTimer()
{
    try {
        m_view.setDsr(m_comm.modemStatus().dsr);
    } catch (const SerialError &) {
        // Only the CTS poll reacts to a lost port.
    }
}

void PortController::Timer_CTSTimer()
{
    try {
        m_view.setCts(m_comm.modemStatus().cts);
        return;
    } catch (const SerialError &) {
    }
    // The port has gone (device unplugged while open): rebuild the list.
    Timer_CTS->stop();
    Timer_DSR->stop();
    clearDeviceInfo();
    ProbePorts();
    // The probing closed the component, and the lost port is not open any
    // more: a later check or upload opens it again instead of writing to a
    // closed port, and the status bar does not claim it open.
    const int n = m_s.SERIAL.FComPort;
    m_comm.setPortNum(n);
    if (PortIsOpen) {
        PortIsOpen = false;
        m_view.setPortStatus(kImagePortClosed, QStringLiteral(" COM%1 not available").arg(n));
    }
    emit portListRebuilt();
}

void PortController::ProbePorts()
{
    QStringList items{kNone};
    for (int n = 1; n <= m_s.SERIAL.FMaxPortNumber && n <= kMaxPortNumber; ++n) {
        if (!m_s.SERIAL.FAutoDetect) {
            items << comText(n);
            continue;
        }
        m_comm.setPortNum(n);
        try {
            m_comm.open();
            m_comm.close();
            items << comText(n);
        } catch (const SerialError &e) {
            // It exists but cannot be opened (another program holds it, no
            // permission, not a serial device): listed all the same.
            if (e.message.contains(QLatin1String("Can't open specified device")))
                items << comText(n);
        }
    }
    // What each probed port is, from one listing.
    QMap<int, platform::SystemPort> details;
    listPorts(details);
    m_view.setPortItems(items, details);
    m_view.selectPortIndex(-1);
}

} // namespace serial
