/*
 * Drives the port controller without a window: the tests call its click, change and timer handlers
 * directly and read the outcome from a plain view state, the session's per-port tables and the
 * counters of a fake peer. The system's port listing is replaced by a fixed set of names, and
 * ports that really open are pseudo terminals linked under a temporary program folder. A port is
 * selected by its text, so the list has to be built first. Closing after a check, animation and
 * line polling run on timers, so those tests have to let the event loop run.
 */
#include "serial/PortController.h"
#include "PtyDevice.h"
#include "serial/PortNames.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QSerialPort>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace serial;
using testing_pty::ProgramHome;
using testing_pty::PtyDevice;
using testing_pty::waitFor;

namespace {

// Counts the calls the controller makes and does nothing else. No answer ever comes from it, so a
// check started in these tests stays open until something in the test ends it.
struct FakePeer : DeviceCheckPeer {
    int started = 0, watchdogOn = 0, watchdogOff = 0, cancelled = 0;
    void StartIdentification() override { ++started; }
    void startDetectionWatchdog() override { ++watchdogOn; }
    void stopDetectionWatchdog() override { ++watchdogOff; }
    void cancelPendingQuery() override { ++cancelled; }
};

class PortControllerTest : public ::testing::Test {
protected:
    PortControllerTest()
    {
        ports.setDeviceCheckPeer(&peer);
        // Takes the place of the system's listing and is set before a list is built. It reads
        // systemNames at each call, so a test can change the ports between two listings. COM3, for
        // example, becomes number 3 with device /dev/tty-COM3 and description "USB COM3".
        ports.fetchPorts = [this] {
            ++listings;
            QList<platform::SystemPort> list;
            for (const QString &name : systemNames)
                list.append({PortNumberFromName(name), QStringLiteral("/dev/tty-") + name, QStringLiteral("USB ") + name, {}, {}});
            return list;
        };
    }
    // Does the two halves of a user's choice: the selection itself, then the handler, which plain
    // view data cannot trigger. A text that is not in the list gives index -1.
    void selectPort(const QString &text)
    {
        view.selectPortIndex(int(view.portItems.indexOf(text)));
        ports.ComboBox_ComTestChange();
    }

    ProgramHome home;
    SerialState state;
    // A second name for the same object, not a copy. It stands before store and ports because both
    // are built from it.
    SerialState &session = state;
    VaComm comm;
    SerialViewState view;
    MemoryPortEntryStore store{session};
    // Declared after the objects it is built from, so they exist before it and outlive it.
    PortController ports{session, comm, view, store};
    FakePeer peer;
    // Out of order on purpose: sorted as text, COM10 would come before COM3, so the tests can tell
    // sorting by number from sorting by name.
    QStringList systemNames{"COM10", "COM3", "COM1"};
    int listings = 0; // of the system's ports
};

} // namespace

TEST_F(PortControllerTest, ListIsNoneThenPortsByNumberAndSelectsLastUsed)
{
    session.SERIAL.FComPort = 3;
    ports.BuildPortList();
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM1", "COM3", "COM10"}));
    EXPECT_EQ(view.portText(), QStringLiteral("COM3"));
    EXPECT_EQ(session.SERIAL.FComPort, 3);
    // Selected but not opened.
    EXPECT_FALSE(ports.PortIsOpen);
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM3 closed"));
    EXPECT_EQ(view.status2.image, kImagePortClosed);
    EXPECT_TRUE(view.checkDeviceShown);
    EXPECT_TRUE(view.panel3Shown);

    // With FLastUsedPort off the stored port is not taken up again, and building the list also
    // resets FComPort to 0, although COM3 is still there.
    session.SERIAL.FLastUsedPort = false;
    ports.BuildPortList();
    EXPECT_EQ(view.portText(), QStringLiteral("NONE"));
    EXPECT_EQ(session.SERIAL.FComPort, 0);

    session.SERIAL.FLastUsedPort = true;
    session.SERIAL.FComPort = 7; // not in the list
    ports.BuildPortList();
    EXPECT_EQ(view.portText(), QStringLiteral("NONE"));
}

// Listing the system's ports walks its devices: a list shown is one
// listing, which also says what each port is; a start with its port given
// (-fw, -max0) lists none.
TEST_F(PortControllerTest, EachListShownListsTheSystemOnceAndAGivenPortNever)
{
    ports.BuildPortList();
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(view.portDetails.value(3).device, QStringLiteral("/dev/tty-COM3"));
    EXPECT_EQ(view.portDetails.value(3).description, QStringLiteral("USB COM3"));
    // Opening the drop-down lists the system afresh, so a port plugged in meanwhile can show up.
    ports.ComboBox_ComTestDropDown();
    EXPECT_EQ(listings, 2);

    session.NoPortScan = true;
    session.SERIAL.FComPort = 3;
    ports.BuildPortList();
    // The count stays at 2 because the list is made from the given number alone. With no listing
    // there is nothing to describe the port, so the details are empty.
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM3"}));
    EXPECT_TRUE(view.portDetails.isEmpty());
}

TEST_F(PortControllerTest, NoneDisablesStartAndHidesTheDevicePanel)
{
    // Start is enabled with this file name and COM3 chosen, so the later change to NONE is what
    // disables it.
    view.fileNameText = QStringLiteral("/tmp/pkg.zip");
    session.SERIAL.FComPort = 3;
    ports.BuildPortList();
    EXPECT_TRUE(view.startEnabled);
    // Turned on beforehand, so that the expectations below show them being reset and not merely
    // never set.
    view.showSignals = view.signalBoxesShown = true;
    view.devTypeText = QStringLiteral("LS 7330");

    selectPort(QStringLiteral("NONE"));
    EXPECT_FALSE(view.startEnabled);
    EXPECT_FALSE(view.checkDeviceShown);
    EXPECT_FALSE(view.lineSetupShown);
    EXPECT_FALSE(view.portSettingsShown);
    EXPECT_FALSE(view.signalBoxesShown);
    EXPECT_FALSE(view.showSignals);
    EXPECT_FALSE(view.deviceLabelsShown);
    EXPECT_FALSE(view.panel3Shown);
    EXPECT_TRUE(view.devTypeText.isEmpty());
    EXPECT_TRUE(view.status2.text.isEmpty());
    EXPECT_EQ(session.SERIAL.FComPort, 0);

    // A late close (the end of an abandoned check) names no port "COM0".
    ports.Timer_AutoClosePortTimer();
    EXPECT_TRUE(view.status2.text.isEmpty());
    EXPECT_EQ(view.status2.image, kImageNone);
}

TEST_F(PortControllerTest, SelectingAPortAppliesItsTablesAndModel)
{
    // The tables are indexed by COM number. COM10 gets a full set of usable entries, COM1 gets a
    // model and a rate that cannot be applied.
    session.FPortDevice[10] = 3;
    session.FPortBaudRate[10] = 115200;
    session.FPortParity[10] = 2;
    session.FPortDevice[1] = 9; // outside the models: no selection, no filter
    session.FPortBaudRate[1] = 56000; // not one of the eleven rates
    ports.BuildPortList();

    selectPort(QStringLiteral("COM10"));
    EXPECT_EQ(view.deviceSel, 3);
    EXPECT_EQ(view.fileFilterModel, 3);
    EXPECT_EQ(comm.baudRate(), 115200);
    EXPECT_EQ(comm.parity(), 2);
    EXPECT_EQ(view.portSettingsText, QStringLiteral("115200"));
    EXPECT_TRUE(view.portSettingsBold);
    EXPECT_EQ(view.portSettingsLeft, 80);

    // Choosing COM10 has left 3 here. Putting -1 in its place shows whether choosing COM1 sets a
    // filter at all.
    view.fileFilterModel = -1;
    selectPort(QStringLiteral("COM1"));
    EXPECT_EQ(view.deviceSel, -1);
    EXPECT_EQ(view.fileFilterModel, -1);
    EXPECT_EQ(comm.baudRate(), 115200); // left as it was
    // The label shows the stored number even though the component did not take it: 56000 on the
    // label, 115200 still in comm.
    EXPECT_EQ(view.portSettingsText, QStringLiteral("56000"));
}

TEST_F(PortControllerTest, CommandLinePortAloneUntilTheListIsOpened)
{
    session.NoPortScan = true;
    session.SERIAL.FComPort = 7;
    ports.BuildPortList();
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM7"}));
    EXPECT_EQ(view.portText(), QStringLiteral("COM7"));

    ports.ComboBox_ComTestDropDown();
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM1", "COM3", "COM10"}));
    EXPECT_EQ(view.portSel, -1); // COM7 is gone: no selection

    selectPort(QStringLiteral("COM3"));
    // COM3 moves from index 2 to index 1 in the new list. The selection has to follow the name, as
    // keeping the index would select COM4.
    systemNames = {"COM3", "COM4"};
    ports.ComboBox_ComTestDropDown();
    EXPECT_EQ(view.portText(), QStringLiteral("COM3"));
}

TEST_F(PortControllerTest, ModelChangeStoresTheModelForThePort)
{
    ports.BuildPortList();
    selectPort(QStringLiteral("COM3"));
    view.fileNameText = QStringLiteral("/tmp/x.zip");
    view.serNumText = QStringLiteral("123");
    view.deviceSel = 4;
    // Besides storing the model under port 3, the handler clears the file name and the serial
    // number, which belonged to the earlier choice.
    ports.ComboBox_DeviceChange();
    EXPECT_EQ(session.SERIAL.FDeviceType, QStringLiteral("Vorsil 5280"));
    EXPECT_EQ(session.FPortDevice[3], 4);
    EXPECT_EQ(view.fileFilterModel, 4);
    EXPECT_TRUE(view.fileNameText.isEmpty());
    EXPECT_TRUE(view.serNumText.isEmpty());
}

TEST_F(PortControllerTest, PortThatCannotBeOpened)
{
    bool automaticEnd = false;
    // In automatic mode nobody is there to read the status bar, so a failed open is also passed on
    // through the callback below.
    ports.isAutomaticMode = [] { return true; };
    ports.onAutomaticOpenFailure = [&](const QString &) { automaticEnd = true; };

    // Missing: no link, and COM97 has no mapped device.
    session.SERIAL.FComPort = 97;
    EXPECT_FALSE(ports.OpenPort());
    EXPECT_EQ(view.status1.image, kImageError);
    EXPECT_TRUE(view.status1.text.contains(QLatin1String("does not exist"))) << view.status1.text.toStdString();
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM97 not available"));
    EXPECT_EQ(view.status2.image, kImagePortClosed);
    EXPECT_TRUE(automaticEnd);
    // A failed open also stops the detection watchdog; otherwise it could still report a time-out
    // for a check that cannot run.
    EXPECT_EQ(peer.watchdogOff, 1);
    EXPECT_FALSE(ports.PortIsOpen);

    // Busy: another program holds the port.
    PtyDevice device(home.path(), 5);
    ASSERT_TRUE(device.ok());
    // QSerialPort opens a port for itself alone, so the controller finds it taken. Once this one
    // is closed, the same OpenPort call succeeds.
    QSerialPort other(home.path() + QStringLiteral("/ports/COM5"));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    session.SERIAL.FComPort = 5;
    EXPECT_FALSE(ports.OpenPort());
    EXPECT_TRUE(view.status1.text.contains(QLatin1String("in use"))) << view.status1.text.toStdString();
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM5 not available"));
    other.close();
    EXPECT_TRUE(ports.OpenPort());
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM5 opened"));
    EXPECT_EQ(view.status2.image, kImagePortOpened);
}

TEST_F(PortControllerTest, PermissionProblemNamesTheGroup)
{
    PtyDevice device(home.path(), 6);
    ASSERT_TRUE(device.ok());
    const QByteArray slave = device.slavePath().toLocal8Bit();
    // 0660 lets the owner and the group read and write and shuts out everyone else, which is the
    // refusal the message has to explain.
    ASSERT_EQ(::chmod(slave.constData(), 0660), 0);
    ASSERT_EQ(::chmod(home.path().toLocal8Bit().constData(), 0755), 0); // the link must be reachable
    // Opened by a user outside the device's group (as root, by a child that
    // gives up its rights first).
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    // Rights once given up cannot be regained, so that happens in a child process and the test
    // keeps its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFd[0]);
        // The group goes first: after setuid the process would no longer have the right to change
        // it. Exit status 3 reports that the change failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // The child can't use the test's expectations, so it sends its result through the pipe as
        // text. It then leaves by _exit, which skips the exit handlers and buffers inherited from
        // the test process.
        VaComm c;
        c.setPortNum(6);
        QByteArray out;
        try {
            c.open();
            out = "opened";
        } catch (const SerialError &e) {
            out = e.message.toUtf8();
        }
        (void)!::write(pipeFd[1], out.constData(), size_t(out.size()));
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    QByteArray message;
    char buf[512];
    ssize_t n;
    // read returns 0 once no write end is open. That is why the parent closed its own copy before
    // this loop; with it open, the loop would wait forever after the child's end.
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        message.append(buf, n);
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that could not give up its rights ends with 3 and fails here, before its message is
    // judged.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat(slave.constData(), &st), 0);
    // Which group owns a pseudo terminal depends on the system, so the expected name is looked up
    // from the device itself.
    const group *g = ::getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(message.contains("group \"" + QByteArray(g->gr_name) + "\"")) << message.toStdString();
    EXPECT_TRUE(message.contains(slave)) << message.toStdString();
}

TEST_F(PortControllerTest, CheckOpensAClosedPortAndCancelClosesItAgain)
{
    PtyDevice device(home.path(), 3);
    ASSERT_TRUE(device.ok());
    ports.BuildPortList();
    selectPort(QStringLiteral("COM3"));

    ports.deviceCheckKey(); // F5 with the check button shown
    EXPECT_TRUE(ports.PortIsOpen);
    // Remembers that the check opened the port itself. It decides below whether the port is closed
    // again after the check.
    EXPECT_TRUE(ports.ClosePortAfterIdentify);
    EXPECT_EQ(peer.started, 1);
    EXPECT_EQ(peer.watchdogOn, 1);
    EXPECT_FALSE(view.checkDeviceShown);
    EXPECT_FALSE(view.lineSetupEnabled);
    EXPECT_TRUE(view.pictureShown);
    ASSERT_TRUE(waitFor([&] { return view.detectFrame >= 2; })); // animation runs

    // The same key now cancels, because the check button is hidden while a check runs.
    ports.deviceCheckKey(); // F5 again: cancel
    EXPECT_EQ(peer.cancelled, 1);
    EXPECT_TRUE(view.checkDeviceShown);
    EXPECT_FALSE(view.pictureShown);
    EXPECT_FALSE(ports.ClosePortAfterIdentify);
    // The cancel does not close the port at once but leaves that to a timer, so the event loop has
    // to run first.
    ASSERT_TRUE(waitFor([&] { return !ports.PortIsOpen; }));
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM3 closed"));

    // On a port that is already open the check leaves it open.
    ASSERT_TRUE(ports.OpenPort());
    ports.deviceCheckKey();
    EXPECT_FALSE(ports.ClosePortAfterIdentify);
    ports.deviceCheckKey();
    // Gives a close that was wrongly scheduled the time to happen before the port is checked.
    QTest::qWait(100);
    EXPECT_TRUE(ports.PortIsOpen);
    EXPECT_FALSE(ports.Timer_AutoClosePort->isActive());
}

TEST_F(PortControllerTest, CheckEndedByAPendingEventQueriesNothing)
{
    PtyDevice device(home.path(), 3);
    ASSERT_TRUE(device.ok());
    ports.BuildPortList();
    selectPort(QStringLiteral("COM3"));

    // A second F5 already queued: the check lets it run and is cancelled by it.
    QTimer::singleShot(0, &ports, [&] { ports.deviceCheckKey(); });
    ports.deviceCheckKey();
    EXPECT_EQ(peer.cancelled, 1);
    EXPECT_EQ(peer.started, 0);
    EXPECT_GE(peer.watchdogOff, 1);
    EXPECT_FALSE(ports.PortIsOpen);
    EXPECT_FALSE(ports.ClosePortAfterIdentify);
    EXPECT_TRUE(view.checkDeviceShown);

    // Another port picked while the check waits: nothing is sent either.
    const int watchdogOff = peer.watchdogOff;
    QTimer::singleShot(0, &ports, [&] { selectPort(QStringLiteral("COM1")); });
    ports.deviceCheckKey();
    EXPECT_EQ(peer.started, 0);
    EXPECT_GT(peer.watchdogOff, watchdogOff);
    EXPECT_EQ(session.SERIAL.FComPort, 1);
}

TEST_F(PortControllerTest, CheckOnAPortThatCannotBeOpenedEndsWithItsError)
{
    systemNames = {"COM3"}; // listed, but nothing behind it
    ports.BuildPortList();
    selectPort(QStringLiteral("COM3"));
    // Goes through the button's handler instead of the key. The failed open has to put the window
    // back to idle, with the button shown and line setup enabled, or no further check could be
    // started.
    ports.AdvGlowButton_CheckDeviceClick();
    EXPECT_EQ(peer.started, 0);
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM3 not available"));
    EXPECT_EQ(view.status1.image, kImageError);
    EXPECT_TRUE(view.checkDeviceShown);
    EXPECT_TRUE(view.lineSetupEnabled);
}

TEST_F(PortControllerTest, SettingsSequenceStoresOnlyWhatIsWorthKeeping)
{
    ports.BuildPortList();
    selectPort(QStringLiteral("COM3"));
    // A mark in the table: 9600 must still be there after the first sequence, which shows that
    // nothing was written.
    session.FPortBaudRate[3] = 9600;
    view.deviceSel = 2;
    // Builds a function that acts in place of the dialog: it sets the rate on the component,
    // reports the settings as the choice made and returns true, as for OK.
    auto choose = [](int baud) {
        return [baud](VaComm &c, PortDialogChoice &choice) {
            c.setBaudRate(baud);
            choice = {QString::number(baud), c.dataBits(), c.parity(), c.stopBits()};
            return true;
        };
    };

    // Factory settings on a port without entries: nothing stored.
    ports.PortSettingsSequence(choose(57600));
    // The component takes the choice although nothing is stored: comm is at 57600 while the table
    // keeps its 9600.
    EXPECT_EQ(store.bindCount, 0);
    EXPECT_EQ(comm.baudRate(), 57600);
    EXPECT_EQ(session.FPortBaudRate[3], 9600);
    EXPECT_FALSE(view.portSettingsBold);

    // A changed setting creates the port's five entries.
    ports.PortSettingsSequence(choose(115200));
    EXPECT_EQ(store.bindCount, 1);
    EXPECT_TRUE(store.hasEntries(3));
    EXPECT_EQ(session.FPortBaudRate[3], 115200);
    EXPECT_EQ(session.FPortDevice[3], 2);
    EXPECT_EQ(view.portSettingsText, QStringLiteral("115200"));
    EXPECT_TRUE(view.portSettingsBold);

    // A port with entries takes every choice, factory settings included.
    ports.PortSettingsSequence(choose(57600));
    // The count stays at 1 because the entries already exist; the new rate just replaces the old
    // value.
    EXPECT_EQ(store.bindCount, 1);
    EXPECT_EQ(session.FPortBaudRate[3], 57600);

    // Cancel changes nothing.
    ports.PortSettingsSequence([](VaComm &c, PortDialogChoice &) {
        c.setBaudRate(300);
        return false;
    });
    EXPECT_EQ(session.FPortBaudRate[3], 57600);
}

TEST_F(PortControllerTest, ShowSignalsToggles)
{
    // An old message is put in place to show that the click clears it.
    view.status1 = {kImageError, QStringLiteral("old")};
    ports.ShowsignalsClick();
    EXPECT_TRUE(view.signalBoxesShown);
    EXPECT_TRUE(view.showSignals);
    EXPECT_TRUE(view.status1.text.isEmpty());
    ports.ShowsignalsClick();
    EXPECT_FALSE(view.signalBoxesShown);
    EXPECT_FALSE(view.showSignals);
}

TEST_F(PortControllerTest, ProbeListsAPortThatExistsButCannotBeOpened)
{
    // Limits the probe to COM1 to COM6. Of these, COM2 is a plain file, COM3 a pseudo terminal and
    // COM5 a link to nothing.
    session.SERIAL.FMaxPortNumber = 6;
    QDir(home.path()).mkdir(QStringLiteral("ports"));
    const QString ports_ = home.path() + QStringLiteral("/ports/");
    {
        QFile plain(ports_ + QStringLiteral("COM2")); // exists, but is no serial device
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(ports_ + QStringLiteral("nothing"), ports_ + QStringLiteral("COM5"))); // dangling
    PtyDevice device(home.path(), 3);
    ASSERT_TRUE(device.ok());
    VaComm probe;
    probe.setPortNum(2);
    try {
        probe.open();
        FAIL() << "a plain file opened as a port";
    } catch (const SerialError &e) {
        // The open fails with kind Other. The probe below lists the port all the same, because
        // something exists under its name.
        EXPECT_EQ(e.kind, SerialError::Other) << e.message.toStdString();
    }
    ports.ProbePorts();
    // COM5 is left out since its link leads nowhere, and COM1, COM4 and COM6 since nothing is
    // there at all.
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM2", "COM3"}));
}

TEST_F(PortControllerTest, LostPortRebuildsTheListButAPtyWithoutModemLinesIsNotLost)
{
    session.SERIAL.FMaxPortNumber = 8;
    session.SERIAL.FComPort = 4;
    PtyDevice vanishing(home.path(), 4);
    PtyDevice staying(home.path(), 6);
    ASSERT_TRUE(vanishing.ok() && staying.ok());
    int rebuilt = 0;
    QObject::connect(&ports, &PortController::portListRebuilt, [&] { ++rebuilt; });
    view.devTypeText = QStringLiteral("LS 7330");

    ASSERT_TRUE(ports.OpenPort());
    ports.CheckBox_DTRClick(true); // no modem lines: ignored
    ports.CheckBox_RTSClick(true);
    // At 100 ms each, both polls come round several times within the 500 ms waited below, so a
    // pseudo terminal wrongly taken for lost would have caused a rebuild by then.
    ports.Timer_CTS->setInterval(100);
    ports.Timer_DSR->setInterval(100);
    ports.startLinePolls();
    QTest::qWait(500);
    EXPECT_EQ(rebuilt, 0);
    EXPECT_FALSE(view.cts);

    // A port another program holds is listed as well.
    PtyDevice busy(home.path(), 7);
    ASSERT_TRUE(busy.ok());
    VaComm holder;
    holder.setPortNum(7);
    holder.open();

    vanishing.vanish();
    // Nothing announces the loss; the line polls started above have to run into it, so the test
    // waits for the signal they lead to.
    ASSERT_TRUE(waitFor([&] { return rebuilt == 1; }));
    // The rebuild probes up to 8. COM4 is gone, while COM6 is free and COM7 is held by another
    // object, and both still count as present.
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM6", "COM7"}));
    EXPECT_EQ(view.portSel, -1);
    EXPECT_TRUE(view.devTypeText.isEmpty());
    // The polls have to end with the port, or each further tick would find the same loss again.
    EXPECT_FALSE(ports.Timer_CTS->isActive());
    EXPECT_FALSE(ports.Timer_DSR->isActive());
    // The lost port is no longer taken for open.
    EXPECT_FALSE(ports.PortIsOpen);
    EXPECT_EQ(view.status2.text, QStringLiteral(" COM4 not available"));
    EXPECT_EQ(view.status2.image, kImagePortClosed);
    // The component keeps the number of the lost port, even though nothing in the list is selected
    // any more.
    EXPECT_EQ(comm.portNum(), 4);

    // Without AutoDetect every number up to the limit is listed.
    session.SERIAL.FAutoDetect = false;
    session.SERIAL.FMaxPortNumber = 3;
    ports.ProbePorts();
    // The list is now simply counted up to the limit, whether a port exists or not. COM6 and COM7
    // do exist but lie above 3 and drop out.
    EXPECT_EQ(view.portItems, (QStringList{"NONE", "COM1", "COM2", "COM3"}));
}
