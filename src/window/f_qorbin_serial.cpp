// The main window's port handling and device check: its handlers forward to
// the session's port controller and identification chain.
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "window/f_portSettings.h"

#include <QAction>
#include <QCheckBox>

TForm_Qorbin_USB::ComponentLineSettings TForm_Qorbin_USB::componentSettings() const
{
    const serial::VaComm &c = Upload->comm;
    return {c.baudRate(), c.dataBits(), c.parity(), c.stopBits()};
}

bool TForm_Qorbin_USB::RefusedWhileJob(const QString &what)
{
    return Upload && Upload->refuseWhileRunning(what);
}

void TForm_Qorbin_USB::ComboBox_ComTestDropDown() { Upload->ports.ComboBox_ComTestDropDown(); }

void TForm_Qorbin_USB::ComboBox_DeviceChange()
{
    if (RefusedWhileJob(QStringLiteral("A model change")))
        return;
    Upload->ports.ComboBox_DeviceChange();
}

void TForm_Qorbin_USB::AdvGlowButton_CheckDeviceClick()
{
    // The check would query the device in the middle of the job's traffic.
    if (RefusedWhileJob(QStringLiteral("The device check")))
        return;
    Upload->ports.AdvGlowButton_CheckDeviceClick();
}

void TForm_Qorbin_USB::Image_AutodetectPictureClick()
{
    if (RefusedWhileJob(QStringLiteral("The device check")))
        return;
    Upload->ports.Image_AutodetectPictureClick();
}

void TForm_Qorbin_USB::AdvGlowButton_ComTestLineSetupClick()
{
    if (RefusedWhileJob(QStringLiteral("The port settings")))
        return;
    // A device check still running (the one a port choice starts) ends first,
    // as a click on its animation ends it: its end must not write the old
    // line settings back over the user's choice.
    if (Upload->ports.Timer_Autodetect->isActive())
        Upload->ports.Image_AutodetectPictureClick();
    Upload->ports.PortSettingsSequence([this](serial::VaComm &comm, serial::PortDialogChoice &choice) {
        return runPortSettingsDialog(this, comm, choice);
    });
}

void TForm_Qorbin_USB::Showsignals1Click()
{
    // The checkable action has flipped its mark already; the handler sets it.
    Showsignals1->setChecked(!Showsignals1->isChecked());
    Upload->ports.ShowsignalsClick();
}

void TForm_Qorbin_USB::CheckBox_DTRClick() { Upload->ports.CheckBox_DTRClick(CheckBox_DTR->isChecked()); }
void TForm_Qorbin_USB::CheckBox_RTSClick() { Upload->ports.CheckBox_RTSClick(CheckBox_RTS->isChecked()); }
