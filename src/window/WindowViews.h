#pragma once
// The main window as the upload session's views: its controls show what
// the port handling and the upload job tell.
#include "serial/SerialView.h"
#include "upload/UploadView.h"

class TForm_Qorbin_USB;

// The port list's entries: the path that opens COMn is the tip; what the
// user recognises (USB product, serial number) is shown after the name
// under this role.
inline constexpr int kPortExtraRole = Qt::UserRole + 1;
// "LS 7320 USB, SN 00012346"; empty when neither is known.
QString PortEntryExtra(const QString &product, const QString &serialNumber);

// The window's controls as the port handling's view.
class WindowSerialView : public serial::SerialView {
public:
    explicit WindowSerialView(TForm_Qorbin_USB &window) : w(window) {}

    void setStatusMessage(int image, const QString &text) override;
    void setStatusHint(const QString &hint) override;
    void setPortStatus(int image, const QString &text) override;
    void setPortItems(const QStringList &items, const QMap<int, platform::SystemPort> &known) override;
    void selectPortIndex(int index) override;
    QStringList portEntries() const override;
    void showPortChosen(int port) override;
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
    void setVersionNote(const QString &note, const QString &detail) override;

private:
    TForm_Qorbin_USB &w;
};

class WindowUploadView : public upload::UploadView {
public:
    explicit WindowUploadView(TForm_Qorbin_USB &window) : w(window) {}

    void setStartButton(bool stopMode, bool enabled) override;
    void setStartEnabled(bool enabled) override;
    void lockControls() override;
    void unlockControls(bool full) override;
    void focusGrid() override;
    void setCaption(const QString &caption) override;
    void bringToFront() override;
    QString fileName() const override;
    QString statusMessage() const override;
    void reloadPackage() override;
    void disarmAutostart() override;

private:
    TForm_Qorbin_USB &w;
};
