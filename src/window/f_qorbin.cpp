#include "window/f_qorbin.h"
#include "window/PlainText.h"
#include "window/f_qorbin_packages.h"
#include "settings/ExeVersion.h"
#include "settings/IntText.h"
#include "window/Logo.h"
#include "run/ProgressEvent.h"
#include "settings/Session.h"
#include "window/WindowViews.h"
#include "upload/UploadSession.h"
#include "settings/Settings.h"
#include "settings/StartUp.h"
#include "window/SplashScreen.h"
#include "window/WidgetPrompt.h"
#include "window/f_about.h"
#include "filelist/FileListFrame.h"
#include "platform/RegularFile.h"
#include "platform/ComPorts.h"
#include "platform/DeviceModel.h"
#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "platform/UserPrompt.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>

namespace {
// Design geometry of the window (client coordinates).
constexpr int kDesignClientWidth = 785;
constexpr int kDesignClientHeight = 420;
constexpr int kHeaderHeight = 140;
constexpr int kLogoWidth = 100;
constexpr int kLogoRightMargin = 3;
constexpr int kLineSetupButtonLeft = 260;
// Client width above which the logo and grid columns 2 and 3 show.
constexpr int kWideClientWidth = 615;

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QRect geometry)
{
    auto *l = new QLabel(text, parent);
    ShowPlainText(l); // the device panel shows the device's own answers
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &hint, QRect geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    b->setGeometry(geometry);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QCheckBox *makeCheckBox(QWidget *parent, const char *name, const QString &caption, QRect geometry)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setGeometry(geometry);
    return c;
}

} // namespace

void TPortListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString extra = index.data(kPortExtraRole).toString();
    if (!extra.isEmpty())
        option->text += QStringLiteral("   ") + extra;
}

void TDropDownComboBox::showPopup()
{
    emit DropDown();
    QComboBox::showPopup();
}

TForm_Qorbin_USB::TForm_Qorbin_USB(Session &session, const run::RunOptions &options, QWidget *parent)
    : QMainWindow(parent), m_session(session)
{
    // The window from its design.
    setObjectName(QLatin1String(kMainWindowObjectName));
    buildControls();
    buildTimers();
    // Centred on the screen from the start, so that a message box of the
    // start-up sequence is centred where the window will show.
    centreOnScreen();
    // The whole process on the first processor.
    platform::restrictToFirstProcessor();
    // The settings.
    BindAndLoadSettings(m_session, SettingsFilePath());
    PortView = new WindowSerialView(*this);
    JobView = new WindowUploadView(*this);
    m_portStore = std::make_unique<SessionPortEntryStore>(m_session);
    {
        Session &s = m_session;
        upload::UploadSession::Mode mode;
        mode.automatic = [&s] { return s.automaticMode(); };
        // Offscreen, nobody sees a box.
        mode.headless = [&s] {
            const QString platform = QGuiApplication::platformName();
            return s.automaticMode() && (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"));
        };
        mode.delayAfterXML = [&s] { return s.FDelayAfterXML; };
        mode.delayAfterDigital = [&s] { return s.FDelayAfterDigital; };
        mode.delayAfterAnalog = [&s] { return s.FDelayAfterAnalog; };
        Upload = new upload::UploadSession(
            upload::UploadSession::Links{s, *PortView, *m_portStore, *FileList, *JobView, s.ending,
                                         upload::UploadJob::Items{s.FItemPaths, s.FItemSizes, s.CurrentItemIndex}},
            mode, this);
    }
    if (m_session.startOptions().automatic()) {
        run::AutomaticRun::Owner owner;
        owner.loadPackage = [this](const QString &path) { LoadPackage(path); };
        owner.armStart = [this](const QString &path) {
            Edit_FileName->setText(path);
            FileList_Unlock();
            Timer_Autostart->start();
        };
        owner.terminate = [this] { Timer_TerminateApplication->start(); };
        m_automatic = std::make_unique<run::AutomaticRun>(m_session, *Upload, options, owner);
    }
    // The line polls run while the window is there.
    Upload->ports.startLinePolls();
    // However a job ends, the caption and its percent go back to idle.
    connect(&Upload->job(), &upload::UploadJob::phaseChanged, this, [this](upload::JobPhase phase) {
        if (phase == upload::JobPhase::Idle)
            setWindowTitle(QStringLiteral("Qorbin - USB"));
    });
    // (The version text of status panel 0 is set in the start-up sequence.)

    SplashScreen = new TSplashScreen(this);
    const CExeVersion version;
    SplashScreen->SetItem(0, SplashProductItem());
    SplashScreen->SetItem(1, SplashProgramItem());
    SplashScreen->SetItem(2, SplashVersionItem(version.Major(), version.Minor(), version.Release()));
    SplashScreen->SetItem(3, SplashLoadingItem());
    SplashScreen->ShowSplash();

    // The start-up sequence.
    FormCreate();
    centreOnScreen(); // same centre at the size the start-up gave it
}

void TForm_Qorbin_USB::centreOnScreen()
{
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TForm_Qorbin_USB::~TForm_Qorbin_USB()
{
    // Destroy handler: the port component closes with its owner.
    qApp->removeEventFilter(this);
    // The run watches the session; the session goes before the views and
    // the grid it renders into.
    m_automatic.reset();
    delete Upload;
    Upload = nullptr;
    delete SplashScreen;
    delete JobView;
    delete PortView;
}

void TForm_Qorbin_USB::buildControls()
{
    setWindowTitle(QStringLiteral("Qorbin - USB"));
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget(central);
    m_header->setFixedHeight(kHeaderHeight);
    column->addWidget(m_header);

    // Port panel
    Panel2 = new QFrame(m_header);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setGeometry(4, 4, 300, 96);
    Label_Port = makeLabel(Panel2, "Label_Port", QStringLiteral("Port"), {8, 8, 40, 20});
    ComboBox_ComTest = new TDropDownComboBox(Panel2);
    ComboBox_ComTest->setObjectName(QStringLiteral("ComboBox_ComTest"));
    ComboBox_ComTest->setGeometry(50, 6, 110, 24);
    // The open list says what each COMn is (COM65 = /dev/ttyS0 is no
    // guess); the box itself keeps showing "COMn".
    ComboBox_ComTest->setItemDelegate(new TPortListDelegate(ComboBox_ComTest));
    ComboBox_ComTest->view()->setTextElideMode(Qt::ElideRight);
    ComboBox_ComTest->view()->setMinimumWidth(360);
    AdvGlowButton_ComTestLineSetup = makeButton(Panel2, "AdvGlowButton_ComTestLineSetup", QStringLiteral("..."),
                                                QStringLiteral("Port Settings (F4)"), {kLineSetupButtonLeft, 5, 32, 26});
    Label_PortSettings = makeLabel(Panel2, "Label_PortSettings", QStringLiteral("57600"),
                                   {kLineSetupButtonLeft - 84, 8, 80, 20});
    Label_PortSettings->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_PortSettings->setContentsMargins(0, 0, 6, 0); // the rate stands clear of the "..." button
    CheckBox_DSR = makeCheckBox(Panel2, "CheckBox_DSR", QStringLiteral("DSR"), {8, 40, 60, 20});
    CheckBox_CTS = makeCheckBox(Panel2, "CheckBox_CTS", QStringLiteral("CTS"), {78, 40, 60, 20});
    CheckBox_DTR = makeCheckBox(Panel2, "CheckBox_DTR", QStringLiteral("DTR"), {148, 40, 60, 20});
    CheckBox_RTS = makeCheckBox(Panel2, "CheckBox_RTS", QStringLiteral("RTS"), {218, 40, 60, 20});
    CheckBox_DSR->setEnabled(false);
    CheckBox_CTS->setEnabled(false);

    PopupMenu_Panel1 = new QMenu(this);
    PopupMenu_Panel1->setObjectName(QStringLiteral("PopupMenu_Panel1"));
    Settings1 = PopupMenu_Panel1->addAction(QStringLiteral("Settings..."));
    Settings1->setObjectName(QStringLiteral("Settings1"));
    Showsignals1 = PopupMenu_Panel1->addAction(QStringLiteral("Show signals"));
    Showsignals1->setObjectName(QStringLiteral("Showsignals1"));
    Showsignals1->setCheckable(true);
    Panel2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu_Panel1->popup(Panel2->mapToGlobal(pos)); });

    // Device panel
    Panel3 = new QFrame(m_header);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameShape(QFrame::StyledPanel);
    Panel3->setGeometry(308, 4, 270, 96);
    Label_Device = makeLabel(Panel3, "Label_Device", QStringLiteral("Device"), {8, 8, 50, 20});
    ComboBox_Device = new QComboBox(Panel3);
    ComboBox_Device->setObjectName(QStringLiteral("ComboBox_Device"));
    ComboBox_Device->setGeometry(62, 6, 160, 24);
    for (const platform::DeviceModel &model : platform::kDeviceModels)
        ComboBox_Device->addItem(QString::fromLatin1(model.name));
    AdvGlowButton_CheckDevice = makeButton(Panel3, "AdvGlowButton_CheckDevice", QStringLiteral("?"),
                                           QStringLiteral("Device Info Reload (F5)"), {230, 5, 32, 26});
    Image_AutodetectPicture = new QLabel(Panel3);
    Image_AutodetectPicture->setObjectName(QStringLiteral("Image_AutodetectPicture"));
    Image_AutodetectPicture->setGeometry(230, 5, 32, 26);
    Image_AutodetectPicture->hide();
    Label4 = makeLabel(Panel3, "Label4", QStringLiteral("IDN:"), {8, 36, 30, 18});
    Label_DevType_1 = makeLabel(Panel3, "Label_DevType_1", QString(), {40, 36, 322, 18});
    Label5 = makeLabel(Panel3, "Label5", QStringLiteral("SN:"), {8, 54, 30, 18});
    Label_SerNum_1 = makeLabel(Panel3, "Label_SerNum_1", QString(), {40, 54, 322, 18});
    Label6 = makeLabel(Panel3, "Label6", QStringLiteral("FW:"), {8, 72, 30, 18});
    Label_FWVers_1 = makeLabel(Panel3, "Label_FWVers_1", QString(), {40, 72, 322, 18});

    // File name row
    Label_FileName = makeLabel(m_header, "Label_FileName", QStringLiteral("File Name"), {8, 110, 70, 20});
    Edit_FileName = new QLineEdit(m_header);
    Edit_FileName->setObjectName(QStringLiteral("Edit_FileName"));
    Edit_FileName->setAcceptDrops(false); // until the start-up enables the file drop
    AdvGlowButton_LoadFile = makeButton(m_header, "AdvGlowButton_LoadFile", QStringLiteral("..."),
                                        QStringLiteral("Browse File (F6)"), {0, 106, 32, 26});
    AdvGlowButton_Start = makeButton(m_header, "AdvGlowButton_Start", QStringLiteral("Start"),
                                     QStringLiteral("Start Upload (F9)"), {0, 106, 80, 26});
    AdvGlowButton_Start->setEnabled(false);

    Image_Logo_1 = new QLabel(m_header);
    Image_Logo_1->setObjectName(QStringLiteral("Image_Logo_1"));
    Image_Logo_1->setPixmap(MakeLogoPixmap(QSize(kLogoWidth, 96)));
    Image_Logo_1->setGeometry(kDesignClientWidth - kLogoWidth - kLogoRightMargin, 4, kLogoWidth, 96);

    // The file list grid; FitHeightToList sizes the window around it.
    FileList = new TFileListFrame(central);
    FileList->setObjectName(QStringLiteral("FileList"));
    column->addWidget(FileList);
    column->addStretch(1);
    setCentralWidget(central);

    StatusBar1 = new TStatusBar(this);
    setStatusBar(StatusBar1);

    buildMenus();
    resize(kDesignClientWidth, kDesignClientHeight);
    layoutHeader();

    // Event bindings of the design.
    connect(ComboBox_ComTest, &QComboBox::activated, this, [this] { ComboBox_ComTestChange(); });
    connect(ComboBox_ComTest, &TDropDownComboBox::DropDown, this, [this] { ComboBox_ComTestDropDown(); });
    connect(ComboBox_Device, &QComboBox::activated, this, [this] { ComboBox_DeviceChange(); });
    connect(AdvGlowButton_ComTestLineSetup, &QPushButton::clicked, this, [this] { AdvGlowButton_ComTestLineSetupClick(); });
    connect(Settings1, &QAction::triggered, this, [this] { AdvGlowButton_ComTestLineSetupClick(); });
    connect(Showsignals1, &QAction::triggered, this, [this] { Showsignals1Click(); });
    connect(CheckBox_DTR, &QCheckBox::clicked, this, [this] { CheckBox_DTRClick(); });
    connect(CheckBox_RTS, &QCheckBox::clicked, this, [this] { CheckBox_RTSClick(); });
    connect(AdvGlowButton_CheckDevice, &QPushButton::clicked, this, [this] { AdvGlowButton_CheckDeviceClick(); });
    connect(AdvGlowButton_LoadFile, &QPushButton::clicked, this, [this] { AdvGlowButton_LoadFileClick(); });
    connect(AdvGlowButton_Start, &QPushButton::clicked, this, [this] { AdvGlowButton_StartDispatch(); });
    connect(StatusBar1, &TStatusBar::PanelDoubleClicked, this, [this](int panel) { ShowAboutBoxFromStatusBar(panel); });

    // Key preview, clicks on pictures, the file drop: one filter sees them
    // before the controls do.
    qApp->installEventFilter(this);
}

void TForm_Qorbin_USB::buildMenus()
{
    // The keys are the window's own (FormShortCut): the menus name them
    // after a tab, which shows them without taking the keys a second time.
    auto add = [this](QMenu *menu, const char *name, const QString &text, auto handler) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    add(file, "Menu_OpenFile", QStringLiteral("&Open package or HEX file...\tF6"), [this] { AdvGlowButton_LoadFileClick(); });
    add(file, "Menu_StartStop", QStringLiteral("&Start or stop the upload\tF9"), [this] {
        if (AdvGlowButton_Start->isEnabled())
            AdvGlowButton_StartDispatch();
    });
    file->addSeparator();
    add(file, "Menu_Quit", QStringLiteral("&Quit"), [this] { close(); });
    QMenu *device = bar->addMenu(QStringLiteral("&Device"));
    add(device, "Menu_PortSettings", QStringLiteral("&Port settings...\tF4"), [this] { AdvGlowButton_ComTestLineSetupClick(); });
    add(device, "Menu_CheckDevice", QStringLiteral("&Check the device\tF5"), [this] { FormShortCut(Qt::Key_F5, {}); });
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    add(help, "Menu_Help", QStringLiteral("&Help\tF1"), [this] { ShowHelp(); });
    add(help, "Menu_About", QStringLiteral("&About Qorbin - USB"), [this] { ShowAboutBox(); });
}

QString TForm_Qorbin_USB::HelpText() const
{
    const QString log = platform::DiagnosticLog::enabled()
        ? QStringLiteral("This run writes its diagnostics log to the file given with <b>--log</b>.")
        : QStringLiteral("This run keeps no diagnostics log; start the program with <b>--log FILE</b> to have one "
                         "(port lines, programmer commands, answers).");
    return QStringLiteral(
               "<h3>Qorbin - USB</h3>"
               "<p>Uploads a firmware package (.zip) or an Intel HEX file to the instrument on the chosen port.</p>"
               "<p><b>Keys</b></p><table>"
               "<tr><td><b>F1</b></td><td>this help</td></tr>"
               "<tr><td><b>F4</b></td><td>port settings (the <b>...</b> button beside the port)</td></tr>"
               "<tr><td><b>F5</b></td><td>check the device: model, serial number and versions (the <b>?</b> button)</td></tr>"
               "<tr><td><b>F6</b></td><td>open a package or HEX file (the <b>...</b> button beside the file name)</td></tr>"
               "<tr><td><b>F9</b></td><td>start the upload, or stop it while it runs (the <b>Start</b> button)</td></tr>"
               "</table>"
               "<p><b>The list</b>: one row per part of the package, uploaded from top to bottom.</p><ul>"
               "<li>the tick: upload this row (untick what you want left as it is)</li>"
               "<li><b>Item</b>: what the part is, with its version</li>"
               "<li><b>File</b>, <b>Size</b>: the member of the package and its size</li>"
               "<li><b>Time</b>: how long that row's work took; <b>Total</b>: the whole upload, waits included</li>"
               "<li><b>Progress</b>: the part sent; <i>failed</i> or <i>cancelled</i> when it did not finish</li>"
               "<li><b>Date &amp; time sync. from PC</b>: sets the device's clock from this computer</li>"
               "</ul><p>%1</p>")
        .arg(log);
}

void TForm_Qorbin_USB::ShowHelp()
{
    QDialog box(this);
    box.setObjectName(QStringLiteral("HelpBox"));
    box.setWindowTitle(QStringLiteral("Qorbin - USB help"));
    auto *layout = new QVBoxLayout(&box);
    auto *text = new QLabel(HelpText(), &box);
    text->setObjectName(QStringLiteral("HelpText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setFixedWidth(520); // wrapped to this width, as tall as its text needs
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
    QPushButton *about = buttons->addButton(QStringLiteral("&About..."), QDialogButtonBox::ActionRole);
    about->setObjectName(QStringLiteral("HelpAboutButton"));
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    connect(about, &QPushButton::clicked, this, [this] { ShowAboutBox(); });
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
}

void TForm_Qorbin_USB::CheckDeviceSoon()
{
    if (m_session.automaticMode())
        return; // the job identifies the device itself
    QTimer::singleShot(0, this, [this] {
        if (Upload && Upload->job().running())
            return;
        // Not under an open dialog (the port settings): the check's end would
        // write the line settings it started with over the user's choice.
        if (QApplication::activeModalWidget())
            return;
        if (!AdvGlowButton_CheckDevice->isHidden())
            AdvGlowButton_CheckDeviceClick();
    });
}

QTimer *TForm_Qorbin_USB::makeTimer(const char *name, int interval, bool enabled, void (TForm_Qorbin_USB::*handler)())
{
    auto *t = new QTimer(this);
    t->setObjectName(QLatin1String(name));
    t->setInterval(interval);
    connect(t, &QTimer::timeout, this, [this, handler] { (this->*handler)(); });
    if (enabled)
        t->start();
    return t;
}

void TForm_Qorbin_USB::buildTimers()
{
    Timer_Autostart = makeTimer("Timer_Autostart", 1, false, &TForm_Qorbin_USB::Timer_AutostartTimer);
    Timer_TerminateApplication = makeTimer("Timer_TerminateApplication", 1, false,
                                           &TForm_Qorbin_USB::Timer_TerminateApplicationTimer);
}

void TForm_Qorbin_USB::layoutHeader()
{
    const int w = width();
    // The logo is anchored top right; the file name box takes the rest.
    Image_Logo_1->move(w - kLogoWidth - kLogoRightMargin, 4);
    // The device panel takes the room up to the logo.
    Panel3->resize(qMax(270, Image_Logo_1->x() - 4 - Panel3->x()), Panel3->height());
    for (QLabel *l : {Label_DevType_1, Label_SerNum_1, Label_FWVers_1})
        l->resize(Panel3->width() - 44, l->height());
    // The no-port hint stands where the device box stands.
    if (auto *hint = m_header->findChild<QLabel *>(QStringLiteral("Label_NoPort"), Qt::FindDirectChildrenOnly))
        hint->setGeometry(Panel3->geometry());
    const int startLeft = qMax(300, w - 4 - 80);
    AdvGlowButton_Start->move(startLeft, 106);
    AdvGlowButton_LoadFile->move(startLeft - 4 - 32, 106);
    Edit_FileName->setGeometry(80, 107, qMax(40, AdvGlowButton_LoadFile->x() - 4 - 80), 24);
}

// ---------------------------------------------------------------------------
// Start-up sequence

void TForm_Qorbin_USB::FormCreate()
{
    Session &s = m_session;
    try {
        // Caption and the version in status panel 0.
        setWindowTitle(QStringLiteral("Qorbin - USB"));
        SetStatusPanel(0, VersionText());
        // The panels' headings in bold blue; the line signal boxes wait for
        // their menu item.
        for (QLabel *l : {Label_Port, Label_Device, Label_FileName}) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, QColor(0x00, 0x60, 0x95)); // 0x956000 as BBGGRR
            l->setPalette(p);
        }
        for (QCheckBox *c : {CheckBox_DSR, CheckBox_DTR, CheckBox_CTS, CheckBox_RTS})
            c->hide();
        Upload->ports.Timer_AutodetectTimer(); // the first frame of the detection picture
        // The model named in the settings (exact match, none otherwise).
        const int model = ComboBox_Device->findText(s.SERIAL.FDeviceType, Qt::MatchExactly | Qt::MatchCaseSensitive);
        ComboBox_Device->setCurrentIndex(model);
        if (model >= 0)
            SetFileDialogFilter(model);
        OpenDialog_FWFileName_FilterIndex = 1;
        // The start options, the port list and the line settings; the splash
        // names the port being scanned.
        ApplyStartUpOptions(s, *Upload, [this, &s] {
            SplashScreen->SetItem(3, SplashScanningItem(s.SERIAL.FComPort));
            SplashScreen->Redraw();
        });
        // -fw: the file is checked and the upload armed.
        AutomaticModeStep();
        // The window's height fits the list (the menu bar laid out first:
        // the list stands below it).
        if (layout())
            layout()->activate();
        FitHeightToList();
        // Never narrower than the logo's left edge plus 3 pixels.
        setMinimumWidth(Image_Logo_1->x() + 3);
        resize(616, height());
        EnableFileDrop();
        m_startUpCompleted = true;
        // The saved port's device, not the saved model, is what the window shows.
        CheckDeviceSoon();
    } catch (const std::exception &e) {
        // A bad number in an option: the error box, and the window opens
        // with the steps done so far. An automatic run ends instead: nobody
        // is there to read the box and fix the command line.
        if (m_automatic)
            m_automatic->begin(QString::fromUtf8(e.what()));
        else
            platform::showError(QString::fromUtf8(e.what()));
    }
}

void TForm_Qorbin_USB::BuildPortList() { Upload->ports.BuildPortList(); }

void TForm_Qorbin_USB::ComboBox_ComTestChange()
{
    if (RefusedWhileJob(QStringLiteral("A port change"))) {
        ComboBox_ComTest->setCurrentText(QStringLiteral("COM%1").arg(m_session.SERIAL.FComPort));
        return;
    }
    Upload->ports.ComboBox_ComTestChange();
    CheckDeviceSoon();
}

void TForm_Qorbin_USB::ApplyPortTablesToComponent(int port)
{
    Upload->ports.ApplyPortLineSettings(Session::portIndex(port));
}

void TForm_Qorbin_USB::AutomaticModeStep()
{
    if (m_automatic)
        m_automatic->begin({});
}

void TForm_Qorbin_USB::EnableFileDrop()
{
    Edit_FileName->setAcceptDrops(true);
    m_fileDropEnabled = true;
}

// ---------------------------------------------------------------------------
// Timers of the automatic run

void TForm_Qorbin_USB::Timer_AutostartTimer()
{
    Timer_Autostart->stop();
    if (m_automatic) {
        m_automatic->autostart();
        return;
    }
    if (Edit_FileName->text().isEmpty())
        return;
    // An armed key press during a running upload must not start a second one.
    if (IsJobRunning())
        return;
    LoadPackage(Edit_FileName->text());
    AdvGlowButton_StartClick();
}

void TForm_Qorbin_USB::Timer_TerminateApplicationTimer()
{
    Timer_TerminateApplication->stop();
    // An automatic run never writes the settings file.
    if (!m_session.automaticMode() && !SaveSettings(m_session))
        platform::showError(QStringLiteral("Error: The INI file could not be saved."));
    ReleaseSettings(m_session);
    Upload->comm.close();
    m_closeHandled = true; // the close handler does not run at this end
    emit ApplicationTerminated();
}

// ---------------------------------------------------------------------------
// Status bar, About box

void TForm_Qorbin_USB::SetStatusPanel(int panel, const QString &text, int image)
{
    StatusBar1->SetPanel(panel, text, image);
}

void TForm_Qorbin_USB::ClearStatusPanel(int panel) { StatusBar1->ClearPanel(panel); }

void TForm_Qorbin_USB::ShowAboutBoxFromStatusBar(int panel)
{
    if (panel == 0)
        ShowAboutBox();
}

void TForm_Qorbin_USB::ShowAboutBox()
{
    delete m_about;
    m_about = new TForm_About(this, QStringLiteral("About"));
    m_about->exec();
    delete m_about;
}

// ---------------------------------------------------------------------------
// Keys, mouse, file drop, worker progress

bool TForm_Qorbin_USB::isOwnKeyTarget(QObject *watched) const
{
    auto *w = qobject_cast<QWidget *>(watched);
    return w && (w == this || isAncestorOf(w));
}

bool TForm_Qorbin_USB::FormShortCut(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))
        return false;
    switch (key) {
    case Qt::Key_F1:
        ShowHelp();
        return true;
    case Qt::Key_F4:
        AdvGlowButton_ComTestLineSetupClick();
        return true;
    case Qt::Key_F5:
        if (!AdvGlowButton_CheckDevice->isHidden()) // its own Visible flag
            AdvGlowButton_CheckDeviceClick();
        else
            Image_AutodetectPictureClick();
        return true;
    case Qt::Key_F6:
        AdvGlowButton_LoadFileClick();
        return true;
    case Qt::Key_F9:
        if (AdvGlowButton_Start->isEnabled())
            AdvGlowButton_StartDispatch();
        return true;
    default:
        return false;
    }
}

void TForm_Qorbin_USB::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_F && (modifiers & Qt::ControlModifier))
        m_session.FAutostartArmed = (modifiers & Qt::ShiftModifier) != 0;
    if (m_session.FAutostartArmed)
        Timer_Autostart->start();
}

void TForm_Qorbin_USB::AdvGlowButton_StartDispatch()
{
    if (FStartButtonAction == StartButtonAction::Start)
        AdvGlowButton_StartClick();
    else
        AdvGlowButton_StopClick();
}

bool TForm_Qorbin_USB::eventFilter(QObject *watched, QEvent *event)
{
    if (!isOwnKeyTarget(watched))
        return QMainWindow::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *k = static_cast<QKeyEvent *>(event);
        if (FormShortCut(k->key(), k->modifiers()))
            return true;
        FormKeyDown(k->key(), k->modifiers());
        if (watched == Edit_FileName) // after the box has taken the key
            QMetaObject::invokeMethod(this, [this] { Edit_FileNameCheck(); }, Qt::QueuedConnection);
        break;
    }
    case QEvent::FocusOut:
        if (watched == Edit_FileName)
            Edit_FileNameCheck();
        break;
    case QEvent::MouseButtonPress:
        if (watched == Edit_FileName)
            ClearStatusPanel(1);
        break;
    case QEvent::MouseButtonRelease:
        if (watched == Image_AutodetectPicture) {
            Image_AutodetectPictureClick();
            return true;
        }
        break;
    case QEvent::ToolTip:
        // A long identification answer is cut at the panel's edge in a
        // narrow window: its whole text shows as a tip.
        if (watched == Label_DevType_1 || watched == Label_SerNum_1 || watched == Label_FWVers_1) {
            auto *label = static_cast<QLabel *>(watched);
            const bool cut = label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width();
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), cut ? PlainToolTip(label->text()) : QString(),
                               label);
            return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == Image_Logo_1) {
            ShowAboutBox();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (watched == Edit_FileName) {
            auto *d = static_cast<QDropEvent *>(event);
            if (m_fileDropEnabled && d->mimeData() && d->mimeData()->hasUrls())
                d->acceptProposedAction();
            else
                d->ignore();
            return true;
        }
        break;
    case QEvent::Drop:
        if (watched == Edit_FileName) {
            // Only the first file counts; nothing loads until the box is left.
            auto *d = static_cast<QDropEvent *>(event);
            if (RefusedWhileJob(QStringLiteral("A dropped file"))) {
                d->ignore();
                return true;
            }
            const QList<QUrl> urls = d->mimeData() ? d->mimeData()->urls() : QList<QUrl>();
            const QString name = urls.isEmpty() ? QString() : urls.first().toLocalFile();
            d->acceptProposedAction();
            if (name.isEmpty()) {
                platform::beep();
                return true;
            }
            // What the box shows is what Start uploads: the drop loads it.
            Edit_FileName->setText(name);
            OpenDialog_FWFileName_FileName.clear();
            Edit_FileNameCheck();
            return true;
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm_Qorbin_USB::event(QEvent *e)
{
    if (e->type() == ProgressEvent::eventType()) {
        const std::unique_ptr<ProgressMessage> message = static_cast<ProgressEvent *>(e)->take();
        if (message)
            ApplyProgressMessage(*message);
        return true;
    }
    return QMainWindow::event(e);
}

void TForm_Qorbin_USB::AdvGlowButton_StartClick() { Upload->job().AdvGlowButton_StartClick(); }
void TForm_Qorbin_USB::AdvGlowButton_StopClick() { Upload->job().AdvGlowButton_StopClick(); }
bool TForm_Qorbin_USB::ConfirmStop() { return Upload->job().ConfirmStop(); }
void TForm_Qorbin_USB::SetItemProgress(int row, double percent) { Upload->job().SetItemProgress(row, percent); }

void TForm_Qorbin_USB::ApplyProgressMessage(const ProgressMessage &message)
{
    FileList_SetElapsedTime(message.itemIndex + 1, message.elapsed);
    SetItemProgress(message.itemIndex + 1, message.percent);
}

// ---------------------------------------------------------------------------
// Layout, show, close

void TForm_Qorbin_USB::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    layoutHeader();
    const bool wide = width() > kWideClientWidth;
    Image_Logo_1->setVisible(wide);
    FileList_ShowColumns23(wide);
}

void TForm_Qorbin_USB::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    ComboBox_ComTest->setFocus();
}

bool TForm_Qorbin_USB::FormCloseQuery()
{
    return IsJobRunning() ? ConfirmStop() : true;
}

void TForm_Qorbin_USB::FormClose()
{
    // An automatic run never writes the settings file, also when the user
    // closes the window during it.
    if (!m_session.automaticMode() && !SaveSettings(m_session))
        platform::showError(QStringLiteral("Error: The INI file could not be saved."));
    ReleaseSettings(m_session);
    ReleasePackageReader();
    Upload->comm.close();
}

void TForm_Qorbin_USB::closeEvent(QCloseEvent *event)
{
    if (m_closeHandled) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    m_closeHandled = true;
    FormClose();
    event->accept();
}
