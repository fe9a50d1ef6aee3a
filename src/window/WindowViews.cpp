/*
 * Carries out the requests of the serial code and of the upload job on the widgets of the main
 * window, reached through w. Much of the state lives in the widgets themselves: setters write to
 * them and getters read the same widgets back, so what the user typed or chose is seen without a
 * copy. WindowSerialView covers the port, the device and the version labels, WindowUploadView the
 * start button, the locking of controls and the reload of a package. As widgets are touched
 * directly, the calls belong on the GUI thread.
 */
#include "window/WindowViews.h"
#include "window/PlainText.h"

#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "filelist/FileListFrame.h"
#include "platform/ComPorts.h"
#include "serial/PortController.h"
#include "serial/PortNames.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtMath>

// --- view -----------------------------------------------------------------

QString PortEntryExtra(const QString &product, const QString &serialNumber)
{
    // Blank parts are left out together with their separator: product " Adapter " and serial
    // number "A1" give "Adapter, SN A1", a serial number alone gives "SN A1", and two blanks give
    // an empty string.
    QStringList parts;
    if (!product.trimmed().isEmpty())
        parts << product.trimmed();
    if (!serialNumber.trimmed().isEmpty())
        parts << QStringLiteral("SN %1").arg(serialNumber.trimmed());
    return parts.join(QStringLiteral(", "));
}

// Sets the message and then clears the hint, so a caller with a hint for this message must call
// setStatusHint afterwards.
void WindowSerialView::setStatusMessage(int image, const QString &text)
{
    w.SetStatusPanel(1, text, image);
    setStatusHint(QString()); // a hint belongs to the message it came with
}

void WindowSerialView::setStatusHint(const QString &hint)
{
    serial::SerialView::setStatusHint(hint);
    // An empty hint becomes an empty tip, which removes the one shown before.
    w.StatusBar1->setToolTip(PlainToolTip(hint));
}
void WindowSerialView::setPortStatus(int image, const QString &text) { w.SetStatusPanel(2, text, image); }

void WindowSerialView::setPortItems(const QStringList &items, const QMap<int, platform::SystemPort> &known)
{
    // What a user recognises beside "COMn": the USB product and its serial
    // number, where known; the path that opens it is the entry's tip. The
    // entry itself stays "COMn".
    QComboBox *box = w.ComboBox_ComTest;
    box->clear();
    for (const QString &item : items) {
        box->addItem(item);
        // An entry without a port number stays in the list, but gets neither a tip nor the extra
        // text.
        const int n = serial::PortNumberFromName(item);
        if (!n)
            continue;
        // value() returns a default-constructed port for a number that is not in the map; with its
        // device empty, the tip falls back to the path from comDevicePath.
        const platform::SystemPort p = known.value(n);
        box->setItemData(box->count() - 1, PlainToolTip(p.device.isEmpty() ? platform::comDevicePath(n) : p.device),
                          Qt::ToolTipRole);
        box->setItemData(box->count() - 1, PortEntryExtra(p.product, p.serialNumber), kPortExtraRole);
    }
    // Qt makes the first entry added to an empty box the current one. Undo that, so that no port
    // counts as chosen until selectPortIndex or the user picks one.
    box->setCurrentIndex(-1);
}

void WindowSerialView::selectPortIndex(int index) { w.ComboBox_ComTest->setCurrentIndex(index); }

QStringList WindowSerialView::portEntries() const
{
    QStringList entries;
    for (int i = 0; i < w.ComboBox_ComTest->count(); ++i)
        entries << w.ComboBox_ComTest->itemText(i);
    return entries;
}

void WindowSerialView::showPortChosen(int port)
{
    // Brings back what belongs to a chosen port. The two output signals become operable and the
    // picture of the search goes, before the base class gets its turn.
    for (QWidget *c : std::initializer_list<QWidget *>{w.AdvGlowButton_CheckDevice, w.AdvGlowButton_ComTestLineSetup,
                                                       w.Label_PortSettings, w.Panel2, w.Panel3, w.Label_DevType_1,
                                                       w.Label_SerNum_1, w.Label_FWVers_1})
        c->show();
    w.CheckBox_DTR->setEnabled(true);
    w.CheckBox_RTS->setEnabled(true);
    w.Image_AutodetectPicture->hide();
    serial::SerialView::showPortChosen(port);
}
int WindowSerialView::portIndex() const { return w.ComboBox_ComTest->currentIndex(); }
QString WindowSerialView::portText() const { return w.ComboBox_ComTest->currentText(); }
void WindowSerialView::setDeviceIndex(int index) { w.ComboBox_Device->setCurrentIndex(index); }
int WindowSerialView::deviceIndex() const { return w.ComboBox_Device->currentIndex(); }
QString WindowSerialView::deviceText() const { return w.ComboBox_Device->currentText(); }
void WindowSerialView::setFileFilterForModel(int model) { w.SetFileDialogFilter(model); }
QString WindowSerialView::fileName() const { return w.Edit_FileName->text(); }

void WindowSerialView::clearFileNameAndList()
{
    w.Edit_FileName->clear();
    w.FileList->Clear();
}

void WindowSerialView::setStartEnabled(bool enabled) { w.AdvGlowButton_Start->setEnabled(enabled); }
void WindowSerialView::setCheckDeviceVisible(bool visible) { w.AdvGlowButton_CheckDevice->setVisible(visible); }
// isHidden asks for the button's own state. isVisible would also be false while the window itself
// is not on the screen.
bool WindowSerialView::checkDeviceVisible() const { return !w.AdvGlowButton_CheckDevice->isHidden(); }
void WindowSerialView::setLineSetupVisible(bool visible) { w.AdvGlowButton_ComTestLineSetup->setVisible(visible); }
void WindowSerialView::setLineSetupEnabled(bool enabled) { w.AdvGlowButton_ComTestLineSetup->setEnabled(enabled); }

void WindowSerialView::setPortSettingsLabel(const QString &text, bool bold, int leftOfButton)
{
    QLabel *label = w.Label_PortSettings;
    label->setText(text);
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    // Moves only sideways: with the button at x = 200 and leftOfButton = 90 the label starts at
    // 110. The button's position must therefore be settled before this call.
    label->move(w.AdvGlowButton_ComTestLineSetup->x() - leftOfButton, label->y());
}

void WindowSerialView::setPortSettingsLabelVisible(bool visible) { w.Label_PortSettings->setVisible(visible); }

void WindowSerialView::setSignalBoxesVisible(bool visible)
{
    for (QCheckBox *c : {w.CheckBox_DSR, w.CheckBox_DTR, w.CheckBox_CTS, w.CheckBox_RTS})
        c->setVisible(visible);
}

// setChecked emits toggled when the state changes, but not triggered, which is kept for an action
// by the user.
void WindowSerialView::setShowSignalsChecked(bool checked) { w.Showsignals1->setChecked(checked); }
bool WindowSerialView::showSignalsChecked() const { return w.Showsignals1->isChecked(); }
void WindowSerialView::setDsr(bool on) { w.CheckBox_DSR->setChecked(on); }
void WindowSerialView::setCts(bool on) { w.CheckBox_CTS->setChecked(on); }
void WindowSerialView::setPanel3Visible(bool visible)
{
    w.Panel3->setVisible(visible);
    // With no port the device box goes; what to do stands in its place, so
    // that the header keeps its shape.
    QWidget *header = w.Panel3->parentWidget();
    // The hint label is created at the first hiding of the panel and found by its name from then
    // on, so repeated calls do not pile up labels. Its parent, the header, owns it.
    auto *hint = header->findChild<QLabel *>(QStringLiteral("Label_NoPort"), Qt::FindDirectChildrenOnly);
    // The panel is to be shown and no hint was ever made: nothing to hide.
    if (!hint && visible)
        return;
    if (!hint) {
        hint = new QLabel(QString::fromLatin1(serial::kNoPortChosenText) + QLatin1Char('.'), header);
        hint->setObjectName(QStringLiteral("Label_NoPort"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setFrameShape(QFrame::StyledPanel);
        hint->setEnabled(false); // greyed: a hint, not a control
    }
    // Taken over at each call, so the hint follows a panel that was moved or resized since the
    // last one.
    hint->setGeometry(w.Panel3->geometry());
    hint->setVisible(!visible);
}
void WindowSerialView::setAutodetectPictureVisible(bool visible) { w.Image_AutodetectPicture->setVisible(visible); }

void WindowSerialView::showDetectFrame(int frame)
{
    // Eight dots in a ring; the frame's dot is the bright one.
    QLabel *picture = w.Image_AutodetectPicture;
    // A label without a size yet would give an empty pixmap, on which nothing can be painted.
    const QSize size = picture->size().isEmpty() ? QSize(32, 26) : picture->size();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // The 4 pixels leave room for the dots, whose radius is 2.5: a size of 32 x 26 gives 13 - 4 =
    // 9, and the dots reach 11.5 of the 13 available.
    const qreal radius = qMin(size.width(), size.height()) / 2.0 - 4;
    for (int i = 0; i < 8; ++i) {
        // The -90 puts dot 0 at the top. As y grows downwards, the dots run clockwise: dot 2 is on
        // the right, dot 4 at the bottom. A frame outside 0 to 7 leaves the whole ring grey.
        const qreal a = qDegreesToRadians(45.0 * i - 90.0);
        const QPointF dot = centre + QPointF(radius * qCos(a), radius * qSin(a));
        p.setPen(Qt::NoPen);
        p.setBrush(i == frame ? QColor(0x00, 0x60, 0x95) : QColor(0xc8, 0xc8, 0xc8));
        p.drawEllipse(dot, 2.5, 2.5);
    }
    // The painter must let go of the pixmap before the label takes it.
    p.end();
    picture->setPixmap(pixmap);
    // Draws at once, without waiting for the event loop, so a caller that is busy still gets its
    // picture moving.
    picture->repaint();
}

void WindowSerialView::setDeviceLabelsVisible(bool visible)
{
    for (QLabel *l : {w.Label_DevType_1, w.Label_SerNum_1, w.Label_FWVers_1})
        l->setVisible(visible);
}

void WindowSerialView::setDeviceLabelsEnabled(bool enabled)
{
    for (QLabel *l : {w.Label_DevType_1, w.Label_SerNum_1, w.Label_FWVers_1})
        l->setEnabled(enabled);
}

void WindowSerialView::setDevType(const QString &text) { w.Label_DevType_1->setText(text); }
QString WindowSerialView::devType() const { return w.Label_DevType_1->text(); }
void WindowSerialView::setSerNum(const QString &text) { w.Label_SerNum_1->setText(text); }
QString WindowSerialView::serNum() const { return w.Label_SerNum_1->text(); }
void WindowSerialView::setFwVers(const QString &text)
{
    // Must come before setText: clearing a note puts the remembered versions back into the label
    // and would overwrite the new ones.
    setVersionNote({}, {}); // new versions: an old note no longer holds
    w.Label_FWVers_1->setText(text);
}

void WindowSerialView::setVersionNote(const QString &note, const QString &detail)
{
    // Read before the base class is handed the new note, as afterwards it could no longer be told
    // whether one was showing.
    const bool had = !versionNote.isEmpty();
    serial::SerialView::setVersionNote(note, detail);
    QLabel *label = w.Label_FWVers_1;
    if (note.isEmpty()) {
        // Restore only if a note was showing. Otherwise the property may be unset or hold older
        // versions, and the label would lose its present text.
        if (had) {
            label->setStyleSheet(QString());
            label->setText(label->property("versions").toString());
        }
        return;
    }
    // The versions stay first; what the package carries stands beside them, in red.
    label->setProperty("versions", label->text());
    label->setText(label->text() + QStringLiteral("  ") + note);
    label->setStyleSheet(QStringLiteral("color: #b00020; font-weight: bold;"));
}
// Reads the label as it stands, so a note that is showing is part of the result.
QString WindowSerialView::fwVers() const { return w.Label_FWVers_1->text(); }

// --- the upload job's view ------------------------------------------------------

void WindowUploadView::setStartButton(bool stopMode, bool enabled)
{
    QPushButton *b = w.AdvGlowButton_Start;
    // The action is switched together with the caption and the tip, so that what the button says
    // and what the window has noted for it do not drift apart.
    w.FStartButtonAction = stopMode ? TForm_Qorbin_USB::StartButtonAction::Stop
                                    : TForm_Qorbin_USB::StartButtonAction::Start;
    b->setText(stopMode ? QStringLiteral("Stop") : QStringLiteral("Start"));
    b->setToolTip(stopMode ? QStringLiteral("Stop Upload (F9)") : QStringLiteral("Start Upload (F9)"));
    b->setEnabled(enabled);
}

void WindowUploadView::setStartEnabled(bool enabled) { w.AdvGlowButton_Start->setEnabled(enabled); }

void WindowUploadView::lockControls()
{
    // Whatever is added here also needs a place in one of the two lists of unlockControls, or it
    // stays disabled after the upload.
    for (QWidget *c : std::initializer_list<QWidget *>{w.Edit_FileName, w.AdvGlowButton_LoadFile, w.ComboBox_ComTest,
                                                       w.ComboBox_Device, w.AdvGlowButton_CheckDevice,
                                                       w.Image_AutodetectPicture, w.AdvGlowButton_ComTestLineSetup,
                                                       w.CheckBox_DTR, w.CheckBox_RTS})
        c->setEnabled(false);
}

void WindowUploadView::unlockControls(bool full)
{
    for (QWidget *c : std::initializer_list<QWidget *>{w.AdvGlowButton_LoadFile, w.ComboBox_ComTest, w.ComboBox_Device,
                                                       w.AdvGlowButton_CheckDevice, w.Image_AutodetectPicture,
                                                       w.AdvGlowButton_ComTestLineSetup})
        c->setEnabled(true);
    // Without full, the file name box and the DTR and RTS boxes are left as they are, which after
    // lockControls means disabled.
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
    // Handles the waiting events now, so the raised window can be drawn before the caller goes on.
    // Other handlers may run inside this call, so state read before it can have changed.
    QApplication::processEvents();
}

QString WindowUploadView::fileName() const { return w.Edit_FileName->text(); }
QString WindowUploadView::statusMessage() const { return w.StatusBar1->PanelText(1); }

void WindowUploadView::reloadPackage()
{
    // The package the box names (what was loaded last), with the user's
    // ticks as they were: a row unticked must not come back ticked.
    TFileListFrame &grid = *w.FileList;
    // Rows count from 1 and the list from 0: the tick of row 1 is ticks[0].
    QList<bool> ticks;
    for (int row = 1; row <= grid.ItemCount(); ++row)
        ticks << grid.IsRowTicked(row);
    // This and the ticks above must be read before LoadPackage, which fills the grid anew.
    const bool syncTicked = grid.IsSyncRowTicked();
    const bool hadSync = grid.HasSyncRow();
    const QString name = w.Edit_FileName->text();
    w.LoadPackage(name);
    if (grid.ItemCount() != ticks.size())
        return; // another list: its own ticks
    // Touches only rows whose tick differs, and leaves a row the grid has disabled as loading set
    // it.
    for (int row = 1; row <= grid.ItemCount(); ++row)
        if (grid.IsRowTicked(row) != ticks[row - 1] && !grid.IsDisabled(row))
            grid.SetTicked(0, row, ticks[row - 1]);
    // The sync row stands after the last item: with 5 items it is row 6. Its tick is carried over
    // only if the row existed before and exists again.
    if (hadSync && grid.HasSyncRow() && grid.IsSyncRowTicked() != syncTicked)
        grid.SetTicked(0, grid.ItemCount() + 1, syncTicked);
}

void WindowUploadView::disarmAutostart() { w.session().FAutostartArmed = false; }
