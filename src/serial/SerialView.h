#pragma once
#include "platform/ComPorts.h"
#include <QMap>
#include <QString>
#include <QStringList>

namespace serial {

// Status bar images.
constexpr int kImageNone = -1;
constexpr int kImageError = 22;
constexpr int kImagePortOpened = 35;
constexpr int kImagePortClosed = 36;

// What the port panel, the device panel and the status bar show. The window
// implements it with its controls; tests and the headless identification use
// SerialViewState. Setters never run the controls' change handlers.
class SerialView {
public:
    virtual ~SerialView() = default;

    // Status bar panel 1 (messages) and panel 2 (port state).
    virtual void setStatusMessage(int image, const QString &text) = 0;
    // A line that tells what may help, as the message's tip; empty clears it.
    virtual void setStatusHint(const QString &hint) { statusHint = hint; }
    QString statusHint;
    virtual void setPortStatus(int image, const QString &text) = 0;

    // ComboBox_ComTest. details: what each listed COMn is (device, USB
    // product and serial number), from the same listing as the items, so the view lists
    // nothing itself; a port without one shows the path that would open it.
    virtual void setPortItems(const QStringList &items, const QMap<int, platform::SystemPort> &details) = 0;
    virtual void selectPortIndex(int index) = 0; // -1: no selection
    virtual QStringList portEntries() const = 0;  // entry 0 is "NONE"
    // The start's positional form chose port: the port's and the device's
    // controls shown, the status panels say the port is closed.
    virtual void showPortChosen(int port)
    {
        setStatusMessage(kImageNone, QString());
        setPortStatus(kImagePortClosed, QStringLiteral(" COM%1 closed").arg(port));
    }
    virtual int portIndex() const = 0;
    virtual QString portText() const = 0;

    // ComboBox_Device: index -1 leaves the box without a selection.
    virtual void setDeviceIndex(int index) = 0;
    virtual int deviceIndex() const = 0;
    virtual QString deviceText() const = 0;

    // The file dialog's filter for a model (0..4), and the file panel.
    virtual void setFileFilterForModel(int model) = 0;
    virtual QString fileName() const = 0;
    virtual void clearFileNameAndList() = 0;
    virtual void setStartEnabled(bool enabled) = 0;

    // Port panel.
    virtual void setCheckDeviceVisible(bool visible) = 0;
    virtual bool checkDeviceVisible() const = 0;
    virtual void setLineSetupVisible(bool visible) = 0;
    virtual void setLineSetupEnabled(bool enabled) = 0;
    virtual void setPortSettingsLabel(const QString &text, bool bold, int leftOfButton) = 0;
    virtual void setPortSettingsLabelVisible(bool visible) = 0;
    virtual void setSignalBoxesVisible(bool visible) = 0;
    virtual void setShowSignalsChecked(bool checked) = 0;
    virtual bool showSignalsChecked() const = 0;
    virtual void setDsr(bool on) = 0;
    virtual void setCts(bool on) = 0;

    // Device panel: Panel3, the detection picture and the three labels.
    virtual void setPanel3Visible(bool visible) = 0;
    virtual void setAutodetectPictureVisible(bool visible) = 0;
    virtual void showDetectFrame(int frame) = 0;
    virtual void setDeviceLabelsVisible(bool visible) = 0;
    virtual void setDeviceLabelsEnabled(bool enabled) = 0;
    virtual void setDevType(const QString &text) = 0; // Label_DevType_1
    virtual QString devType() const = 0;
    virtual void setSerNum(const QString &text) = 0;  // Label_SerNum_1
    virtual QString serNum() const = 0;
    virtual void setFwVers(const QString &text) = 0;  // Label_FWVers_1
    virtual QString fwVers() const = 0;
    // After an upload the versions shown are not the package's: note says
    // so beside them (short), detail in full; empty notes clear it.
    virtual void setVersionNote(const QString &note, const QString &detail)
    {
        versionNote = note;
        versionDetail = detail;
    }
    QString versionNote, versionDetail;
};

// A view that only keeps what it is told: for tests and for running without
// a window.
class SerialViewState : public SerialView {
public:
    struct Panel {
        int image = kImageNone;
        QString text;
    };
    Panel status1, status2;
    QStringList portItems;
    int portSel = -1;
    int deviceSel = 0;
    int fileFilterModel = -1;
    QString fileNameText;
    bool startEnabled = false;
    bool checkDeviceShown = true, lineSetupShown = true, lineSetupEnabled = true;
    QString portSettingsText = QStringLiteral("57600");
    bool portSettingsBold = false;
    int portSettingsLeft = 84;
    bool portSettingsShown = true, signalBoxesShown = false, showSignals = false;
    bool dsr = false, cts = false;
    bool panel3Shown = true, pictureShown = false;
    int detectFrame = 0;
    bool deviceLabelsShown = true, deviceLabelsEnabled = true;
    QString devTypeText, serNumText, fwVersText;
    QMap<int, platform::SystemPort> portDetails;

    void setStatusMessage(int image, const QString &text) override { status1 = {image, text}; }
    void setPortStatus(int image, const QString &text) override { status2 = {image, text}; }
    void setPortItems(const QStringList &items, const QMap<int, platform::SystemPort> &details) override
    {
        portItems = items;
        portDetails = details;
        portSel = -1;
    }
    void selectPortIndex(int index) override { portSel = index; }
    QStringList portEntries() const override { return portItems; }
    int portIndex() const override { return portSel; }
    QString portText() const override
    {
        return portSel >= 0 && portSel < portItems.size() ? portItems[portSel] : QString();
    }
    void setDeviceIndex(int index) override { deviceSel = index; }
    int deviceIndex() const override { return deviceSel; }
    QString deviceText() const override;
    void setFileFilterForModel(int model) override { fileFilterModel = model; }
    QString fileName() const override { return fileNameText; }
    void clearFileNameAndList() override { fileNameText.clear(); }
    void setStartEnabled(bool enabled) override { startEnabled = enabled; }
    void setCheckDeviceVisible(bool visible) override { checkDeviceShown = visible; }
    bool checkDeviceVisible() const override { return checkDeviceShown; }
    void setLineSetupVisible(bool visible) override { lineSetupShown = visible; }
    void setLineSetupEnabled(bool enabled) override { lineSetupEnabled = enabled; }
    void setPortSettingsLabel(const QString &text, bool bold, int left) override
    {
        portSettingsText = text;
        portSettingsBold = bold;
        portSettingsLeft = left;
    }
    void setPortSettingsLabelVisible(bool visible) override { portSettingsShown = visible; }
    void setSignalBoxesVisible(bool visible) override { signalBoxesShown = visible; }
    void setShowSignalsChecked(bool checked) override { showSignals = checked; }
    bool showSignalsChecked() const override { return showSignals; }
    void setDsr(bool on) override { dsr = on; }
    void setCts(bool on) override { cts = on; }
    void setPanel3Visible(bool visible) override { panel3Shown = visible; }
    void setAutodetectPictureVisible(bool visible) override { pictureShown = visible; }
    void showDetectFrame(int frame) override { detectFrame = frame; }
    void setDeviceLabelsVisible(bool visible) override { deviceLabelsShown = visible; }
    void setDeviceLabelsEnabled(bool enabled) override { deviceLabelsEnabled = enabled; }
    void setDevType(const QString &text) override { devTypeText = text; }
    QString devType() const override { return devTypeText; }
    void setSerNum(const QString &text) override { serNumText = text; }
    QString serNum() const override { return serNumText; }
    void setFwVers(const QString &text) override { fwVersText = text; }
    QString fwVers() const override { return fwVersText; }
};

} // namespace serial
