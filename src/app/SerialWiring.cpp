/*
 * Connects the serial code to the main window. WindowSerialView carries out the serial code's view
 * calls on the window's widgets, and SessionPortEntryStore keeps port settings in the session,
 * bound to the settings file while that is open. SerialWiring joins these with the port, the
 * engine and the identification, lends them the window's timers and sets the callbacks that let
 * them end an automatic run. IdentifyMode does without the window and runs the identification on a
 * session of its own.
 */
#include "app/SerialWiring.h"

#include "app/Session.h"
#include "app/Settings.h"
#include "app/f_qorbin.h"
#include "filelist/FileListFrame.h"
#include "platform/ComPorts.h"
#include "protocol/IdentifyCommand.h"
#include "serial/PortNames.h"

#include <QAction>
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

void WindowSerialView::setStatusMessage(int image, const QString &text)
{
    w.SetStatusPanel(1, text, image);
    setStatusHint(QString()); // a hint belongs to the message it came with
}

// Each new status message clears the hint, so a hint has to be set after its message, not before.
// The base class gets the text as well as the tooltip.
void WindowSerialView::setStatusHint(const QString &hint)
{
    serial::SerialView::setStatusHint(hint);
    w.StatusBar1->setToolTip(hint);
}
void WindowSerialView::setPortStatus(int image, const QString &text) { w.SetStatusPanel(2, text, image); }

void WindowSerialView::setPortItems(const QStringList &items)
{
    // The device and its USB description beside "COMn" as extra text; the
    // entry itself stays "COMn".
    QMap<int, QString> extra;
    // Keyed by port number, so that the names in the list below can be matched. Should two ports
    // share a number, the later one replaces the earlier.
    for (const platform::SystemPort &p : platform::listSystemPorts())
        extra.insert(p.number, p.description.isEmpty() ? p.device : p.device + QStringLiteral(" - ") + p.description);
    QComboBox *box = w.ComboBox_ComTest;
    box->clear();
    for (const QString &item : items) {
        box->addItem(item);
        // A name that yields no port number stays in the list without a tooltip. A numbered port
        // that the system list lacks shows the device path for its number instead.
        if (const int n = serial::PortNumberFromName(item))
            box->setItemData(box->count() - 1, extra.value(n, platform::comDevicePath(n)), Qt::ToolTipRole);
    }
    // Adding to an empty combo box selects the first entry by itself. Dropping that selection
    // keeps a port from looking chosen before selectPortIndex is called.
    box->setCurrentIndex(-1);
}

void WindowSerialView::selectPortIndex(int index) { w.ComboBox_ComTest->setCurrentIndex(index); }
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
// isHidden() asks for the button's own state. isVisible() would also be false while the window
// itself is not shown.
bool WindowSerialView::checkDeviceVisible() const { return !w.AdvGlowButton_CheckDevice->isHidden(); }
void WindowSerialView::setLineSetupVisible(bool visible) { w.AdvGlowButton_ComTestLineSetup->setVisible(visible); }
void WindowSerialView::setLineSetupEnabled(bool enabled) { w.AdvGlowButton_ComTestLineSetup->setEnabled(enabled); }

void WindowSerialView::setPortSettingsLabel(const QString &text, bool bold, int leftOfButton)
{
    QLabel *label = w.Label_PortSettings;
    label->setText(text);
    // font() gives a font that cannot be changed in place, so a copy is altered and set again;
    // size and family stay as they are.
    QFont f = label->font();
    f.setBold(bold);
    label->setFont(f);
    // Placed relative to the line setup button, so that texts of different length can each get
    // their own distance. With the button at 300 and leftOfButton at 120, the label starts at 180.
    label->move(w.AdvGlowButton_ComTestLineSetup->x() - leftOfButton, label->y());
}

void WindowSerialView::setPortSettingsLabelVisible(bool visible) { w.Label_PortSettings->setVisible(visible); }

void WindowSerialView::setSignalBoxesVisible(bool visible)
{
    for (QCheckBox *c : {w.CheckBox_DSR, w.CheckBox_DTR, w.CheckBox_CTS, w.CheckBox_RTS})
        c->setVisible(visible);
}

void WindowSerialView::setShowSignalsChecked(bool checked) { w.Showsignals1->setChecked(checked); }
bool WindowSerialView::showSignalsChecked() const { return w.Showsignals1->isChecked(); }
void WindowSerialView::setDsr(bool on) { w.CheckBox_DSR->setChecked(on); }
void WindowSerialView::setCts(bool on) { w.CheckBox_CTS->setChecked(on); }
void WindowSerialView::setPanel3Visible(bool visible) { w.Panel3->setVisible(visible); }
void WindowSerialView::setAutodetectPictureVisible(bool visible) { w.Image_AutodetectPicture->setVisible(visible); }

void WindowSerialView::showDetectFrame(int frame)
{
    // Eight dots in a ring; the frame's dot is the bright one.
    QLabel *picture = w.Image_AutodetectPicture;
    // A label without a size would give an empty pixmap that cannot be painted on, hence the
    // fallback size.
    const QSize size = picture->size().isEmpty() ? QSize(32, 26) : picture->size();
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // The 4 pixels leave room for the dots, which are 2.5 in radius. At 32 x 26 the ring has
    // radius 26 / 2 - 4 = 9, and the dots end at 11.5 of the 13 available.
    const qreal radius = qMin(size.width(), size.height()) / 2.0 - 4;
    for (int i = 0; i < 8; ++i) {
        // Dot 0 sits at the top. As y grows downwards, the angles run clockwise: dot 2 is on the
        // right, dot 4 at the bottom. A frame outside 0 to 7 leaves all dots grey.
        const qreal a = qDegreesToRadians(45.0 * i - 90.0);
        const QPointF dot = centre + QPointF(radius * qCos(a), radius * qSin(a));
        p.setPen(Qt::NoPen);
        p.setBrush(i == frame ? QColor(0x00, 0x60, 0x95) : QColor(0xc8, 0xc8, 0xc8));
        p.drawEllipse(dot, 2.5, 2.5);
    }
    // The painter has to let go of the pixmap before the label takes it.
    p.end();
    picture->setPixmap(pixmap);
    // Paints at once instead of waiting for the event loop, so the ring also moves while the
    // caller keeps the thread busy.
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
void WindowSerialView::setFwVers(const QString &text) { w.Label_FWVers_1->setText(text); }
QString WindowSerialView::fwVers() const { return w.Label_FWVers_1->text(); }

// --- settings -------------------------------------------------------------

bool SessionPortEntryStore::hasEntries(int n)
{
    // Once the settings are released there is no file to ask, and the answer is no for each port.
    return m_session.SettingsFile && PortHasEntries(*m_session.SettingsFile, n);
}

void SessionPortEntryStore::bindPortEntries(int n, int device, int baud, int dataBits, int parity, int stopBits)
{
    // n indexes the session's per-port arrays below, so a number out of range is dropped before
    // anything is written.
    if (!serial::isPortIndex(n))
        return;
    if (m_session.SettingsFile) {
        BindPortEntries(m_session, n, device, baud, dataBits, parity, stopBits);
        return;
    }
    // Settings already released: the values still hold for this run.
    m_session.FPortDevice[n] = device;
    m_session.FPortBaudRate[n] = baud;
    m_session.FPortDataBits[n] = dataBits;
    m_session.FPortParity[n] = parity;
    m_session.FPortStopBits[n] = stopBits;
}

// --- wiring ---------------------------------------------------------------

SerialWiring::SerialWiring(TForm_Qorbin_USB &window)
    : QObject(&window),
      view(window),
      store(window.session()),
      ports(window.session(), VaComm, view, store),
      engine(VaComm, view),
      ident(engine, ports, store)
{
    // The callbacks below keep a reference to this session and ask for the mode when they are
    // called, so a mode set after construction still counts.
    Session &s = window.session();
    ports.adoptTimers(window.Timer_AutoClosePort, window.Timer_Autodetect, window.Timer_DSR, window.Timer_CTS);
    ident.adoptTimer(window.Timer_AutodetectStop);

    // Automatic mode: a port that cannot be opened ends the run with -1;
    // any data from the device disarms the automatic-mode watchdog.
    ports.isAutomaticMode = [&s] { return s.automaticMode(); };
    ports.onAutomaticOpenFailure = [&window](const QString &cause) {
        // The cause as --identify gives it: missing, in use, not allowed.
        window.EndAutomaticRun(upload::ExitCode::PortNotOpened, cause);
    };
    engine.onDeviceData = [&s, &window] {
        if (s.automaticMode())
            window.Timer_AutoCloseApplication->stop();
    };
    ident.isAutomaticMode = [&s] { return s.automaticMode(); };
    // Starts the timer that onDeviceData above stops: identification arms the watchdog and the
    // first data from the device disarms it.
    ident.enableAutoCloseApplication = [&window] { window.Timer_AutoCloseApplication->start(); };
    // A refusal ends the run with UnusableInput, not PortNotOpened, so that a script can tell the
    // two cases apart by the exit code.
    ident.automaticRefusal = [&window](const QString &text) {
        window.EndAutomaticRun(upload::ExitCode::UnusableInput, text);
    };
    ident.jobRunning = [&window] { return window.IsJobRunning(); };
}

// The body of a destructor runs before the members are destroyed, so the view, ports and engine
// still exist if closing the port calls back into them.
SerialWiring::~SerialWiring() { VaComm.close(); }

int IdentifyMode(const QStringList &arguments, bool json)
{
    Session session;
    BindAndLoadSettings(session, SettingsFilePath()); // read only: never saved here
    // The status is held in a variable because the settings must stay bound while the
    // identification uses the session, and are released before returning.
    const int status = protocol::IdentifyMain(arguments, session, json);
    ReleaseSettings(session);
    return status;
}
