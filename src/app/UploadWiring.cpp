/*
 * Connects the upload job to the main window. WindowUploadView carries out the job's requests on
 * the window's controls, and UploadWiring builds the sender, the job and its board flows from the
 * window's serial wiring and session. Settings reach the job as callbacks that read the session
 * when called, so the session must outlive the job. The window's Serial must exist before this is
 * constructed.
 */
#include "app/UploadWiring.h"

#include "app/ProgressEvent.h"
#include "app/SerialWiring.h"
#include "app/Session.h"
#include "app/f_qorbin.h"
#include "filelist/FileListFrame.h"
#include "upload/YModemFileSender.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

// Sets the action together with the caption and tooltip, so that what the button says and what the
// window records for it stay in step.
void WindowUploadView::setStartButton(bool stopMode, bool enabled)
{
    QPushButton *b = w.AdvGlowButton_Start;
    w.FStartButtonAction = stopMode ? TForm_Qorbin_USB::StartButtonAction::Stop
                                    : TForm_Qorbin_USB::StartButtonAction::Start;
    b->setText(stopMode ? QStringLiteral("Stop") : QStringLiteral("Start"));
    b->setToolTip(stopMode ? QStringLiteral("Stop Upload (F9)") : QStringLiteral("Start Upload (F9)"));
    b->setEnabled(enabled);
}

void WindowUploadView::setStartEnabled(bool enabled) { w.AdvGlowButton_Start->setEnabled(enabled); }

void WindowUploadView::lockControls()
{
    for (QWidget *c : std::initializer_list<QWidget *>{w.Edit_FileName, w.AdvGlowButton_LoadFile, w.ComboBox_ComTest,
                                                       w.ComboBox_Device, w.AdvGlowButton_CheckDevice,
                                                       w.Image_AutodetectPicture, w.AdvGlowButton_ComTestLineSetup,
                                                       w.CheckBox_DTR, w.CheckBox_RTS})
        c->setEnabled(false);
}

// Reverses lockControls completely only when full is true. Otherwise the file name box and the DTR
// and RTS boxes keep the state they had, so after a lock they stay disabled.
void WindowUploadView::unlockControls(bool full)
{
    for (QWidget *c : std::initializer_list<QWidget *>{w.AdvGlowButton_LoadFile, w.ComboBox_ComTest, w.ComboBox_Device,
                                                       w.AdvGlowButton_CheckDevice, w.Image_AutodetectPicture,
                                                       w.AdvGlowButton_ComTestLineSetup})
        c->setEnabled(true);
    if (full)
        for (QWidget *c : std::initializer_list<QWidget *>{w.Edit_FileName, w.CheckBox_DTR, w.CheckBox_RTS})
            c->setEnabled(true);
}

void WindowUploadView::focusGrid() { w.FileList->setFocus(); }
void WindowUploadView::setCaption(const QString &caption) { w.setWindowTitle(caption); }

void WindowUploadView::bringToFront()
{
    w.raise();
    w.activateWindow();
    // Handles the pending events now, so the raise takes effect before the caller goes on; other
    // handlers can therefore run inside this call.
    QApplication::processEvents();
}

QString WindowUploadView::fileName() const { return w.Edit_FileName->text(); }
QString WindowUploadView::statusMessage() const { return w.StatusBar1->PanelText(1); }

void WindowUploadView::reloadPackage()
{
    // The package the box names (what was loaded last), with the user's
    // ticks as they were: a row unticked must not come back ticked.
    TFileListFrame &grid = *w.FileList;
    // Ticks are saved before the load replaces the rows. Grid rows count from 1 and the list from
    // 0, so row 1 is kept in ticks[0].
    QList<bool> ticks;
    for (int row = 1; row <= grid.ItemCount(); ++row)
        ticks << grid.IsRowTicked(row);
    const bool syncTicked = grid.IsSyncRowTicked();
    const bool hadSync = grid.HasSyncRow();
    const QString name = w.Edit_FileName->text();
    w.LoadPackage(name);
    if (grid.ItemCount() != ticks.size())
        return; // another list: its own ticks
    // Only rows that differ are set, and a row disabled by the new load keeps the tick that load
    // gave it.
    for (int row = 1; row <= grid.ItemCount(); ++row)
        if (grid.IsRowTicked(row) != ticks[row - 1] && !grid.IsDisabled(row))
            grid.SetTicked(0, row, ticks[row - 1]);
    // The sync row sits right after the items: with 3 items in rows 1 to 3 it is row 4. Its tick
    // is restored only if the row was there both before and after the load.
    if (hadSync && grid.HasSyncRow() && grid.IsSyncRowTicked() != syncTicked)
        grid.SetTicked(0, grid.ItemCount() + 1, syncTicked);
}

void WindowUploadView::disarmAutostart() { w.session().FAutostartArmed = false; }

UploadWiring::UploadWiring(TForm_Qorbin_USB &window)
    : QObject(&window),
      view(window),
      VaYModem1(std::make_unique<upload::YModemFileSender>(window.Serial->VaComm))
{
    Session &s = window.session();
    SerialWiring &serial = *window.Serial;
    // The job gets this object's view and sender, so both have to outlive it; the destructor sees
    // to that.
    job = new upload::UploadJob(
        upload::UploadJob::Links{serial.VaComm, serial.engine, serial.ident, serial.ports, serial.view,
                                 *window.FileList, view, *VaYModem1},
        upload::UploadJob::Items{s.FItemPaths, s.FItemSizes, s.CurrentItemIndex}, this);
    job->comPort = [&s] { return s.SERIAL.FComPort; };
    job->delayAfterXML = [&s] { return s.FDelayAfterXML; };
    job->automatic.active = [&s] { return s.automaticMode(); };
    job->ending = &s.ending;
    // Starts a timer instead of closing the window here, so the call returns to the job first.
    job->automatic.terminate = [&window] { window.Timer_TerminateApplication->start(); };
    job->automatic.report = [](const QString &text) {
        std::fprintf(stderr, "qorbin-usb: %s\n", text.trimmed().toLocal8Bit().constData());
        std::fflush(stderr);
    };
    // Offscreen, nobody sees a box.
    job->automatic.headless = [&s] {
        const QString platform = QGuiApplication::platformName();
        // Both conditions count: an interactive window on the offscreen platform is not reported
        // as headless.
        return s.automaticMode() && (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"));
    };

    flows = new upload::DeviceBoardFlows(*job, s.Device, this);
    flows->delayAfterDigital = [&s] { return s.FDelayAfterDigital; };
    flows->delayAfterAnalog = [&s] { return s.FDelayAfterAnalog; };
    job->flows = flows;
}

// Deletes the children by hand because QObject would delete them only after the members, the
// sender among them, were gone. The job's pointer to the flows is cleared first, so it never
// refers to a deleted object.
UploadWiring::~UploadWiring()
{
    job->flows = nullptr;
    delete flows;
    flows = nullptr;
    delete job; // before the sender it is connected to
    job = nullptr;
}
