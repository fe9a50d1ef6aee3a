// The real main window, offscreen, checking the simulated device with F5;
// and "qorbin-usb --identify" as a process.
#include "TestPaths.h"
#include "settings/Settings.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "window/WidgetPrompt.h"
#include "window/f_portSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "../serial/PtyDevice.h"

#include "Simulator.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testing_pty::waitFor;

namespace {

QString programPath() { return QString::fromStdString(TestProgramPath("qorbin-usb")); }

// Each test works in a temporary folder of its own, which serves as the program folder. The
// settings file and the COM links a test creates therefore stay apart from those of the other
// tests and of a real installation.
class WindowCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes googletest skip the test body, while TearDown still runs.
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
    }
    void TearDown() override
    {
        // The prompt pointer refers to a fixture member, so it is withdrawn here, before the
        // fixture and that member are destroyed.
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }
    // Starts the simulated device, links it under the test's folder as COM<com>, and returns true
    // once the device has reached its mode. False means that it did not start or did not get there
    // within 5000 ms. The tests call it first and stop on false, because the window expects the
    // port to exist.
    bool startDevice(devsim::Model model, int com, bool inBootLoader = false)
    {
        devsim::Options o;
        o.model = model;
        o.bootDelayMs = 50;
        o.startInBootLoader = inBootLoader;
        sim = std::make_unique<devsim::Simulator>(o);
        if (!sim->start())
            return false;
        sim->linkAsCom(com, home.path().toStdString());
        // The mode waited for follows the start option. A normal start has to get through the 50
        // ms boot delay to the firmware, while a device begun in its boot loader is ready as soon
        // as that loader is.
        return sim->waitForMode(inBootLoader ? devsim::Mode::DigitalLoader : devsim::Mode::Firmware, 5000);
    }
    // ASSERT leaves this helper and not the calling test: a failed open marks the test as failed,
    // but the caller runs on. The file is closed when f goes out of scope, so the text is on disk
    // before the window is built.
    void writeIni(const QByteArray &text)
    {
        QFile f(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Members are destroyed in reverse order, so the simulator is gone before the folder that
    // holds its link is removed.
    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    std::unique_ptr<devsim::Simulator> sim;
};

} // namespace

TEST_F(WindowCheckTest, F5IdentifiesTheDeviceAndClosesThePortAgain)
{
    ASSERT_TRUE(startDevice(devsim::Model::Vorsil5280, 4));
    // The file has to be written before Session and window are made, since the port shown at the
    // start comes from it. It names just the port; the model and the rate of COM4 are left open
    // for the check to fill in.
    writeIni("[PORT]\nPort=4\n");
    Session session;
    TForm_Qorbin_USB w(session);
    w.show();
    ASSERT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("COM4"));
    EXPECT_EQ(w.StatusBar1->PanelText(2), QStringLiteral(" COM4 closed"));
    EXPECT_TRUE(w.AdvGlowButton_CheckDevice->isVisible());

    QTest::keyClick(&w, Qt::Key_F5);
    // The check runs through the event loop, so its end is awaited. The serial number serves as
    // the sign that the answers are in, and the other labels are read after it.
    ASSERT_TRUE(waitFor([&] { return !w.Label_SerNum_1->text().isEmpty(); }, 20000));
    EXPECT_EQ(w.Label_DevType_1->text(), QStringLiteral("Vorsil 5280"));
    EXPECT_EQ(w.Label_FWVers_1->text(), QStringLiteral("1.45/1.12.03 VRS"));
    EXPECT_EQ(w.Label_SerNum_1->text(), QStringLiteral("VS00005280"));
    EXPECT_EQ(w.ComboBox_Device->currentText(), QStringLiteral("Vorsil 5280"));
    EXPECT_EQ(session.SERIAL.FDeviceType, QStringLiteral("Vorsil 5280"));
    // The two fours mean different things: the subscript is the COM number, the value is the index
    // of the model in the device list.
    EXPECT_EQ(session.FPortDevice[4], 4);
    EXPECT_TRUE(w.AdvGlowButton_CheckDevice->isVisible());
    EXPECT_FALSE(w.Image_AutodetectPicture->isVisible());
    EXPECT_TRUE(w.AdvGlowButton_ComTestLineSetup->isEnabled());
    // The check opened the port itself and closes it again a little after the labels are filled,
    // so the closed state is polled for.
    ASSERT_TRUE(waitFor([&] { return w.StatusBar1->PanelText(2) == QStringLiteral(" COM4 closed"); }));
    EXPECT_FALSE(w.Upload->comm.active());
    EXPECT_TRUE(prompt.asked.isEmpty());

    // The new port's entries reach the settings file at close.
    w.close();
    QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("Device4=4")) << text.toStdString();
    // Nothing in this test set a rate, so 57600 is the one a port has without entries of its own.
    EXPECT_TRUE(text.contains("BaudRate4=57600")) << text.toStdString();
    EXPECT_TRUE(text.contains("DeviceType=Vorsil 5280")) << text.toStdString();
}

TEST_F(WindowCheckTest, F5DuringTheCheckCancelsItAndASilentDeviceTimesOut)
{
    ASSERT_TRUE(startDevice(devsim::Model::LabStandard2x30, 2));
    devsim::Faults silent;
    silent.silent = true;
    // The device falls silent after startDevice has seen its firmware running; set earlier, the
    // fault could get in the way of that wait.
    sim->setFaults(silent);
    writeIni("[PORT]\nPort=2\n");
    Session session;
    TForm_Qorbin_USB w(session);
    w.show();
    // This interval and the 1700 ms wait below belong together. The wait has to outlast the timer,
    // or a time-out left running by the cancelled check would go unnoticed.
    w.Upload->ident.Timer_AutodetectStop->setInterval(1500);

    QTest::keyClick(&w, Qt::Key_F5);
    // keyClick delivers the key before it returns, so the port is already open and the window
    // already shows the running check, without any wait.
    EXPECT_TRUE(w.Image_AutodetectPicture->isVisible());
    EXPECT_FALSE(w.AdvGlowButton_CheckDevice->isVisible());
    EXPECT_FALSE(w.AdvGlowButton_ComTestLineSetup->isEnabled());
    EXPECT_EQ(w.StatusBar1->PanelText(2), QStringLiteral(" COM2 opened"));
    EXPECT_EQ(w.StatusBar1->PanelImage(2), kImagePortOpened);
    QTest::keyClick(&w, Qt::Key_F5); // cancel
    EXPECT_TRUE(w.AdvGlowButton_CheckDevice->isVisible());
    ASSERT_TRUE(waitFor([&] { return w.StatusBar1->PanelText(2) == QStringLiteral(" COM2 closed"); }));
    QTest::qWait(1700);
    EXPECT_TRUE(w.StatusBar1->PanelText(1).isEmpty()); // the cancelled check reports nothing

    // A third press starts a new check, which shows that the cancel left the window ready. This
    // one is left alone, so the 1500 ms run out and the time-out is reported.
    QTest::keyClick(&w, Qt::Key_F5);
    ASSERT_TRUE(waitFor([&] { return w.StatusBar1->PanelText(1) == QStringLiteral("DEVICE DOES NOT RESPOND"); }));
    EXPECT_EQ(w.StatusBar1->PanelImage(1), kImageProblem);
    EXPECT_TRUE(w.AdvGlowButton_CheckDevice->isVisible());
    ASSERT_TRUE(waitFor([&] { return w.StatusBar1->PanelText(2) == QStringLiteral(" COM2 closed"); }));
}

TEST_F(WindowCheckTest, ProgrammableModeBoxClosedWithEscapeEndsTheCheck)
{
    // The real box, which has only OK: Escape is no OK, so the box does not
    // come back while the device stays in its boot loader.
    ASSERT_TRUE(startDevice(devsim::Model::LabStandard2x20, 6, true));
    writeIni("[PORT]\nPort=6\n");
    // The fixture's scripted prompt would show no window. This one puts up real message boxes,
    // which the test needs in order to press Escape in one.
    WidgetPrompt boxes;
    platform::setUserPrompt(&boxes);
    Session session;
    TForm_Qorbin_USB w(session);
    boxes.setMainWindow(&w);
    w.show();
    QStringList captions;
    QTimer closer;
    // The box is modal and holds up the code that opened it, so it is closed from a timer. The
    // timer repeats because the moment the box appears is not known, and because a box that came
    // back would be caught and recorded too.
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The cast gives null while no modal widget is up or when it is not a message box, and
        // that tick then does nothing.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            captions << box->windowTitle();
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    closer.start();
    QTest::keyClick(&w, Qt::Key_F5);
    ASSERT_TRUE(waitFor([&] { return !captions.isEmpty(); }, 5000));
    ASSERT_TRUE(waitFor([&] { return w.StatusBar1->PanelText(2) == QStringLiteral(" COM6 closed"); }));
    QTest::qWait(1000); // time for a box that would come back
    closer.stop();
    // The fixture's prompt is put back while boxes still exists; TearDown runs after the local
    // objects are gone.
    platform::setUserPrompt(&prompt);
    // The list also counts the boxes: one that returned would have added a second, equal caption.
    EXPECT_EQ(captions, QStringList{"Qorbin COM6"});
    EXPECT_TRUE(w.AdvGlowButton_CheckDevice->isVisible());
    EXPECT_FALSE(w.Image_AutodetectPicture->isVisible());
    EXPECT_EQ(w.Upload->engine.FPendingQuery, 0);
}

TEST_F(WindowCheckTest, ChoosingAnotherPortStopsTheCheckTimeOut)
{
    ASSERT_TRUE(startDevice(devsim::Model::LabStandard2x30, 2));
    devsim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    writeIni("[PORT]\nPort=2\n");
    Session session;
    TForm_Qorbin_USB w(session);
    w.show();
    // The time-out would fall due after 800 ms, well within the 1500 ms waited below, so a timer
    // that survived the change of port would have left its message by then.
    w.Upload->ident.Timer_AutodetectStop->setInterval(800);
    QTest::keyClick(&w, Qt::Key_F5);
    ASSERT_TRUE(w.Image_AutodetectPicture->isVisible());
    // The user picks NONE while the silent device's check runs.
    w.ComboBox_ComTest->setCurrentIndex(0);
    // QComboBox emits activated for a choice made by the user and not for setCurrentIndex, so the
    // signal is sent by hand to reach the handler.
    emit w.ComboBox_ComTest->activated(0);
    ASSERT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("NONE"));
    QTest::qWait(1500);
    EXPECT_TRUE(w.StatusBar1->PanelText(1).isEmpty()) << w.StatusBar1->PanelText(1).toStdString();
    EXPECT_FALSE(w.Upload->ident.Timer_AutodetectStop->isActive());
}

TEST_F(WindowCheckTest, ShowSignalsAndPortList)
{
    ASSERT_TRUE(startDevice(devsim::Model::GaugeStandard2x20, 9));
    Session session;
    TForm_Qorbin_USB w(session);
    w.show();
    EXPECT_EQ(w.ComboBox_ComTest->itemText(0), QStringLiteral("NONE"));
    // NONE takes index 0, and the machine may have ports of its own in front of COM9, so the exact
    // place is left open. A port not found gives -1 and fails.
    EXPECT_GE(w.ComboBox_ComTest->findText(QStringLiteral("COM9")), 1);
    w.ComboBox_ComTest->setCurrentIndex(w.ComboBox_ComTest->findText(QStringLiteral("COM9")));
    emit w.ComboBox_ComTest->activated(w.ComboBox_ComTest->currentIndex());
    EXPECT_EQ(session.SERIAL.FComPort, 9);
    EXPECT_TRUE(w.Panel3->isVisible());

    // Picking a model empties the file panel and keeps the model for the port.
    w.Edit_FileName->setText(QStringLiteral("/tmp/ls_fw.zip"));
    w.ComboBox_Device->setCurrentIndex(2);
    emit w.ComboBox_Device->activated(2);
    EXPECT_TRUE(w.Edit_FileName->text().isEmpty());
    EXPECT_EQ(session.SERIAL.FDeviceType, QStringLiteral("Lab Standard 2x20"));
    // The model is kept under the port chosen above: subscript 9 for COM9, value 2 for the index
    // just picked.
    EXPECT_EQ(session.FPortDevice[9], 2);

    w.Showsignals1->trigger();
    EXPECT_TRUE(w.Showsignals1->isChecked());
    EXPECT_TRUE(w.CheckBox_DTR->isVisible());
    w.Showsignals1->trigger();
    EXPECT_FALSE(w.Showsignals1->isChecked());
    EXPECT_FALSE(w.CheckBox_DTR->isVisible());

    w.ComboBox_ComTest->setCurrentIndex(0);
    emit w.ComboBox_ComTest->activated(0);
    EXPECT_FALSE(w.Panel3->isVisible());
    EXPECT_FALSE(w.AdvGlowButton_Start->isEnabled());
    QTest::keyClick(&w, Qt::Key_F5); // no port: nothing opens
    QTest::keyClick(&w, Qt::Key_F5);
    EXPECT_FALSE(w.Upload->comm.active());
    EXPECT_TRUE(w.StatusBar1->PanelText(1).isEmpty());
    EXPECT_TRUE(w.StatusBar1->PanelText(2).isEmpty());
}

TEST_F(WindowCheckTest, F4ChangesTheBaudRateAndKeepsItForThePort)
{
    ASSERT_TRUE(startDevice(devsim::Model::GaugeStandard2x20, 8));
    writeIni("[PORT]\nPort=8\n");
    {
        // The inner block ends the first window and session before the second pair is made, so the
        // second pair starts from what the first one saved at close.
        Session session;
        TForm_Qorbin_USB w(session);
        w.show();
        ASSERT_EQ(w.ComboBox_ComTest->currentText(), QStringLiteral("COM8"));
        bool answered = false;
        // F4 does not return until the dialog is closed. The zero timer fires inside the dialog's
        // own event loop and answers it from there.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<TForm_PortSettings *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            EXPECT_EQ(dialog->ComboBoxBaudRate->currentText(), QStringLiteral("57600"));
            dialog->ComboBoxBaudRate->setCurrentIndex(dialog->ComboBoxBaudRate->findText(QStringLiteral("115200")));
            dialog->BitBtn_OK->click();
            answered = true;
        });
        QTest::keyClick(&w, Qt::Key_F4);
        // Without this check a dialog that never came up would skip the expectations inside the
        // lambda unnoticed.
        ASSERT_TRUE(answered);
        EXPECT_EQ(w.Label_PortSettings->text(), QStringLiteral("115200"));
        EXPECT_TRUE(w.Label_PortSettings->font().bold());
        EXPECT_EQ(w.componentSettings().baudRate, 115200);
        EXPECT_EQ(session.FPortBaudRate[8], 115200);
        w.close();
    }
    // The next start applies the port's own rate.
    Session session;
    TForm_Qorbin_USB w(session);
    EXPECT_EQ(w.componentSettings().baudRate, 115200);
    EXPECT_EQ(w.Label_PortSettings->text(), QStringLiteral("115200"));
}

TEST_F(WindowCheckTest, IdentifyModeWritesNoSettings)
{
    ASSERT_TRUE(startDevice(devsim::Model::FieldServiceUnit, 5));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program runs as a process of its own, where the folder override set in SetUp has no
    // effect. The environment variable leads it to the same folder.
    env.insert(QStringLiteral("QORBIN_HOME"), home.path());
    p.setProcessEnvironment(env);
    p.start(programPath(),
            {QStringLiteral("--identify"), QStringLiteral("-com5")});
    ASSERT_TRUE(p.waitForFinished(30000)) << p.errorString().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The whole output is compared, so an extra line, another order or a lost final newline fails
    // as well.
    EXPECT_EQ(p.readAllStandardOutput(),
              QByteArray("IDN: FSU 7100\nFW: 2.90/2.48/5.09.04 SLK\nSN: FSU0004711\nModel: Field Service Unit\n"));
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/Qorbin_USB.ini")));

    // Nothing is linked as COM6. The same QProcess is used again and keeps the environment set
    // above.
    p.start(programPath(),
            {QStringLiteral("--identify"), QStringLiteral("-com6")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().startsWith("COM6 does not exist"));
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/Qorbin_USB.ini")));

    // --json: the printed fields as keys of one object, the failure too.
    p.start(programPath(), {QStringLiteral("--identify"), QStringLiteral("-com5"), QStringLiteral("--json")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // Output that is not valid JSON gives an empty object here, and the comparisons below then
    // fail on their empty strings.
    QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(o.value("IDN").toString(), QStringLiteral("FSU 7100"));
    EXPECT_EQ(o.value("FW").toString(), QStringLiteral("2.90/2.48/5.09.04 SLK"));
    EXPECT_EQ(o.value("SN").toString(), QStringLiteral("FSU0004711"));
    EXPECT_EQ(o.value("Model").toString(), QStringLiteral("Field Service Unit"));
    // The default of -1 tells an absent status from a real 0.
    EXPECT_EQ(o.value("status").toInt(-1), 0);
    p.start(programPath(), {QStringLiteral("--identify"), QStringLiteral("-com6"), QStringLiteral("--json")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    // With --json the failure is read from standard output, where the plain form above had it on
    // standard error.
    o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_TRUE(o.value("error").toString().startsWith(QStringLiteral("COM6 does not exist")));
    EXPECT_EQ(o.value("status").toInt(-1), 1);
}
