// The identification chain against the simulated device over a pty.
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "protocol/IdentifyCommand.h"
#include "platform/UserPrompt.h"
#include "serial/LineSettings.h"
#include "serial/PortController.h"
#include "../serial/PtyDevice.h"
#include "../devsim/IspHost.h"

#include "Simulator.h"

#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

using namespace protocol;
using testing_pty::ProgramHome;
using testing_pty::waitFor;
using ChainEnd = Identification::ChainEnd;

namespace {

// The simulator's link, the port box and the session all use this number, so the controller opens
// the simulated device.
constexpr int kPort = 7;
// The tables below list these in the order they are sent. IDN, VERS and SERN are asked in every
// listed chain; VFW2 and VGUI depend on the model and its version.
const QString IDN = QStringLiteral("*IDN?"), VERS = QStringLiteral("SYST:VERS?"),
              VFW2 = QStringLiteral("SYST:VFW2?"), VGUI = QStringLiteral("SYST:VGUI?"),
              SERN = QStringLiteral("SYST:SERN?");

// Joins a simulated device to the real port controller, command engine and identification chain,
// with a scripted prompt for the user's part. The constructor cannot fail a test itself, so each
// test that needs the device asserts started first. Members refer to earlier ones, so their order
// matters.
struct Rig {
    explicit Rig(devsim::Options options, int initialModel = 0)
        : sim(options)
    {
        started = sim.start(&startError);
        if (started) {
            sim.linkAsCom(kPort, home.path().toStdString());
            // The wait is for the mode the options start in. Without it a query could go out while
            // the device is still booting.
            const auto mode = options.startInBootLoader ? devsim::Mode::DigitalLoader
                                                        : devsim::Mode::Firmware;
            started = sim.waitForMode(mode, 5000);
            if (!started)
                startError = "the device did not start";
        }
        // Entry 0 is NONE, so selection 1 is the simulated port.
        view.portItems = {"NONE", QStringLiteral("COM%1").arg(kPort)};
        view.portSel = 1;
        view.deviceSel = initialModel;
        session.SERIAL.FComPort = kPort;
        // The prompt is set for the whole process and points into this object, so the destructor
        // must take it back. Two rigs alive at once would disturb each other: the later one takes
        // over the prompt, and the first to go clears it.
        platform::setUserPrompt(&prompt);
        ident.onChainEnd = [this](ChainEnd how) { end = how; };
    }
    ~Rig() { platform::setUserPrompt(nullptr); }

    // F5 and wait for the end of the chain.
    bool check(int ms = 20000)
    {
        // An end left from an earlier check would satisfy the wait at once. Tests assert the
        // returned value before they read *end, which is empty after a time-out.
        end.reset();
        ports.deviceCheckKey();
        return waitFor([this] { return end.has_value(); }, ms);
    }

    // The identification queries the device got, in order.
    QStringList queries() const
    {
        // Takes the simulator's own log, so it shows what arrived at the device, not what the
        // engine meant to send. Other commands in the log are skipped.
        QStringList out;
        for (const std::string &line : sim.commandLog()) {
            const QString q = QString::fromStdString(line);
            if (q == IDN || q.startsWith(QLatin1String("SYST:")))
                out << q;
        }
        return out;
    }

    ProgramHome home;
    devsim::Simulator sim;
    bool started = false;
    std::string startError;
    serial::SerialState state;
    // The members below are bound to this alias of state, so all of them share one session.
    serial::SerialState &session = state;
    serial::VaComm comm;
    serial::SerialViewState view;
    serial::MemoryPortEntryStore store{session};
    serial::PortController ports{session, comm, view, store};
    CommandEngine engine{comm, view};
    Identification ident{engine, ports, store};
    platform::ScriptedPrompt prompt;
    // Empty while a chain runs; onChainEnd fills it in.
    std::optional<ChainEnd> end;
};

// The short boot delay matters because most tests, and each row of the tables, start a device of
// their own.
devsim::Options modelOptions(devsim::Model model, devsim::DeviceTexts texts = {}, bool dox = false)
{
    devsim::Options o;
    o.model = model;
    o.texts = std::move(texts);
    o.dox = dox;
    o.bootDelayMs = 50;
    return o;
}


} // namespace

// Runs the whole chain once per device and compares the labels, the session and the queries sent.
// The rows fix which questions follow the version: a Lab Standard gets VFW2 and VGUI at 2.60 but
// not at 2.59, a Gauge Standard gets neither even at 3.60, and a Vorsil gets only VGUI. The
// firmware text joins the answers with slashes, and an "Error" answer becomes "-", as in
// "3.60/-/-".
TEST(Identification, EveryModelFamily)
{
    using M = devsim::Model;
    struct Case {
        const char *name;
        devsim::Options options;
        int initialModel;
        int model;
        QString devType, fwVers, serNum;
        QStringList queries;
        // Kept apart from the model box: for an unknown device the box stays at its initial model,
        // 2 in the last row, while this is -1.
        int detected;              // the model the answer selected, -1 none
        platform::FirmwareVersion digital; // the first version answer as a number
    };
    const Case cases[] = {
        {"Lab Standard 2.59", modelOptions(M::LabStandard2x30, {"", "2.59", "", "", ""}), 0, 1,
         "LS 7330", "2.59", "LS00012345", {IDN, VERS, SERN}, 1, {2, 59}},
        {"Lab Standard 2.60", modelOptions(M::LabStandard2x30, {"", "2.60", "", "", ""}), 0, 1,
         "LS 7330", "2.60/2.48/5.09.04 SLK", "LS00012345", {IDN, VERS, VFW2, VGUI, SERN}, 1, {2, 60}},
        {"Lab Standard 2x20, no analog version, no interface",
         modelOptions(M::LabStandard2x20, {"", "", "Error", "Error", ""}), 0, 2, "LS 7320",
         "3.60/-/-", "LS00012346", {IDN, VERS, VFW2, VGUI, SERN}, 2, {3, 60}},
        {"Field Service Unit", modelOptions(M::FieldServiceUnit), 3, 0, "FSU 7100",
         "2.90/2.48/5.09.04 SLK", "FSU0004711", {IDN, VERS, VFW2, VGUI, SERN}, 0, {2, 90}},
        {"Gauge Standard", modelOptions(M::GaugeStandard2x20), 0, 3, "GS 7320", "3.60",
         "GS00000815", {IDN, VERS, SERN}, 3, {3, 60}},
        {"Vorsil", modelOptions(M::Vorsil5280), 0, 4, "Vorsil 5280", "1.45/1.12.03 VRS",
         "VS00005280", {IDN, VERS, VGUI, SERN}, 4, {1, 45}},
        // dox: the model box stays, the text reads 'Vox', the chain is a Lab Standard's.
        {"dox", modelOptions(M::LabStandard2x30, {}, true), 3, 3, "VOX LR 7330",
         "3.60/2.48/5.09.04 SLK", "LS00012345", {IDN, VERS, VFW2, VGUI, SERN}, -1, {3, 60}},
        // A version that is not a number counts as 0.0.
        {"Lab Standard, odd version", modelOptions(M::LabStandard2x30, {"", "beta", "", "", ""}), 0,
         1, "LS 7330", "beta", "LS00012345", {IDN, VERS, SERN}, 1, {0, 0}},
        {"unknown device", modelOptions(M::LabStandard2x30, {"XYZ 1", "", "", "", ""}), 2, 2,
         "XYZ 1", "3.60", "LS00012345", {IDN, VERS, SERN}, -1, {3, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per row starts with a fresh session and an empty command log. Where a model
        // should be detected, the initial selection differs from it, so the test sees the box
        // change.
        Rig rig(c.options, c.initialModel);
        ASSERT_TRUE(rig.started) << rig.startError;
        ASSERT_TRUE(rig.check());
        EXPECT_EQ(*rig.end, ChainEnd::Identified);
        EXPECT_EQ(rig.view.devTypeText, c.devType);
        EXPECT_EQ(rig.view.fwVersText, c.fwVers);
        EXPECT_EQ(rig.view.serNumText, c.serNum);
        EXPECT_EQ(rig.view.deviceSel, c.model);
        // The model is kept for the port as well as shown, and the session's device type is its
        // name from the same index.
        EXPECT_EQ(rig.session.FPortDevice[kPort], c.model);
        EXPECT_EQ(rig.session.SERIAL.FDeviceType, serial::modelNames()[c.model]);
        EXPECT_EQ(rig.queries(), c.queries);
        // Zero means that no query is awaited once the chain is through.
        EXPECT_EQ(rig.engine.FPendingQuery, 0);
        // What the labels show is the session's; the behaviour reads it there.
        const serial::DeviceInfo &device = rig.session.Device;
        EXPECT_EQ(device.DevType, c.devType);
        EXPECT_EQ(device.FwVers, c.fwVers);
        EXPECT_EQ(device.SerNum, c.serNum);
        EXPECT_EQ(device.DetectedModel, c.detected);
        // Only the first part of the firmware text counts here: "2.60/2.48/5.09.04 SLK" gives 2
        // and 60.
        EXPECT_EQ(device.DigitalVersion.major, c.digital.major);
        EXPECT_EQ(device.DigitalVersion.minor, c.digital.minor);
        // The new port's entries are bound for the settings file.
        EXPECT_TRUE(rig.store.hasEntries(kPort));
        // The check opened the port, so it closes again.
        EXPECT_TRUE(waitFor([&] { return !rig.ports.PortIsOpen; }));
        // Read after the wait above, because the port closes some time after the chain has ended.
        EXPECT_EQ(rig.view.status2.text, QStringLiteral(" COM7 closed"));
        EXPECT_TRUE(rig.view.checkDeviceShown);
        EXPECT_FALSE(rig.view.pictureShown);
    }
}

TEST(Identification, AnswersArrivingByteByByte)
{
    // A UART-paced line: every answer reaches the receive event in pieces.
    devsim::Options o = modelOptions(devsim::Model::LabStandard2x30);
    // Slow enough that an answer takes many milliseconds to cross the line, so reads find only
    // parts of it.
    o.lineRate = 2400;
    Rig rig(o);
    ASSERT_TRUE(rig.started) << rig.startError;
    int chunks = 0;
    const auto handler = rig.comm.rxHandler();
    // Wraps the engine's own handler to count the pieces. It must pass the data on, or the engine
    // would hear nothing and the check would time out.
    rig.comm.setRxHandler([&](const QByteArray &data) {
        ++chunks;
        handler(data);
    });
    ASSERT_TRUE(rig.check());
    EXPECT_EQ(*rig.end, ChainEnd::Identified);
    EXPECT_EQ(rig.view.devTypeText, QStringLiteral("LS 7330"));
    EXPECT_EQ(rig.view.fwVersText, QStringLiteral("3.60/2.48/5.09.04 SLK"));
    EXPECT_EQ(rig.view.serNumText, QStringLiteral("LS00012345"));
    // More pieces than answers: each answer is split (the paced line sends
    // a line's first byte and its end at their own times).
    EXPECT_GT(chunks, 5);
}

TEST(Identification, ProgrammableModeAskedThenIdentifiedAfterRestart)
{
    Rig rig(modelOptions(devsim::Model::LabStandard2x30));
    ASSERT_TRUE(rig.started) << rig.startError;
    // The device starts in its firmware and is then moved to the boot loader, so the options'
    // start mode still holds for the rig's own wait.
    rig.sim.pressBootKeys();
    ASSERT_TRUE(rig.sim.waitForMode(devsim::Mode::DigitalLoader, 5000));
    // The user restarts the device, then presses OK.
    rig.prompt.onAsk = [&](const platform::PromptRequest &) {
        rig.sim.pressRestartKeys();
        rig.sim.waitForMode(devsim::Mode::Firmware, 5000);
    };
    ASSERT_TRUE(rig.check());
    // One box for the whole check: after the restart the chain goes on to its end without asking
    // again.
    ASSERT_EQ(rig.prompt.asked.size(), 1);
    EXPECT_EQ(rig.prompt.asked[0].caption, QStringLiteral("Qorbin COM7"));
    EXPECT_TRUE(rig.prompt.asked[0].text.startsWith(QLatin1String("DEVICE IS IN PROGRAMMABLE MODE.\n")));
    EXPECT_EQ(*rig.end, ChainEnd::Identified);
    EXPECT_EQ(rig.view.devTypeText, QStringLiteral("LS 7330"));
}

// Declining the box must leave nothing running. No query stays pending and the detection timer is
// stopped, as it could otherwise still report a time-out for a check that is over.
TEST(Identification, ProgrammableModeBoxClosedEndsTheCheck)
{
    devsim::Options o = modelOptions(devsim::Model::GaugeStandard2x20);
    o.startInBootLoader = true;
    o.programmableAnswer = devsim::ForeignLineAnswer::Resend;
    // Closed with the close button or Escape ends the check like Cancel.
    for (const platform::PromptAnswer answer : {platform::PromptAnswer::Cancel, platform::PromptAnswer::Closed}) {
        // A rig for each answer, since the first check leaves its box in the list of those asked.
        Rig rig(o);
        ASSERT_TRUE(rig.started) << rig.startError;
        rig.prompt.answers = {answer};
        ASSERT_TRUE(rig.check());
        EXPECT_EQ(*rig.end, ChainEnd::ProgrammableModeClosed);
        EXPECT_EQ(rig.prompt.asked.size(), 1);
        EXPECT_EQ(rig.engine.FPendingQuery, 0);
        EXPECT_FALSE(rig.ident.Timer_AutodetectStop->isActive());
        EXPECT_TRUE(rig.view.checkDeviceShown);
        EXPECT_TRUE(waitFor([&] { return !rig.ports.PortIsOpen; }));
    }
}

TEST(Identification, SilentDeviceTimesOut)
{
    devsim::Options o = modelOptions(devsim::Model::LabStandard2x30);
    o.faults.silent = true;
    Rig rig(o);
    ASSERT_TRUE(rig.started) << rig.startError;
    // Shortens the wait for an answer; it must stay well below the 20 s that check() allows for
    // the chain to end.
    rig.ident.Timer_AutodetectStop->setInterval(1500);
    ASSERT_TRUE(rig.check());
    EXPECT_EQ(*rig.end, ChainEnd::NoResponse);
    EXPECT_EQ(rig.view.status1.text, QStringLiteral("DEVICE DOES NOT RESPOND"));
    EXPECT_EQ(rig.view.status1.image, serial::kImageError);
    EXPECT_EQ(rig.engine.FPendingQuery, 1); // a late answer is still handled
    EXPECT_TRUE(rig.view.checkDeviceShown);
    EXPECT_TRUE(waitFor([&] { return !rig.ports.PortIsOpen; }));

    // The device wakes up: the next check works.
    rig.sim.setFaults({});
    // The full chain of five queries now has to fit in, so the time is made longer again.
    rig.ident.Timer_AutodetectStop->setInterval(10000);
    ASSERT_TRUE(rig.check());
    EXPECT_EQ(*rig.end, ChainEnd::Identified);
}

// With a job running, a time-out is the job's business: FinishJob is called exactly once, and the
// timer that closes the port after an ordinary check is not started.
TEST(Identification, TimeOutDuringAJobFinishesIt)
{
    devsim::Options o = modelOptions(devsim::Model::LabStandard2x30);
    o.faults.silent = true;
    Rig rig(o);
    ASSERT_TRUE(rig.started) << rig.startError;
    int finished = 0;
    rig.ident.jobRunning = [] { return true; };
    rig.ident.FinishJob = [&] { ++finished; };
    rig.ident.Timer_AutodetectStop->setInterval(500);
    // The port, the watchdog and the chain are started one by one here, without the F5 path that
    // check() uses. The watchdog starts before the first query, so it covers the silence that
    // follows.
    ASSERT_TRUE(rig.ports.OpenPort());
    rig.ident.startDetectionWatchdog();
    rig.ident.StartIdentification();
    ASSERT_TRUE(waitFor([&] { return rig.end.has_value(); }));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(rig.ports.Timer_AutoClosePort->isActive());
}

// Feeds the receive event by hand, with query 1 awaited. "GS 7320" would select model 3, but the
// last complete line wins and selects 2, in lower case too. The chain moves on to query 2, and the
// unfinished "rest" stays in the buffer for the next chunk.
TEST(Identification, OnlyTheLastOfTwoLinesInOneChunkIsTheAnswer)
{
    Rig rig(modelOptions(devsim::Model::LabStandard2x30));
    rig.engine.FPendingQuery = 1;
    rig.engine.VaCommRxBuf("GS 7320\r\nls 7320\r\nrest");
    EXPECT_EQ(rig.view.devTypeText, QStringLiteral("ls 7320"));
    EXPECT_EQ(rig.view.deviceSel, 2);
    EXPECT_EQ(rig.engine.FPendingQuery, 2);
    EXPECT_EQ(rig.engine.FRxBuffer, QByteArray("rest"));
}

// A user interface package needs digital firmware 2.61 or later, either on the device or in the
// same job. So 2.60 is refused, 2.61 passes, and "abc" is refused because it counts as 0.0.
TEST(CheckGuiPrerequisite, VersionRule)
{
    struct Case {
        const char *version;
        QStringList checked;
        bool ok;
        const char *message; // start of the error box, or null
        // Tells a pass by version from a pass without asking. The 2.10 rows would be refused if
        // the device's version were used, so they pass only because the check is skipped.
        bool asked;
    };
    const Case cases[] = {
        {"2.60", {"ls_gui_5.09.zip"}, false, "Digital Firmware does not support", true},
        {"2.61", {"ls_gui_5.09.zip"}, true, nullptr, true},
        {"3.0", {"ls_fwz_1.zip"}, true, nullptr, true},
        {"abc", {"ls_gui_5.09.zip"}, false, "Digital Firmware does not support", true},
        // With the digital firmware in the job the device is not asked.
        {"2.10", {"ls_fwd_3.hex", "ls_gui_5.zip"}, true, nullptr, false},
        {"2.10", {"ls_gui_5.zip", "ls_fw1_3.hex"}, true, nullptr, false},
        // No user interface: nothing to check. Names compare case-sensitively.
        {"2.10", {"ls_dt_1.zip"}, true, nullptr, false},
        {"2.10", {"LS_GUI_5.zip"}, true, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        Rig rig(modelOptions(devsim::Model::LabStandard2x30, {"", c.version, "", "", ""}));
        ASSERT_TRUE(rig.started) << rig.startError;
        // The check sends its query over a port that is already open; on a closed one the command
        // fails.
        ASSERT_TRUE(rig.ports.OpenPort());
        EXPECT_EQ(rig.ident.CheckGuiPrerequisite(c.checked), c.ok);
        if (c.message) {
            ASSERT_EQ(rig.prompt.asked.size(), 1);
            EXPECT_EQ(rig.prompt.asked[0].kind, platform::PromptKind::Error);
            EXPECT_TRUE(rig.prompt.asked[0].text.startsWith(QLatin1String(c.message)));
        } else {
            EXPECT_TRUE(rig.prompt.asked.isEmpty());
        }
        // Read from the device's log, so it shows whether the version query really arrived.
        EXPECT_EQ(rig.queries().contains(VERS), c.asked);
    }
}

TEST(CheckGuiPrerequisite, StaleBytesAndEchoesAreNoAnswer)
{
    // A device at 3.60 is never judged by what came before its answer.
    struct Case {
        const char *name;
        bool echo;
        // These bytes precede the real answer; taken for the answer, they would read as version
        // 0.0.
        std::string before;   // with every answer
        bool leftOver;        // an earlier answer still unread on the line
    };
    const Case cases[] = {
        {"a NUL", false, std::string(1, '\0'), false},
        {"a NAK", false, "\x15", false},
        {"an empty line", false, "\r\n", false},
        {"another line", false, "OK\r\n", false},
        {"an echoing device", true, "", false},
        {"an answer left over", false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 3.60 is above the limit of 2.61, so the right result is a pass with no box. Any wrong
        // line taken as the version, such as the echoed query or a serial number, has no leading
        // number and would be refused.
        devsim::Options o = modelOptions(devsim::Model::LabStandard2x30, {"", "3.60", "", "", ""});
        o.faults.echo = c.echo;
        o.faults.beforeAnswer = c.before;
        Rig rig(o);
        ASSERT_TRUE(rig.started) << rig.startError;
        ASSERT_TRUE(rig.ports.OpenPort());
        if (c.leftOver) {
            // Asked, and its answer left in the port (no events run).
            rig.engine.SendCommand("SYST:SERN?");
            // A plain sleep runs no event loop, so the receive event cannot take the serial number
            // out of the port. A wait that processed events would empty the line and spoil the
            // case.
            QThread::msleep(300);
        }
        EXPECT_TRUE(rig.ident.CheckGuiPrerequisite({"ls_gui_5.09.zip"}));
        EXPECT_TRUE(rig.prompt.asked.isEmpty()) << rig.prompt.asked.value(0).text.toStdString();
    }
}

// A device that does not answer is treated as lacking the firmware: the check fails and a box
// tells the user what to do.
TEST(CheckGuiPrerequisite, SilentDevice)
{
    devsim::Options o = modelOptions(devsim::Model::LabStandard2x30);
    o.faults.silent = true;
    Rig rig(o);
    ASSERT_TRUE(rig.started) << rig.startError;
    ASSERT_TRUE(rig.ports.OpenPort());
    EXPECT_FALSE(rig.ident.CheckGuiPrerequisite({"ls_gui_5.zip"}));
    ASSERT_EQ(rig.prompt.asked.size(), 1);
    EXPECT_TRUE(rig.prompt.asked[0].text.startsWith(
        QLatin1String("Digital Firmware not available, please do one of the following:")));

    // Automatic mode: no box, the automatic-mode watchdog ends the run.
    bool watchdog = false;
    // Both hooks are set only now, after the first call has shown the box for a user who is
    // present.
    rig.ident.isAutomaticMode = [] { return true; };
    rig.ident.enableAutoCloseApplication = [&] { watchdog = true; };
    EXPECT_FALSE(rig.ident.CheckGuiPrerequisite({"ls_gui_5.zip"}));
    EXPECT_TRUE(watchdog);
    // Still the one box from the first call, so the automatic run added none.
    EXPECT_EQ(rig.prompt.asked.size(), 1);
}

// A device that disappears must be noticed by the line polls alone, as no query is under way at
// that point.
TEST(Identification, VanishingDeviceRebuildsThePortList)
{
    Rig rig(modelOptions(devsim::Model::Vorsil5280));
    ASSERT_TRUE(rig.started) << rig.startError;
    rig.session.SERIAL.FMaxPortNumber = 9;
    ASSERT_TRUE(rig.ports.OpenPort()); // open before the check: it stays open
    ASSERT_TRUE(rig.check());
    EXPECT_TRUE(rig.ports.PortIsOpen);
    int rebuilt = 0;
    QObject::connect(&rig.ports, &serial::PortController::portListRebuilt, [&] { ++rebuilt; });
    // At 100 ms, the 400 ms wait below spans several polls of each line, enough for a false alarm
    // to show.
    rig.ports.Timer_CTS->setInterval(100);
    rig.ports.Timer_DSR->setInterval(100);
    rig.ports.startLinePolls();
    QTest::qWait(400);
    EXPECT_EQ(rebuilt, 0); // a pty without modem lines is not a lost port

    rig.sim.vanish();
    // The device is gone for good, and the list is expected to be rebuilt once, not again for each
    // of the two timers.
    ASSERT_TRUE(waitFor([&] { return rebuilt == 1; }));
    EXPECT_FALSE(rig.view.portItems.contains(QStringLiteral("COM7")));
    EXPECT_EQ(rig.view.portItems.value(0), QStringLiteral("NONE"));
    // The labels were filled by the check above, so empty texts show that the lost device's data
    // was cleared.
    EXPECT_TRUE(rig.view.devTypeText.isEmpty());
    EXPECT_TRUE(rig.view.serNumText.isEmpty());
}

// Fixes what the command prints and returns. Code 0 comes with the device's data, even when its
// model is unknown; 1 comes with a message on the error stream; 2 means the boot loader answered,
// which is reported on the normal output.
TEST(IdentifyCommand, PrintsTheDeviceOrTheProblem)
{
    struct Case {
        const char *name;
        devsim::Options options;
        int port;
        int exitCode;
        QString out;
        QString errStart;
    };
    devsim::Options silent = modelOptions(devsim::Model::LabStandard2x30);
    silent.faults.silent = true;
    devsim::Options boot = modelOptions(devsim::Model::LabStandard2x30);
    boot.startInBootLoader = true;
    devsim::Options vanishing = modelOptions(devsim::Model::LabStandard2x30);
    // "*IDN?" with CR and LF is seven bytes, so the eighth is the first of the version query.
    vanishing.faults.vanishAfterBytes = 8; // during the version query
    const Case cases[] = {
        {"Lab Standard", modelOptions(devsim::Model::LabStandard2x20), kPort, 0,
         "IDN: LS 7320\nFW: 3.60/2.48/5.09.04 SLK\nSN: LS00012346\nModel: Lab Standard 2x20\n", ""},
        {"silent", silent, kPort, 1, "", "DEVICE DOES NOT RESPOND"},
        {"programmable mode", boot, kPort, 2, "DEVICE IS IN PROGRAMMABLE MODE.\n", ""},
        {"no such port", modelOptions(devsim::Model::LabStandard2x20), 99, 1, "", "COM99 does not exist"},
        // The port's stored model is no identification.
        {"unknown device", modelOptions(devsim::Model::LabStandard2x30, {"XYZ 1", "", "", "", ""}), kPort, 0,
         "IDN: XYZ 1\nFW: 3.60\nSN: LS00012345\nModel: unknown\n", ""},
        {"dox", modelOptions(devsim::Model::LabStandard2x30, {}, true), kPort, 0,
         "IDN: VOX LR 7330\nFW: 3.60/2.48/5.09.04 SLK\nSN: LS00012345\nModel: unknown\n", ""},
        {"port vanishes", vanishing, kPort, 1, "", "COM7: the device has gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.options);
        ASSERT_TRUE(rig.started) << rig.startError;
        // The command gets a session of its own. Of the rig it uses the simulated device and its
        // port link, not the rig's controller or engine.
        serial::SerialState session;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        EXPECT_EQ(RunIdentify(session, c.port, outStream, errStream, 1500), c.exitCode);
        EXPECT_EQ(out, c.out);
        // A prefix test would accept any text for an empty start, so these rows demand outright
        // that nothing was written.
        if (c.errStart.isEmpty())
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        else
            EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
    }
}

// A programmer run that was cut off leaves the boot loader synchronised,
// echoing every line and answering it with a result code: that is the
// boot loader, never a device called "1".
TEST(IdentifyCommand, AfterAnInterruptedProgrammerRunItIsTheBootLoader)
{
    devsim::Options boot = modelOptions(devsim::Model::LabStandard2x30);
    boot.startInBootLoader = true;
    // The loader is left in two states: idle after synchronising, or in the middle of a data
    // transfer, where it takes incoming lines as data.
    for (const bool cutInAWrite : {false, true}) {
        SCOPED_TRACE(cutInAWrite ? "cut in a write" : "synchronised");
        Rig rig(boot);
        ASSERT_TRUE(rig.started) << rig.startError;
        {
            // The inner block closes this client before the command opens the same line; otherwise
            // both would be reading the device's answers.
            devsim_test::PtyClient client(rig.sim.slavePath());
            ASSERT_TRUE(client.ok());
            devsim_test::IspHost host(client);
            host.sync();
            if (cutInAWrite) {
                const std::vector<uint8_t> data = devsim_test::testImage(180);
                // Announces 180 bytes, but the loop sends only two lines of 45, so the loader is
                // left waiting for the other 90.
                client.send("W 1073742336 180\r\n");
                for (size_t at = 0; at < 90; at += 45)
                    client.send(devsim_test::uuLine(&data[at], 45));
            }
        }
        serial::SerialState session;
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        // On a failure the output is shown, which would reveal an echo or a result code taken for
        // a device name.
        EXPECT_EQ(RunIdentify(session, kPort, outStream, errStream, 1500), 2) << out.toStdString();
        EXPECT_EQ(out, QStringLiteral("DEVICE IS IN PROGRAMMABLE MODE.\n"));
    }
}
