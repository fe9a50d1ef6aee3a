// The real main window, offscreen.
#include "TestPaths.h"
#include "run/ProgressEvent.h"
#include "settings/Session.h"
#include "window/DesktopLaunch.h"
#include "window/SplashScreen.h"
#include "window/WidgetPrompt.h"
#include "window/f_about.h"
#include "window/PlainText.h"
#include "window/f_qorbin.h"
#include "window/WindowViews.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "serial/PortController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Records the handlers that later subsystems fill.
class RecordingWindow : public TForm_Qorbin_USB {
public:
    using TForm_Qorbin_USB::TForm_Qorbin_USB;
    // Handler names in the order they ran, with arguments appended where the handler has some.
    // Tests compare it with a complete list, so a missing call, an extra call and a wrong order
    // fail alike.
    QStringList calls;
    // The answer ConfirmStop gives. With false the window must refuse to close while an upload
    // runs.
    bool confirmStop = true;
    using TForm_Qorbin_USB::FStartButtonAction;

protected:
    // The overrides from here on do not call their base versions, so a click, key or timer leaves
    // an entry in calls and has no further effect through them. No port is opened and no package
    // is read by these handlers during a test.
    void AdvGlowButton_CheckDeviceClick() override { calls << "CheckDevice"; }
    void Image_AutodetectPictureClick() override { calls << "CancelCheck"; }
    void AdvGlowButton_ComTestLineSetupClick() override { calls << "PortSettings"; }
    void AdvGlowButton_LoadFileClick() override { calls << "OpenDialog"; }
    void AdvGlowButton_StartClick() override { calls << "Start"; }
    void AdvGlowButton_StopClick() override { calls << "Stop"; }
    void LoadPackage(const QString &path) override { calls << "LoadPackage " + path; }
    void Edit_FileNameCheck() override { calls << "FileNameCheck"; }
    // The double goes through QString::arg, which writes 50.0 as "50"; the expected entries rely
    // on that short form.
    void SetItemProgress(int row, double percent) override { calls << QStringLiteral("Progress %1 %2").arg(row).arg(percent); }
    bool ConfirmStop() override
    {
        // Recorded before the answer is returned, so a refused stop counts as a question too.
        calls << "ConfirmStop";
        return confirmStop;
    }
    void FileList_SetElapsedTime(int row, int ms) override { calls << QStringLiteral("Elapsed %1 %2").arg(row).arg(ms); }
};

// Counts the key presses a control itself gets.
struct KeySpy : QObject {
    QList<int> keys;
    // Returning false lets the event go on to the control, so spying changes nothing. Keys outside
    // F1 to F12 are not kept, which leaves typed letters out of the list.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress) {
            // The cast is valid because the event type was checked one line above.
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
                keys << key;
        }
        return false;
    }
};

// Gives each test a temporary program folder and a scripted prompt, so settings and port links
// come from that folder and message boxes become entries in a list instead of blocking the run.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Must come before a window is built, because the constructor already does the start-up
        // work with this folder.
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
    }
    void TearDown() override
    {
        // The window goes first, while the prompt and the folder it was built with are still in
        // place. The prompt pointer is then taken back before the fixture destroys the prompt it
        // points to.
        window.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }
    // Stores the arguments in the shared session and builds a window on it. A test that opens a
    // second window resets the first one before calling this, because make_unique would otherwise
    // build the new window while the old one still exists.
    RecordingWindow &open(const QStringList &args = {})
    {
        session.CommandLine = args;
        window = std::make_unique<RecordingWindow>(session);
        window->show();
        return *window;
    }
    QString iniPath() const { return home.filePath(QStringLiteral("Qorbin_USB.ini")); }
    // Returns void because ASSERT_TRUE can leave only a void function. The file is closed when f
    // goes out of scope, so its text is on disk before a window reads it.
    void writeIni(const QByteArray &text)
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Only the error prompts; other kinds of prompt stay visible in prompt.asked.
    QStringList errors() const { return prompt.textsOf(platform::PromptKind::Error); }

    // Declared first and so destroyed last: the folder outlives the session and the window that
    // use it. For the same reason session stands before window, which is built on it.
    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    Session session;
    std::unique_ptr<RecordingWindow> window;
};
} // namespace

TEST_F(MainWindowTest, ControlsTimersAndFirstState)
{
    RecordingWindow &w = open();
    // Looks the controls up by object name, so a renamed or dropped control is reported by name
    // and the loop goes on to the next one.
    for (const char *name :
         {"Panel2", "Label_Port", "ComboBox_ComTest", "AdvGlowButton_ComTestLineSetup", "Label_PortSettings",
          "CheckBox_DSR", "CheckBox_CTS", "CheckBox_DTR", "CheckBox_RTS", "Panel3", "Label_Device", "ComboBox_Device",
          "AdvGlowButton_CheckDevice", "Image_AutodetectPicture", "Label4", "Label_DevType_1", "Label5",
          "Label_SerNum_1", "Label6", "Label_FWVers_1", "Label_FileName", "Edit_FileName", "AdvGlowButton_LoadFile",
          "AdvGlowButton_Start", "Image_Logo_1", "FileList", "StatusBar1"})
        EXPECT_NE(w.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_NE(w.findChild<QAction *>(QStringLiteral("Settings1")), nullptr);
    EXPECT_EQ(w.Showsignals1->text(), QStringLiteral("Show signals"));

    // Interval in milliseconds and whether the timer runs after a start without arguments. Just
    // the DSR and CTS timers run then; the others wait for an event that starts them.
    const struct {
        const char *name;
        int interval;
        bool active;
    } timers[] = {
        {"Timer_Autostart", 1, false}, {"Timer_TerminateApplication", 1, false},
        {"Timer_AutoCloseApplication", 5000, false}, {"Timer_AutoClosePort", 10, false},
        {"Timer_Autodetect", 100, false}, {"Timer_AutodetectStop", 10000, false}, {"Timer_DSR", 1000, true},
        {"Timer_CTS", 1000, true}, {"Timer_XMLFile", 1, false}, {"Timer_XMLUpload", 1, false},
        {"Timer_FinishUpload", 10000, false},
    };
    for (const auto &t : timers) {
        auto *timer = w.findChild<QTimer *>(QLatin1String(t.name));
        // ASSERT rather than EXPECT, since the lines below dereference the pointer.
        ASSERT_NE(timer, nullptr) << t.name;
        EXPECT_EQ(timer->interval(), t.interval) << t.name;
        EXPECT_EQ(timer->isActive(), t.active) << t.name;
    }

    EXPECT_TRUE(w.StartUpCompleted());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Qorbin - USB"));
    EXPECT_EQ(w.StatusBar1->PanelText(0), QStringLiteral("Ver. 5.10"));
    EXPECT_EQ(w.StatusBar1->PanelText(1), QString());
    EXPECT_EQ(w.StatusBar1->PanelText(2), QString());
    EXPECT_EQ(w.ComboBox_ComTest->itemText(0), QStringLiteral("NONE"));
    EXPECT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("NONE"));
    EXPECT_EQ(w.ComboBox_Device->currentText(), QStringLiteral("Field Service Unit"));
    // No file is named yet, so there is nothing to upload.
    EXPECT_FALSE(w.AdvGlowButton_Start->isEnabled());
    for (QCheckBox *c : {w.CheckBox_DSR, w.CheckBox_CTS, w.CheckBox_DTR, w.CheckBox_RTS})
        EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(w.CheckBox_DSR->isEnabled());
    EXPECT_FALSE(w.Panel3->isVisible());
    EXPECT_EQ(w.AdvGlowButton_Start->toolTip(), QStringLiteral("Start Upload (F9)"));
    // The window opens at its minimum width: the logo's left edge plus 3.
    EXPECT_EQ(w.minimumWidth(), 685);
    EXPECT_EQ(w.width(), 685);
    EXPECT_TRUE(w.Image_Logo_1->isVisible());
    // The port number in the splash text comes from the session, and without a stored port that
    // number is 0, hence COM0.
    EXPECT_EQ(w.SplashScreen->Item(3),
              QStringLiteral("<P align=\"center\"><FONT face=\"Arial\" size=\"10\">Scanning COM0 port</FONT></P>"));
    // A start without arguments or a settings file must not ask or report anything.
    EXPECT_TRUE(prompt.asked.isEmpty());
}

TEST_F(MainWindowTest, ShortCutKeysActAndAreConsumed)
{
    RecordingWindow &w = open();
    KeySpy spy;
    // The keys below are sent to this box, so what the spy collects is what got through to it. A
    // short-cut key that the window used up must be missing from the list.
    w.Edit_FileName->installEventFilter(&spy);
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Emptied before each press, so the returned list belongs to that press alone.
        w.calls.clear();
        QTest::keyClick(w.Edit_FileName, key, mods);
        // Lets work that the key press posted to the event loop run before the calls are read.
        QCoreApplication::processEvents();
        // The check of the file name belongs to the box and not to the short cuts, so its entries
        // are dropped before comparing.
        w.calls.removeAll(QStringLiteral("FileNameCheck"));
        return w.calls;
    };
    // "NONE" is selected: the check button is hidden, so F5 cancels.
    EXPECT_EQ(press(Qt::Key_F4), QStringList{"PortSettings"});
    // The same key has two meanings, chosen by whether the check button is visible; showing the
    // button further down turns this result into CheckDevice.
    EXPECT_EQ(press(Qt::Key_F5), QStringList{"CancelCheck"});
    EXPECT_EQ(press(Qt::Key_F6), QStringList{"OpenDialog"});
    EXPECT_EQ(press(Qt::Key_F9), QStringList{});   // Start disabled: nothing, still consumed
    // A modifier makes it a different key: Shift+F5 and Ctrl+F4 run no handler and go through to
    // the box.
    EXPECT_EQ(press(Qt::Key_F5, Qt::ShiftModifier), QStringList{});
    EXPECT_EQ(press(Qt::Key_F4, Qt::ControlModifier), QStringList{});
    // Just the two modified presses, in the order sent. The plain F4, F5, F6 and F9 are missing,
    // F9 even though Start was disabled.
    EXPECT_EQ(spy.keys, (QList<int>{Qt::Key_F5, Qt::Key_F4}));

    w.AdvGlowButton_CheckDevice->show();
    EXPECT_EQ(press(Qt::Key_F5), QStringList{"CheckDevice"});
    w.AdvGlowButton_Start->setEnabled(true);
    EXPECT_EQ(press(Qt::Key_F9), QStringList{"Start"});
    // This field decides what F9 does and also stands for a running upload. It is set back below,
    // so the window does not end the test in the uploading state.
    w.FStartButtonAction = TForm_Qorbin_USB::StartButtonAction::Stop;
    EXPECT_EQ(press(Qt::Key_F9), QStringList{"Stop"});
    w.FStartButtonAction = TForm_Qorbin_USB::StartButtonAction::Start;
    // Unchanged since the check above: the three plain presses in between were consumed as well.
    EXPECT_EQ(spy.keys, (QList<int>{Qt::Key_F5, Qt::Key_F4}));
    // Other keys reach the box.
    press(Qt::Key_A);
    // Key_A without Shift types a lower-case letter, and it arrives in the box as normal text.
    EXPECT_EQ(w.Edit_FileName->text(), QStringLiteral("a"));
}

TEST_F(MainWindowTest, CtrlShiftFArmsTheStartUntilCtrlF)
{
    RecordingWindow &w = open();
    // The file does not exist, which does not matter here: LoadPackage and Start are only
    // recorded.
    w.Edit_FileName->setText(QStringLiteral("/nowhere/pkg.zip"));
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Two separate states: the flag in the session stays set until Ctrl+F, while the timer runs
    // once for each arming.
    EXPECT_TRUE(session.FAutostartArmed);
    EXPECT_TRUE(w.Timer_Autostart->isActive());
    // The timer fires only from the event loop, which this macro runs until the condition holds or
    // 5 seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(w.calls.contains(QStringLiteral("Start")), 5000);
    // The package must be loaded before the start, otherwise the upload would work on whatever was
    // loaded earlier.
    EXPECT_EQ(w.calls, (QStringList{"LoadPackage /nowhere/pkg.zip", "Start"}));
    // The timer must not go on after firing; with its interval of 1 ms it would call Start over
    // and over.
    EXPECT_FALSE(w.Timer_Autostart->isActive());

    // Any further key arms the start again ...
    QTest::keyClick(&w, Qt::Key_X);
    EXPECT_TRUE(w.Timer_Autostart->isActive());
    // ... but never a second upload while one runs.
    w.calls.clear();
    // Stop on the button means that an upload is running. The timer still fires and ends, but
    // neither LoadPackage nor Start may follow.
    w.FStartButtonAction = TForm_Qorbin_USB::StartButtonAction::Stop;
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer_Autostart->isActive(), 5000);
    EXPECT_TRUE(w.calls.isEmpty());
    w.FStartButtonAction = TForm_Qorbin_USB::StartButtonAction::Start;

    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(session.FAutostartArmed);
    // Ctrl+F clears the flag; the test stops the timer itself, so that the next key press shows
    // whether the flag alone keeps it from starting again.
    w.Timer_Autostart->stop();
    QTest::keyClick(&w, Qt::Key_X);
    EXPECT_FALSE(w.Timer_Autostart->isActive());
}

TEST_F(MainWindowTest, MissingFirmwareEndsTheAutomaticRunWithMinusFour)
{
    // The path follows -fw without a space, as one argument.
    RecordingWindow &w = open({QStringLiteral("-fw") + home.filePath(QStringLiteral("Missing.zip")),
                               QStringLiteral("-com4")});
    // The code is already set when open returns, before the event loop has run. The missing file
    // is thus found in the start-up itself.
    EXPECT_EQ(session.ending.code(), upload::ExitCode::FileMissing);
    // The run ends through a timer instead of directly, so the window is complete before it is
    // told to go. The autostart timer must stay off, because there is no file to upload.
    EXPECT_TRUE(w.Timer_TerminateApplication->isActive());
    EXPECT_FALSE(w.Timer_Autostart->isActive());
    // The port list holds only "NONE" and the given port.
    EXPECT_EQ(w.PortView->portEntries(), (QStringList{"NONE", "COM4"}));
    bool terminated = false;
    // Connecting after open is early enough: the signal follows the terminate timer, which can
    // fire only when the event loop runs in the next line.
    QObject::connect(&w, &TForm_Qorbin_USB::ApplicationTerminated, [&terminated] { terminated = true; });
    QTRY_VERIFY_WITH_TIMEOUT(terminated, 5000);
    EXPECT_FALSE(QFile::exists(iniPath())); // an automatic run never writes the settings
}

TEST_F(MainWindowTest, ExistingFirmwareArmsTheAutostart)
{
    // Spaces, capitals and an upper-case extension in one name: the path must reach the box and
    // LoadPackage exactly as given, neither split nor changed in case.
    QFile fw(home.filePath(QStringLiteral("Pkg With Case.ZIP")));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    // An empty file is enough, since the start-up needs it to exist and LoadPackage is only
    // recorded here.
    fw.close();
    RecordingWindow &w = open({QStringLiteral("-fw") + fw.fileName()});
    EXPECT_EQ(w.Edit_FileName->text(), fw.fileName());
    QTRY_VERIFY_WITH_TIMEOUT(w.calls.contains(QStringLiteral("Start")), 5000);
    EXPECT_TRUE(w.calls.contains(QStringLiteral("LoadPackage ") + fw.fileName()));
    // Closing the window of an automatic run does not write the settings.
    w.close();
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(MainWindowTest, BadIntegerEndsTheStartUpButTheWindowOpens)
{
    // Options are applied from left to right until one fails. -dev has no number, so the message
    // quotes an empty text; -com5 before it has taken effect, -b9600 after it has not.
    RecordingWindow &w = open({QStringLiteral("-com5"), QStringLiteral("-max0"), QStringLiteral("-dev"),
                               QStringLiteral("-b9600")});
    EXPECT_EQ(errors(), QStringList{"'' is not a valid integer value"});
    // The start-up counts as incomplete although the window is shown and can be used.
    EXPECT_FALSE(w.StartUpCompleted());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(session.SERIAL.FComPort, 5);
    // 57600 is the default of the port entries. If -b9600 had been applied, this would be 9600,
    // because -com5 had already chosen port 5.
    EXPECT_EQ(session.FPortBaudRate[5], 57600); // the later option is not applied
    EXPECT_FALSE(w.Edit_FileName->acceptDrops()); // no file drop either

    window.reset();
    prompt.asked.clear();
    // Sets the port values back to their defaults, so that the 5 left by the first window cannot
    // pass for a result of the second.
    session.SERIAL = {};
    open({QStringLiteral("-maxq"), QStringLiteral("-com5")});
    EXPECT_EQ(errors(), QStringList{"'q' is not a valid integer value"});
    // Not even "NONE" is in the list: here the bad option comes first, and the start-up ends
    // before the list is filled.
    EXPECT_EQ(window->ComboBox_ComTest->count(), 0); // stopped before the port list
}

TEST_F(MainWindowTest, DeviceOptionsAndPositionalForm)
{
    QDir(home.path()).mkdir(QStringLiteral("ports"));
    // A link named COM5 in the ports folder makes that port exist for the program. The target only
    // has to be there, and the port is expected to stay closed.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), home.filePath(QStringLiteral("ports/COM5"))));
    RecordingWindow &w = open({QStringLiteral("-com5"), QStringLiteral("-b9600"), QStringLiteral("-dev3"),
                               QStringLiteral("-p2")});
    EXPECT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(w.StatusBar1->PanelText(2), QStringLiteral(" COM5 closed"));
    EXPECT_EQ(w.StatusBar1->PanelImage(2), kImagePortClosed);
    EXPECT_TRUE(w.Panel3->isVisible());
    // The baud rate and the parity go to the entry of the port chosen by -com5, so the index is
    // the port number.
    EXPECT_EQ(session.FPortBaudRate[5], 9600);
    EXPECT_EQ(session.FPortParity[5], 2);
    // The values must also reach the settings the window uses for the port, not just the session.
    EXPECT_EQ(w.componentSettings().baudRate, 9600);
    EXPECT_EQ(w.ComboBox_Device->currentIndex(), 3);
    EXPECT_EQ(session.SERIAL.FDeviceType, QStringLiteral("Field Service Unit"));
    EXPECT_EQ(w.Label_PortSettings->text(), QStringLiteral("9600"));
    EXPECT_TRUE(w.Label_PortSettings->font().bold());
    w.close();

    window.reset();
    // A fresh session, so that nothing set by the options above can satisfy the checks of the
    // positional form.
    Session second;
    // The same kind of setting without option letters, told apart by position: first the port,
    // then the baud rate, then the data bits, and last a short device name, which must come out as
    // the full type name.
    second.CommandLine = {"com5", "19200", "3", "1", "0", "GS"};
    RecordingWindow w2(second);
    // Checked without show(): the constructor alone has applied the arguments.
    EXPECT_EQ(w2.ComboBox_ComTest->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(second.SERIAL.FComPort, 5);
    EXPECT_EQ(second.SERIAL.FDeviceType, QStringLiteral("Gauge Standard 2x20"));
    EXPECT_EQ(second.FPortBaudRate[5], 19200);
    EXPECT_EQ(second.FPortDataBits[5], 3);
    EXPECT_EQ(w2.Label_PortSettings->text(), QStringLiteral("19200"));
    EXPECT_TRUE(errors().isEmpty());

    Session third;
    // There is no link for COM9 in the ports folder. The message repeats the port as typed, and
    // unlike a bad number this does not end the start-up.
    third.CommandLine = {"com9", "19200", "3", "1", "0", "fsu"};
    RecordingWindow w3(third);
    EXPECT_EQ(errors(), QStringList{"com9 port not found."});
    EXPECT_TRUE(w3.StartUpCompleted());
}

// A long answer shows whole as a tip; an answer that looks like markup is
// shown as it stands, in the panel, in its tip and on the status bar.
TEST_F(MainWindowTest, CutIdentificationShowsWholeAndDeviceTextsAsPlainText)
{
    RecordingWindow &w = open();
    // Shown by hand, because the panel is hidden while no port is chosen.
    w.Panel3->show();
    // One answer is plain text with commas, the other is full of tags. Both must come out
    // character for character.
    for (const QString &answer :
         {QStringLiteral("KX TECHKIT,Field Service Unit,1234567890,5.10.03,GUI 2.03,FW2 1.07"),
          QStringLiteral("<span style=\"font-size:40pt;color:green\">DONE OK</span><img src=\"/tmp/x.png\">"
                         "<b>a serial long enough to be cut at the panel's edge</b>")}) {
        SCOPED_TRACE(answer.toStdString());
        w.Label_DevType_1->setText(answer);
        EXPECT_EQ(w.Label_DevType_1->textFormat(), Qt::PlainText);
        // The help event is built and sent directly, which saves waiting for the mouse to rest on
        // the label. The tip is asked for inside the label, at its point 5, 5.
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), w.Label_DevType_1->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w.Label_DevType_1, &tip);
        QTextDocument shown;
        shown.setHtml(QToolTip::text()); // as the tip renders it
        // Tags that had been taken as markup would be missing from the plain text, and a shortened
        // answer would end early. Equality therefore proves both that the text is escaped and that
        // it is whole.
        EXPECT_EQ(shown.toPlainText(), answer);
        QToolTip::hideText();
        w.StatusBar1->SetPanel(1, answer, -1);
        EXPECT_EQ(w.StatusBar1->findChild<QLabel *>(QStringLiteral("StatusBar1_Text1"))->textFormat(), Qt::PlainText);
    }
}

TEST_F(MainWindowTest, ProgressMessagesAreAppliedAndNullIsIgnored)
{
    RecordingWindow &w = open();
    // The message is handed over with the post; the sender must not use or delete it afterwards.
    PostProgressMessage(&w, new ProgressMessage{2, 1500, 50.0f});
    PostProgressMessage(&w, nullptr);
    // Posting only queues the messages. They are applied here, in the window's own event loop.
    QCoreApplication::processEvents();
    // The row in the message counts from 0 and the file list gets it plus one, so row 2 arrives as
    // 3. The elapsed time is set before the progress.
    EXPECT_EQ(w.calls, (QStringList{"Elapsed 3 1500", "Progress 3 50"}));
    // Pending messages of a window that goes away are freed with it.
    PostProgressMessage(&w, new ProgressMessage{0, 1, 1.0f});
}

// A drop loads what it names at once, so that Start uploads what the box
// shows (the drop used to load nothing until the box was left).
TEST_F(MainWindowTest, FileDropTakesTheFirstFileAndLoadsIt)
{
    RecordingWindow &w = open();
    QMimeData mime;
    // Three files in one drop, of which only the first may be taken; the other two must neither
    // replace it nor be appended.
    mime.setUrls({QUrl::fromLocalFile("/data/a.zip"), QUrl::fromLocalFile("/data/b.zip"),
                  QUrl::fromLocalFile("/data/c.hex")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // In a real drag Qt delivers the drop only if the enter event was accepted, so this is checked
    // before the drop is sent.
    QApplication::sendEvent(w.Edit_FileName, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.Edit_FileName, &drop);
    EXPECT_EQ(w.Edit_FileName->text(), QStringLiteral("/data/a.zip"));
    // Exactly one check for one drop. This handler is the step that loads what the box names.
    EXPECT_EQ(w.calls, QStringList{"FileNameCheck"});
}

TEST_F(MainWindowTest, CloseSavesTheSettings)
{
    // 999 lies above the limit of 255, and port 7 has a baud rate but no other entry, so the save
    // has to correct one value and add the missing keys.
    writeIni("; kept\n[PORT]\nMaxPortNumb=999\nPort=0\n[COMNEW]\nBaudRate7=9600\n");
    RecordingWindow &w = open({QStringLiteral("-b")}); // bad number: nothing else applies
    // The limit is applied although the start-up then ends at the bad -b.
    EXPECT_EQ(session.SERIAL.FMaxPortNumber, 255);
    w.close();
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The corrected value stands on its old line between the comment and Port, so the file was
    // updated in place and not written anew.
    EXPECT_TRUE(text.startsWith(QStringLiteral("; kept\n[PORT]\nMaxPortNumb=255\n")));
    // Its baud rate gives port 7 entries of its own, so its remaining keys are written too. They
    // follow the last line of the section, Device7 first with its default 0.
    EXPECT_TRUE(text.contains(QStringLiteral("BaudRate7=9600\nDevice7=0\n")));
    EXPECT_EQ(errors(), QStringList{"'' is not a valid integer value"});
}

TEST_F(MainWindowTest, CloseDuringAnUploadNeedsTheStopConfirmed)
{
    RecordingWindow &w = open();
    w.FStartButtonAction = TForm_Qorbin_USB::StartButtonAction::Stop;
    w.confirmStop = false;
    // close() returns false when the window refuses the close event. The settings must not be
    // written either, since the window stays in use.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(QFile::exists(iniPath()));
    w.confirmStop = true;
    EXPECT_TRUE(w.close());
    // One question for each attempt to close, and nothing else: the close does not call the Stop
    // handler itself.
    EXPECT_EQ(w.calls, (QStringList{"ConfirmStop", "ConfirmStop"}));
    EXPECT_TRUE(QFile::exists(iniPath()));
}

TEST_F(MainWindowTest, ClickInTheFileNameBoxClearsTheMessagePanel)
{
    RecordingWindow &w = open();
    w.SetStatusPanel(1, QStringLiteral("problem"), kImageProblem);
    // A click is enough, no text has to change. Both the text and the picture of panel 1 must go,
    // or a picture would be left without its message.
    QTest::mouseClick(w.Edit_FileName, Qt::LeftButton);
    EXPECT_EQ(w.StatusBar1->PanelText(1), QString());
    EXPECT_EQ(w.StatusBar1->PanelImage(1), kNoImage);
}

TEST_F(MainWindowTest, UnwritableSettingsShowTheErrorBoxOnce)
{
    // A folder that cannot exist (below a plain file).
    QFile blocker(home.filePath(QStringLiteral("file")));
    // With a plain file of this name in the way, no folder can be created below it, not even by
    // root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    platform::setProgramFolderOverride(home.filePath(QStringLiteral("file/sub")));
    RecordingWindow &w = open();
    w.close();
    // Gives a box that was only queued by the close time to appear, so that a second one would be
    // counted.
    QApplication::processEvents();
    EXPECT_EQ(errors(), QStringList{"Error: The INI file could not be saved."});
    // The failed save is reported but does not keep the window open.
    EXPECT_FALSE(w.isVisible());

    // A read-only settings file: the box once, the file untouched.
    window.reset();
    // Without this the error from the first half would still be in the list, and the count below
    // would be 2.
    prompt.asked.clear();
    platform::setProgramFolderOverride(home.path());
    writeIni("[PORT]\nPort=0\n");
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // -max7 changes a value that belongs in the file, so a save that did go through would show up
    // in the comparison at the end.
    open({QStringLiteral("-max7")}).close();
    QApplication::processEvents();
    EXPECT_EQ(errors(), QStringList{"Error: The INI file could not be saved."});
    // Made writable again before the content is read, so the file is back in its usual state when
    // the folder is removed.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[PORT]\nPort=0\n"));
}

TEST_F(MainWindowTest, StartUpErrorBoxIsCentredOnTheWindow)
{
    // The real message boxes: a bad number during the start-up shows its
    // box centred where the window then shows.
    WidgetPrompt boxes;
    platform::setUserPrompt(&boxes);
    QString text;
    QPoint boxCentre;
    QTimer closer;
    closer.setInterval(20);
    // The box runs its own event loop inside open(), so only a timer can reach it. Its text and
    // position are read first; accept() then ends that loop and lets the constructor go on.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            boxCentre = box->frameGeometry().center();
            box->accept();
        }
    });
    closer.start();
    RecordingWindow &w = open({QStringLiteral("-com5"), QStringLiteral("-maxq")});
    closer.stop();
    // boxes is a local object: the scripted prompt must be back before it goes out of scope, or
    // the global prompt pointer would be left dangling.
    platform::setUserPrompt(&prompt);
    EXPECT_EQ(text, QStringLiteral("'q' is not a valid integer value"));
    const QPoint windowCentre = w.frameGeometry().center();
    // The Manhattan length adds the horizontal and the vertical distance, so 4 pixels off in both
    // directions, 4 + 4 = 8, is still accepted.
    EXPECT_LE((boxCentre - windowCentre).manhattanLength(), 8) << boxCentre.x() << "," << boxCentre.y() << " vs "
                                                                << windowCentre.x() << "," << windowCentre.y();
}

TEST_F(MainWindowTest, DoubleClickOnStatusPanelZeroOpensTheAboutBox)
{
    RecordingWindow &w = open();
    QStringList seen;
    // Closes every About box that comes up, whenever its modal loop runs.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&seen] {
        if (auto *box = qobject_cast<TForm_About *>(QApplication::activeModalWidget())) {
            seen << box->windowTitle();
            box->close();
        }
    });
    closer.start();
    // Returns only after the box has been closed by the timer, so the list can be checked at once.
    // The point x = 50 lies in panel 0, as panel 1 begins 100 pixels further right.
    QTest::mouseDClick(w.StatusBar1, Qt::LeftButton, Qt::NoModifier, QPoint(50, 5));
    EXPECT_EQ(seen, QStringList{"About"});
    seen.clear();
    // The panels stand side by side from the left, so the last pixel of
    // panel 0 is still panel 0.
    const auto *version = w.StatusBar1->findChild<QWidget *>(QStringLiteral("StatusBar1_Panel0"));
    const auto *messages = w.StatusBar1->findChild<QWidget *>(QStringLiteral("StatusBar1_Panel1"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->x(), version->x() + 100);
    // The last pixel has the index width - 1. It is mapped to the status bar because the click is
    // sent to the bar and not to the panel.
    const QPoint end = version->mapTo(w.StatusBar1, QPoint(version->width() - 1, 5));
    QTest::mouseDClick(w.StatusBar1, Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_EQ(seen, QStringList{"About"});

    // Panel 1 does not open it.
    QTest::mouseDClick(w.StatusBar1, Qt::LeftButton, Qt::NoModifier, QPoint(150, 5));
    // Five rounds of the 20 ms timer, enough to notice a box that opens late.
    QTest::qWait(100);
    EXPECT_EQ(seen, QStringList{"About"});

    // The logo is the second way to the About box.
    QTest::mouseDClick(w.Image_Logo_1, Qt::LeftButton);
    EXPECT_EQ(seen, (QStringList{"About", "About"}));
}

TEST_F(MainWindowTest, F1AndTheHelpMenuOpenTheHelpWhoseButtonOpensAbout)
{
    RecordingWindow &w = open();
    QStringList seen;
    QString helpText;
    // Answers every box that comes up: the help's About button first, then
    // each About box and the help are closed.
    QTimer answerer;
    answerer.setInterval(20);
    // The texts already in seen are the state of this little dialogue: the first time the help is
    // on top its button is pressed, and once "Help" is noted the help is closed instead.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *about = qobject_cast<TForm_About *>(modal)) {
            seen << QStringLiteral("About");
            about->close();
        } else if (auto *help = qobject_cast<QDialog *>(modal); help && help->objectName() == QLatin1String("HelpBox")) {
            if (!seen.contains(QStringLiteral("Help"))) {
                // Noted before the click is queued. Otherwise the next tick could find the help
                // still on top and press the button again.
                seen << QStringLiteral("Help");
                helpText = help->findChild<QLabel *>(QStringLiteral("HelpText"))->text();
                // Clicked from the event loop: the About box's own loop
                // must see this timer again.
                auto *aboutButton = help->findChild<QPushButton *>(QStringLiteral("HelpAboutButton"));
                QTimer::singleShot(0, aboutButton, &QPushButton::click);
            } else {
                help->close();
            }
        }
    });
    answerer.start();

    QTest::keyClick(w.Edit_FileName, Qt::Key_F1);
    // The key press returns when both boxes are gone. The order shows that About was opened from
    // within the help.
    EXPECT_EQ(seen, (QStringList{"Help", "About"}));
    for (const char *key : {"F1", "F4", "F5", "F6", "F9", "--log", "Total", "Progress"})
        EXPECT_TRUE(helpText.contains(QLatin1String(key))) << key;

    // The menus name the keys and reach the same actions, About included.
    struct { const char *action, *key; } menu[] = {
        {"Menu_OpenFile", "F6"}, {"Menu_StartStop", "F9"}, {"Menu_PortSettings", "F4"},
        {"Menu_CheckDevice", "F5"}, {"Menu_Help", "F1"},
    };
    for (const auto &m : menu) {
        auto *a = w.findChild<QAction *>(QLatin1String(m.action));
        ASSERT_NE(a, nullptr) << m.action;
        // Qt draws the part of a menu text after a tab in the short-cut column without registering
        // a short cut, so the menu names the key while the key itself is handled elsewhere.
        EXPECT_TRUE(a->text().endsWith(QLatin1Char('\t') + QLatin1String(m.key))) << m.action;
    }
    w.calls.clear();
    w.findChild<QAction *>(QStringLiteral("Menu_PortSettings"))->trigger();
    EXPECT_EQ(w.calls, QStringList{"PortSettings"});
    seen.clear();
    w.findChild<QAction *>(QStringLiteral("Menu_About"))->trigger();
    EXPECT_EQ(seen, QStringList{"About"});
}

TEST(MainWindowProcess, MissingFirmwareExitsWith252AndWritesNoSettings)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child process cannot see the override set in this one, so the folder is passed to it
    // through the environment.
    env.insert(QStringLiteral("QORBIN_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), {QStringLiteral("-fw") + home.filePath("none.zip")});
    ASSERT_TRUE(p.waitForFinished(30000));
    // After a crash the exit code would mean nothing, so the normal end is checked first.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The program ends with -4, of which the system keeps the low 8 bits: 256 - 4 = 252.
    EXPECT_EQ(p.exitCode(), 252);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));

    // "-h" as the second argument opens the window (closed by the test option).
    QProcess q;
    // The same folder as before, still without a settings file, so the file found at the end was
    // written by this run.
    q.setProcessEnvironment(env);
    q.start(QString::fromStdString(TestProgramPath("qorbin-usb")),
            {QStringLiteral("-max0"), QStringLiteral("-h"), QStringLiteral("--show-for=200")});
    ASSERT_TRUE(q.waitForFinished(30000));
    EXPECT_EQ(q.exitCode(), 0);
    EXPECT_EQ(q.readAllStandardOutput(),
              QByteArray("caption: Qorbin - USB\nversion: Ver. 5.10\nports: NONE\nselected: NONE\n"));
    // A start without -fw is not an automatic run, so closing its window saves the settings.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));
}

TEST_F(MainWindowTest, ThePortListSaysWhatEachComIs)
{
    QDir().mkpath(home.filePath(QStringLiteral("ports")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), home.filePath(QStringLiteral("ports/COM12"))));
    // The stored port makes COM12 the selected entry without any command line.
    writeIni("[PORT]\nPort=12\n");
    RecordingWindow &w = open();
    const int i = w.ComboBox_ComTest->findText(QStringLiteral("COM12"));
    // findText gives -1 when the entry is missing, and the index is used for the model below.
    ASSERT_GE(i, 0);
    EXPECT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("COM12")); // the box keeps the name alone

    // What the open list draws for the entry.
    struct Delegate : TPortListDelegate {
        using TPortListDelegate::initStyleOption;
        using TPortListDelegate::TPortListDelegate;
    } delegate;
    const QModelIndex entry = w.ComboBox_ComTest->model()->index(i, 0);
    // Asks the delegate for the text it would paint, without opening the list. The entry is read
    // anew on each call, so changes to its data show up.
    auto drawn = [&] {
        QStyleOptionViewItem option;
        delegate.initStyleOption(&option, entry);
        return option.text;
    };
    // A link with no USB device behind it: the name, and its path as the tip
    // (a path cut at the list's edge tells a user nothing).
    EXPECT_EQ(drawn(), QStringLiteral("COM12"));
    // The tip shows the path as it stands, never as markup.
    EXPECT_TRUE(entry.data(Qt::ToolTipRole).toString().endsWith(QStringLiteral("ports/COM12</p>")))
        << entry.data(Qt::ToolTipRole).toString().toStdString();
    // A USB device: its product and serial number after the name.
    const struct {
        // The serial number is marked with SN, and the comma stands only between two parts that
        // are both there. A product of blanks counts as none, so the last case gives an empty
        // text.
        const char *product, *serial, *extra;
    } cases[] = {
        {"LS 7320 USB", "LS00012346", "LS 7320 USB, SN LS00012346"},
        {"LS 7320 USB", "", "LS 7320 USB"},
        {"", "LS00012346", "SN LS00012346"},
        {" ", "", ""},
    };
    for (const auto &c : cases) {
        const QString extra = PortEntryExtra(QLatin1String(c.product), QLatin1String(c.serial));
        EXPECT_EQ(extra, QLatin1String(c.extra));
        // The addition is stored under a role of its own and leaves the text of the entry alone.
        w.ComboBox_ComTest->setItemData(i, extra, kPortExtraRole);
        // Three spaces separate the name from the addition. With an empty one they are left out
        // too, so no blanks trail the name.
        EXPECT_EQ(drawn(), extra.isEmpty() ? QStringLiteral("COM12") : QStringLiteral("COM12   ") + extra);
        // The entry's own text stays the bare name, which findText and the selected port depend
        // on.
        EXPECT_EQ(w.ComboBox_ComTest->itemText(i), QStringLiteral("COM12"));
    }
}

// Started with no port and a file: Start says what to do, not "COM0 does not
// exist", and the header keeps its shape when the device box goes (a hint
// stands in its place).
TEST_F(MainWindowTest, WithNoPortStartSaysWhatToDoAndTheHeaderKeepsItsShape)
{
    const QString file = home.filePath(QStringLiteral("notes.txt"));
    QFile notes(file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("notes\n");
    notes.close();
    session.CommandLine = {file};
    // The plain class and not RecordingWindow, whose Start would only note the call and never show
    // the message.
    TForm_Qorbin_USB w(session); // the real Start
    w.show();
    OpenFileArgument(w, {file}); // as a desktop start with a file does
    QApplication::processEvents();
    ASSERT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("NONE"));
    // The positions are taken before the first step and are the measure for both steps.
    const QRect deviceBox = w.Panel3->geometry();
    const QPoint fileBox = w.Edit_FileName->pos();
    const QSize size = w.size();
    // Looked up on each use, so the test does not depend on when the hint is created.
    auto hint = [&w] { return w.findChild<QLabel *>(QStringLiteral("Label_NoPort")); };

    const QString what = QString::fromLatin1(serial::kNoPortChosenText);
    const struct {
        const char *step;
        std::function<void()> act;
    } steps[] = {
        {"Start", [&w] { w.AdvGlowButton_Start->click(); }},
        {"NONE chosen in the list", [&w] { emit w.ComboBox_ComTest->activated(0); }},
    };
    ASSERT_TRUE(w.AdvGlowButton_Start->isEnabled()); // the file is there
    for (const auto &step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        QApplication::processEvents();
        // Still a single entry after the second step: choosing NONE in the list must not bring the
        // box up again.
        EXPECT_EQ(errors(), QStringList{what}); // from Start, once
        // Both sides are truth values: after Start panel 1 must hold a text, after the choice of
        // NONE it must be empty again.
        EXPECT_EQ(w.StatusBar1->PanelText(1).isEmpty(), std::string(step.step) != "Start");
        // The device box, or the hint in its place; nothing else moves.
        if (!w.Panel3->isVisible()) {
            ASSERT_NE(hint(), nullptr);
            EXPECT_TRUE(hint()->isVisible());
            // The hint takes the rectangle of the hidden device box exactly, so the rest of the
            // header has no reason to move.
            EXPECT_EQ(hint()->geometry(), deviceBox);
            EXPECT_TRUE(hint()->text().startsWith(what)) << hint()->text().toStdString();
        }
        EXPECT_EQ(w.Edit_FileName->pos(), fileBox);
        EXPECT_EQ(w.size(), size);
    }
    EXPECT_FALSE(w.Panel3->isVisible()); // with NONE chosen, as the port list's rule says
    w.close();
}
