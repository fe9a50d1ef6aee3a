// The main window's port handling and device check: its handlers forward to
// the port controller and the identification chain (app/SerialWiring.h).
#include "app/SerialWiring.h"
#include "app/UploadWiring.h"
#include "app/f_qorbin.h"
#include "app/f_portSettings.h"

#include <QAction>
#include <QCheckBox>

TForm_Qorbin_USB::ComponentLineSettings TForm_Qorbin_USB::componentSettings() const
{
    const serial::VaComm &c = Serial->VaComm;
    return {c.baudRate(), c.dataBits(), c.parity(), c.stopBits()};
}

bool TForm_Qorbin_USB::RefusedWhileJob(const QString &what)
{
    return Upload && Upload->job->refuseWhileRunning(what);
}

void TForm_Qorbin_USB::ComboBox_ComTestDropDown() { Serial->ports.ComboBox_ComTestDropDown(); }

void TForm_Qorbin_USB::ComboBox_DeviceChange()
{
    if (RefusedWhileJob(QStringLiteral("A model change")))
        return;
    Serial->ports.ComboBox_DeviceChange();
}

void TForm_Qorbin_USB::AdvGlowButton_CheckDeviceClick()
{
    // The check would query the device in the middle of the job's traffic.
    if (RefusedWhileJob(QStringLiteral("The device check")))
        return;
    Serial->ports.AdvGlowButton_CheckDeviceClick();
}

void TForm_Qorbin_USB::Image_AutodetectPictureClick()
{
    if (RefusedWhileJob(QStringLiteral("The device check")))
        return;
    Serial->ports.Image_AutodetectPictureClick();
}

void TForm_Qorbin_USB::AdvGlowButton_ComTestLineSetupClick()
{
    if (RefusedWhileJob(QStringLiteral("The port settings")))
        return;
    // A device check still running (the one a port choice starts) ends first,
    // as a click on its animation ends it: its end must not write the old
    // line settings back over the user's choice.
    if (Timer_Autodetect->isActive())
        Serial->ports.Image_AutodetectPictureClick();
    Serial->ports.PortSettingsSequence([this](serial::VaComm &comm, serial::PortDialogChoice &choice) {
        return runPortSettingsDialog(this, comm, choice);
    });
}

void TForm_Qorbin_USB::Showsignals1Click()
{
    // The checkable action has flipped its mark already; the handler sets it.
    Showsignals1->setChecked(!Showsignals1->isChecked());
    Serial->ports.ShowsignalsClick();
}

void TForm_Qorbin_USB::CheckBox_DTRClick() { Serial->ports.CheckBox_DTRClick(CheckBox_DTR->isChecked()); }
void TForm_Qorbin_USB::CheckBox_RTSClick() { Serial->ports.CheckBox_RTSClick(CheckBox_RTS->isChecked()); }
void TForm_Qorbin_USB::Timer_AutoClosePortTimer() { Serial->ports.Timer_AutoClosePortTimer(); }
void TForm_Qorbin_USB::Timer_AutodetectTimer() { Serial->ports.Timer_AutodetectTimer(); }
void TForm_Qorbin_USB::Timer_AutodetectStopTimer() { Serial->ident.Timer_AutodetectStopTimer(); }
void TForm_Qorbin_USB::Timer_DSRTimer() { Serial->ports.Timer_DSRTimer(); }
void TForm_Qorbin_USB::Timer_CTSTimer() { Serial->ports.Timer_CTSTimer(); }
void TForm_Qorbin_USB::ShowDetectFrame() { Serial->ports.Timer_AutodetectTimer(); }
void TForm_Qorbin_USB::ClosePort() { Serial->ports.ClosePort(); }
void TForm_Qorbin_USB::EndDetection() { Serial->ports.EndDetection(); }
void TForm_Qorbin_USB::CloseComponent() { Serial->VaComm.close(); }
