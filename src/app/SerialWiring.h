#pragma once
// The port handling and the device check of the main window: the port
// component VaComm, the port controller, the command engine and the
// identification chain, driven by the window's controls and timers.
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "serial/PortController.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QObject>

class Session;
class TForm_Qorbin_USB;

// The window's controls as the port handling's view.
class WindowSerialView : public serial::SerialView {
public:
    explicit WindowSerialView(TForm_Qorbin_USB &window) : w(window) {}

    void setStatusMessage(int image, const QString &text) override;
    void setStatusHint(const QString &hint) override;
    void setPortStatus(int image, const QString &text) override;
    void setPortItems(const QStringList &items) override;
    void selectPortIndex(int index) override;
    int portIndex() const override;
    QString portText() const override;
    void setDeviceIndex(int index) override;
    int deviceIndex() const override;
    QString deviceText() const override;
    void setFileFilterForModel(int model) override;
    QString fileName() const override;
    void clearFileNameAndList() override;
    void setStartEnabled(bool enabled) override;
    void setCheckDeviceVisible(bool visible) override;
    bool checkDeviceVisible() const override;
    void setLineSetupVisible(bool visible) override;
    void setLineSetupEnabled(bool enabled) override;
    void setPortSettingsLabel(const QString &text, bool bold, int leftOfButton) override;
    void setPortSettingsLabelVisible(bool visible) override;
    void setSignalBoxesVisible(bool visible) override;
    void setShowSignalsChecked(bool checked) override;
    bool showSignalsChecked() const override;
    void setDsr(bool on) override;
    void setCts(bool on) override;
    void setPanel3Visible(bool visible) override;
    void setAutodetectPictureVisible(bool visible) override;
    void showDetectFrame(int frame) override;
    void setDeviceLabelsVisible(bool visible) override;
    void setDeviceLabelsEnabled(bool enabled) override;
    void setDevType(const QString &text) override;
    QString devType() const override;
    void setSerNum(const QString &text) override;
    QString serNum() const override;
    void setFwVers(const QString &text) override;
    QString fwVers() const override;

private:
    TForm_Qorbin_USB &w;
};

// The per-port entries of the settings file.
class SessionPortEntryStore : public serial::PortEntryStore {
public:
    explicit SessionPortEntryStore(Session &session) : m_session(session) {}
    bool hasEntries(int n) override;
    void bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits) override;

private:
    Session &m_session;
};

class SerialWiring : public QObject {
    Q_OBJECT
public:
    // Uses the window's session, controls and timers (Timer_AutoClosePort,
    // Timer_Autodetect, Timer_AutodetectStop, Timer_DSR, Timer_CTS); the
    // window forwards their ticks.
    explicit SerialWiring(TForm_Qorbin_USB &window);
    ~SerialWiring() override;

    serial::VaComm VaComm;
    WindowSerialView view;
    SessionPortEntryStore store;
    serial::PortController ports;
    protocol::CommandEngine engine;
    protocol::Identification ident;
};

// "--identify [-comN]": the device check without a window, with the line
// settings of the settings file, which it never writes. Returns the exit
// status (0 identified, 1 no answer or port error, 2 programmable mode).
// Needs a QCoreApplication.
int IdentifyMode(const QStringList &arguments, bool json = false); // --json: one JSON object
