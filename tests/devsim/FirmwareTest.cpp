// Firmware mode: answers per model, boot commands, clock, format, faults.
#include "IspHost.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <filesystem>
#include <fstream>

using namespace devsim;
using namespace devsim_test;

namespace {

// Drives an in-process simulator over its pseudo-terminal and compares the answers with exact
// texts. A typical test fills the options from quick(), starts the simulator, waits for firmware
// mode and only then opens a client on the slave path. Power and key calls on the simulator stand
// for the operator's hand, while bytes sent through the client stand for the host. Once a boot
// loader is reached, an IspHost takes over the same client, so nothing unread may be left on the
// line before its exact comparisons. The options are copied into each test's own simulator setup,
// and the short boot delay keeps the restarts quick.
Options quick(Model m = Model::LabStandard2x30)
{
    Options o;
    o.model = m;
    o.bootDelayMs = 50;
    return o;
}

// Expected texts carry no line end; the test adds CR LF. "Error" in a field means that this model
// refuses the query, as the Vorsil row does for SYST:VFW2?.
struct ModelAnswers {
    Model model;
    bool dox;
    const char *idn, *vers, *vfw2, *vgui, *sern;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModelAnswers; without it a failing parameter is printed as raw bytes.
void PrintTo(const ModelAnswers &m, std::ostream *os) { *os << m.idn; }

class FirmwareAnswers : public ::testing::TestWithParam<ModelAnswers> {};

} // namespace

TEST_P(FirmwareAnswers, IdentificationQueries)
{
    const auto p = GetParam();
    Options o = quick(p.model);
    // Set apart from the model: the two LabStandard2x30 rows differ in this flag, and only their
    // *IDN? answers differ with it.
    o.dox = p.dox;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), std::string(p.idn) + "\r\n");
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), std::string(p.vers) + "\r\n");
    EXPECT_EQ(c.ask("SYST:VFW2?\r\n", 1), std::string(p.vfw2) + "\r\n");
    EXPECT_EQ(c.ask("SYST:VGUI?\r\n", 1), std::string(p.vgui) + "\r\n");
    EXPECT_EQ(c.ask("SYST:SERN?\r\n", 1), std::string(p.sern) + "\r\n");
    EXPECT_EQ(c.ask("syst:vers?\r\n", 1), std::string(p.vers) + "\r\n"); // case-insensitive
    // An unknown command gets the same text as a query the model does not support.
    EXPECT_EQ(c.ask("NOPE\r\n", 1), "Error\r\n");
}

// The name generator must give unique names of letters, digits and underscores. The model number
// alone would name both LabStandard2x30 rows alike, hence the "dox" suffix.
INSTANTIATE_TEST_SUITE_P(
    Models, FirmwareAnswers,
    ::testing::Values(
        ModelAnswers{Model::FieldServiceUnit, false, "FSU 7100", "2.90", "2.48", "5.09.04 SLK", "FSU0004711"},
        ModelAnswers{Model::LabStandard2x30, false, "LS 7330", "3.60", "2.48", "5.09.04 SLK", "LS00012345"},
        ModelAnswers{Model::LabStandard2x20, false, "LS 7320", "3.60", "2.48", "5.09.04 SLK", "LS00012346"},
        ModelAnswers{Model::GaugeStandard2x20, false, "GS 7320", "3.60", "2.48", "Error", "GS00000815"},
        ModelAnswers{Model::Vorsil5280, false, "Vorsil 5280", "1.45", "Error", "1.12.03 VRS", "VS00005280"},
        ModelAnswers{Model::LabStandard2x30, true, "DOX LS 7330", "3.60", "2.48", "5.09.04 SLK", "LS00012345"}),
    [](const auto &info) { return "model" + std::to_string(int(info.param.model)) + (info.param.dox ? "dox" : ""); });

TEST(Firmware, ConfiguredTextsAndSilentCommands)
{
    Options o = quick();
    // Replaces the model's own answer, which would be "3.60" here.
    o.texts.version = "2.59";
    o.texts.serial = "X1";
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "2.59\r\n");
    EXPECT_EQ(c.ask("SYST:SERN?\r\n", 1), "X1\r\n");
    c.send("KX:SET:LNG ENG\r\nSYST:FILE\r\nSYST:TIM \"2024-03-05 09:07:03\"\r\nSYST:FILE\r\n");
    // No answers to those: the next query's answer comes first.
    EXPECT_EQ(c.ask("SYST:SERN?\r\n", 1), "X1\r\n");
    EXPECT_EQ(sim.language(), "ENG");
    EXPECT_EQ(sim.clock(), "2024-03-05 09:07:03");
    // Month 13 is refused aloud, while the valid time above was taken silently; the clock must
    // still hold the earlier value afterwards.
    EXPECT_EQ(c.ask("SYST:TIM \"2024-13-05 09:07:03\"\r\n", 1), "Error\r\n");
    EXPECT_EQ(sim.clock(), "2024-03-05 09:07:03");
}

// The clock command takes exactly the quoted "YYYY-MM-DD HH:MM:SS" with
// leading zeros and a real date; anything else is refused and not stored.
TEST(Firmware, ClockTextIsParsedStrictly)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    struct Case {
        const char *command;
        const char *stored; // nullptr: refused with "Error"
    };
    // 2024 is a leap year, so 29 February is stored; in 2023 it is refused, like 31 April and hour
    // 24. The others fail on form: missing leading zeros, missing quotes, a "T" for the space, no
    // argument at all.
    for (const Case &k : {Case{"SYST:TIM \"2024-02-29 23:59:59\"", "2024-02-29 23:59:59"},
                          Case{"SYST:TIM \"2024-03-05 09:07:03\"", "2024-03-05 09:07:03"},
                          Case{"SYST:TIM \"2024-3-5 9:7:3\"", nullptr},
                          Case{"SYST:TIM 2024-03-05 09:07:03", nullptr},
                          Case{"SYST:TIM \"2023-02-29 10:00:00\"", nullptr},
                          Case{"SYST:TIM \"2024-04-31 10:00:00\"", nullptr},
                          Case{"SYST:TIM \"2024-03-05 24:00:00\"", nullptr},
                          Case{"SYST:TIM \"2024-03-05T09:07:03\"", nullptr},
                          Case{"SYST:TIM", nullptr}}) {
        // Needed for the refused cases: from the third one on this is "2024-03-05 09:07:03", left
        // by the second case, and it has to survive each refusal.
        const std::string before = sim.clock();
        // A query behind it: its answer comes alone when the clock is taken silently.
        c.send(std::string(k.command) + "\r\nSYST:SERN?\r\n");
        // The serial number serves as an end mark: whatever the clock command answered stands in
        // front of it, so silence and "Error" can be told apart without waiting for a timeout.
        const std::string got = c.readUntil("LS00012345\r\n");
        EXPECT_EQ(got, k.stored ? "LS00012345\r\n" : "Error\r\nLS00012345\r\n") << k.command;
        EXPECT_EQ(sim.clock(), k.stored ? std::string(k.stored) : before) << k.command;
    }
}

// Control bytes are no part of a command: a sender's cancel and backspaces,
// or the zero byte after a boot command, do not spoil the next line.
TEST(Firmware, ControlBytesInALineAreIgnored)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    // The length is given because a plain C string would end at the zero byte: 5 control bytes, 5
    // for "*IDN?" and 2 for CR LF make 12.
    EXPECT_EQ(c.ask(std::string("\x18\x18\x08\x08\0*IDN?\r\n", 12), 1), "LS 7330\r\n");
}

TEST(Firmware, FormatThenReset)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the format command is sent.
    std::ofstream(std::filesystem::path(sim.storageFolder()) / "old.txt") << "x";
    PtyClient c(sim.slavePath());
    EXPECT_EQ(c.ask("SYST:FILE:FORM\r\n", 1), "Ok\r\n");
    EXPECT_EQ(sim.formatCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sim.storageFolder()) / "old.txt"));
    c.send("*RST\r\n");
    EXPECT_EQ(c.drain(30), ""); // restarting: silent
    std::string idn;
    // A query sent during the restart may bring no answer, so it is repeated, up to 50 times,
    // until one comes.
    for (int i = 0; i < 50 && idn.empty(); ++i)
        idn = c.ask("*IDN?\r\n", 1, 100);
    EXPECT_EQ(idn, "LS 7330\r\n");
}

// "KX:BOOT:PDMB" answers "Ok" and the digital boot loader follows; with the
// manual-restart fault the command is ignored until the keys are pressed.
TEST(Firmware, BootCommandAndManualRestartFault)
{
    {
        Simulator sim(quick());
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
        PtyClient c(sim.slavePath());
        EXPECT_EQ(c.ask("KX:BOOT:PDMB\r\n", 1), "Ok\r\n");
        // "Ok" comes from the firmware before the loader runs, so the host must wait for the mode
        // before it synchronizes.
        ASSERT_TRUE(sim.waitForMode(Mode::DigitalLoader, 5000));
        IspHost h(c);
        h.sync();
        // command() checks the echo and returns the result code; the part number that follows is
        // not compared here.
        EXPECT_EQ(h.command("J"), 0);
    }
    {
        Options o = quick();
        o.faults.ignoreBootCommand = true;
        Simulator sim(o);
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
        PtyClient c(sim.slavePath());
        c.send("KX:BOOT:PDMB\r\n");
        EXPECT_EQ(c.drain(300), "");
        EXPECT_EQ(sim.mode(), Mode::Firmware);
        sim.pressBootKeys();
        // Checked without a wait: the mode has changed by the time pressBootKeys() returns.
        EXPECT_EQ(sim.mode(), Mode::DigitalLoader);
        IspHost h(c);
        h.sync();
    }
}

// The manual paths of the digital board's flow: a device that ignores the
// boot command and one that is switched off are brought into the boot
// loader with the keys (found by probing "?" CR LF), programmed, and then
// restarted with the keys instead of a go: the new firmware answers its
// new version.
TEST(Firmware, ManualRestartPathsToAndFromTheBootLoader)
{
    Options o = quick();
    o.faults.ignoreBootCommand = true;
    // Reported only after the device has been programmed; until then the model's "3.60" is
    // answered.
    o.newVersion = "3.71";
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "3.60\r\n");
    c.send("KX:BOOT:PDMB\r\n");
    EXPECT_EQ(c.drain(300), "");
    sim.powerOff();
    c.send("?\r\n");
    EXPECT_EQ(c.drain(300), "");
    sim.pressBootKeys();
    const std::string probe = c.ask("?\r\n", 1);
    // "Synchronized" and CR LF are 14 characters. Only these are compared, since the CR LF sent
    // behind the "?" may bring more.
    EXPECT_EQ(probe.substr(0, 14), "Synchronized\r\n") << probe;
    // Clears such a remainder away; sync() starts over with "?" and compares byte for byte, so
    // leftover bytes would fail it.
    c.drain(200);

    IspHost h(c);
    h.sync();
    // 6000 bytes reach past the chip's first 4096-byte sector, so program() writes sector 1 first
    // and sector 0 last. The vector checksum must be valid, or the restart would stay in the boot
    // loader.
    const auto image = testImage(6000, true, 3);
    h.program(image, lpcChipInfo(LpcChip::Lpc2468).sectorSizes);
    sim.pressRestartKeys();
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "3.71\r\n");
    // A power cycle shows that the new version is kept and is not just a state of the running
    // firmware.
    sim.powerOff();
    sim.powerOn();
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "3.71\r\n");
}

// The analog boot command (15 bytes with the zero) connects the LPC2138
// loader; programming it and a go bring the digital firmware back with the
// new analog version.
TEST(Firmware, AnalogBootCommandReachesLpc2138)
{
    Options o = quick();
    o.newVfw2 = "2.77";
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    c.send(std::string("kx:boot:wkst\r\n\0", 15));
    ASSERT_TRUE(sim.waitForMode(Mode::AnalogLoader, 5000));
    IspHost h(c);
    h.sync();
    // exchange() instead of command(), so that the part number line is checked too and is read off
    // the line before programming begins.
    h.exchange("J\r\n", "J\r\n0\r\n196389\r\n"); // 0x0002FF25
    const auto image = testImage(5000, true, 9);
    h.program(image, lpcChipInfo(LpcChip::Lpc2138).sectorSizes);
    // Go to address 0 in ARM mode; it needs the unlock that program() sent at its start.
    EXPECT_EQ(h.command("G 0 A"), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("SYST:VFW2?\r\n", 1), "2.77\r\n");
    const auto flash = sim.flash(Board::Analog);
    // Compares the image's 5000 bytes only; the 0xFF filling that program() adds to reach a
    // permitted copy size lies behind them.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// With the line following the port's setting, the analog boot loader
// behind the digital board's 38400-baud bridge hears the host only at 38400.
TEST(Firmware, AnalogLoaderHearsOnly38400WhenTheLineFollowsThePort)
{
    Options o = quick();
    o.lineRate = -1;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    // Reads the current settings first so that only the two speeds change; TCSANOW applies them at
    // once.
    auto setBaud = [&](speed_t s) {
        termios t{};
        ASSERT_EQ(tcgetattr(c.fd(), &t), 0);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
        ASSERT_EQ(tcsetattr(c.fd(), TCSANOW, &t), 0);
    };
    // The firmware takes the boot command at this rate; only the loader behind it is deaf to it.
    setBaud(B115200);
    c.send(std::string("kx:boot:wkst\r\n\0", 15));
    ASSERT_TRUE(sim.waitForMode(Mode::AnalogLoader, 5000));
    c.send("?");
    EXPECT_EQ(c.drain(300), "");
    setBaud(B38400);
    // The "?" sent at the wrong rate must leave no trace: this one gets the first and only answer.
    EXPECT_EQ(c.ask("?", 1), "Synchronized\r\n");
}

TEST(Firmware, PowerAndKeys)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    sim.powerOff();
    c.send("*IDN?\r\n");
    EXPECT_EQ(c.drain(300), "");
    sim.powerOn();
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
    sim.pressBootKeys();
    EXPECT_EQ(c.ask("?", 1), "Synchronized\r\n");
    sim.pressRestartKeys();
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
}

TEST(Firmware, BlankFlashPowersUpInBootLoader)
{
    Options o = quick();
    o.blankFlash = true;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    // No wait here: without firmware to start, the loader is the mode right after start(). The
    // restart keys lead back to it for the same reason.
    EXPECT_EQ(sim.mode(), Mode::DigitalLoader);
    sim.pressRestartKeys();
    EXPECT_EQ(sim.mode(), Mode::DigitalLoader);
}

TEST(Faults, SilentAndGarbled)
{
    Options o = quick();
    o.faults.silent = true;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    // The mode is asked of the simulator itself, so this wait works although the device answers
    // nothing.
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    c.send("*IDN?\r\n");
    EXPECT_EQ(c.drain(300), "");

    Faults f;
    ASSERT_TRUE(parseFault("garble", f));
    // Replaces the whole set of faults: f was never silent, so the device answers again, now
    // garbled.
    sim.setFaults(f);
    const std::string got = c.ask("*IDN?\r\n", 1);
    ASSERT_EQ(got.size(), std::string("LS 7330\r\n").size());
    // Garbling changes the text but keeps its length and the CR LF, so a host reading by lines
    // still gets a complete, wrong answer.
    EXPECT_NE(got, "LS 7330\r\n");
    EXPECT_EQ(got.substr(got.size() - 2), "\r\n");
}

TEST(Faults, PortVanishesAndComesBack)
{
    // The process id keeps test runs at the same time out of each other's folder.
    const auto home = std::filesystem::temp_directory_path() / ("devsim-home-" + std::to_string(getpid()));
    Options o = quick();
    // One *IDN? is enough to pass this limit: the query has 7 bytes and its answer would have 9.
    o.faults.vanishAfterBytes = 3;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    const std::string link = sim.linkAsCom(9, home.string());
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.slavePath());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    {
        PtyClient c(link);
        ASSERT_TRUE(c.ok());
        c.send("*IDN?\r\n");
        EXPECT_TRUE(c.hungUp());
    }
    EXPECT_EQ(sim.mode(), Mode::Vanished);
    // symlink_status does not follow the link, so a link left dangling would still count as
    // existing and fail the check.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    // Must come before reconnect(), or the port could vanish again after 3 bytes.
    sim.setFaults({});
    ASSERT_TRUE(sim.reconnect());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    // Opened by the link, not by a slave path read earlier: the link name is what stays the same
    // for a host across the reconnect.
    PtyClient c(link);
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
    sim.stop();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    std::filesystem::remove_all(home);
}

TEST(Faults, ParseFaultTexts)
{
    // One object takes all the texts in turn, so the settings add up until "clear".
    Faults f;
    EXPECT_TRUE(parseFault("refuse-checksum=3", f));
    EXPECT_EQ(f.refuseChecksums, 3);
    EXPECT_TRUE(parseFault("resend-block=5", f));
    EXPECT_EQ(f.resendBlock, 5);
    EXPECT_TRUE(parseFault("corrupt-echo=7", f));
    EXPECT_EQ(f.corruptEcho, 7);
    EXPECT_FALSE(parseFault("corrupt-echo=x", f));
    EXPECT_TRUE(parseFault("ymodem-drop=2", f));
    EXPECT_EQ(f.ymodemDropBlock, 2);
    // Without a second number the fault strikes once; "4,3" below means block 4, three times. A
    // count of 0 is refused.
    EXPECT_EQ(f.ymodemDropTimes, 1);
    EXPECT_TRUE(parseFault("ymodem-corrupt=4,3", f));
    EXPECT_EQ(f.ymodemCorruptBlock, 4);
    EXPECT_EQ(f.ymodemCorruptTimes, 3);
    EXPECT_FALSE(parseFault("ymodem-drop=1,0", f));
    EXPECT_TRUE(parseFault("unzip-error=bad", f));
    EXPECT_EQ(f.unzipErrorLine, "bad");
    EXPECT_TRUE(parseFault("unzip-silent", f));
    EXPECT_TRUE(f.unzipSilent);
    EXPECT_TRUE(parseFault("vanish-after=10", f));
    EXPECT_EQ(f.vanishAfterBytes, 10);
    EXPECT_TRUE(parseFault("vanish-after=off", f));
    // "off" is stored as -1, the value for no limit.
    EXPECT_EQ(f.vanishAfterBytes, -1);
    std::string err;
    EXPECT_FALSE(parseFault("vanish-after", f, &err));
    EXPECT_FALSE(parseFault("nonsense", f, &err));
    EXPECT_TRUE(parseFault("clear", f));
    // Was 3 since the first text, so this shows that "clear" resets earlier settings.
    EXPECT_EQ(f.refuseChecksums, 0);
}
