/*
 * Runs a simulated instrument behind a pseudo-terminal: one worker thread reads the host's bytes,
 * gives each a due time on a paced line, and hands it to whatever part the current mode selects
 * (firmware commands, an ISP loader, the ADuC loader or the file receiver). Answers are queued
 * with due times of their own and written when those come. The public methods and the thread share
 * one state under one mutex, and a pipe wakes the thread after a control action. start() opens the
 * terminal and powers the device on; stop() joins the thread before closing the descriptors. Text
 * faults are parsed at the end.
 */
#include "Simulator.h"

#include "AducLoader.h"
#include "Unpack.h"
#include "YModemReceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace devsim {
namespace fs = std::filesystem;

// There is no default label, so a compiler that warns about unhandled enum values points at a new
// mode without a name here. The "?" after the switch covers a value outside the listed ones.
const char *modeName(Mode m)
{
    switch (m) {
    case Mode::Off: return "off";
    case Mode::Booting: return "booting";
    case Mode::Firmware: return "firmware";
    case Mode::Receiving: return "receiving";
    case Mode::Unpacking: return "unpacking";
    case Mode::DigitalLoader: return "digital-loader";
    case Mode::AnalogLoader: return "analog-loader";
    case Mode::AducLoader: return "aduc-loader";
    case Mode::Halted: return "halted";
    case Mode::Vanished: return "vanished";
    }
    return "?";
}

// Each case replaces the whole struct, so the two values set before the switch stay only for a
// model that has no case. The dox override comes after the switch, because a case would otherwise
// overwrite its identification text; the other fields keep the model's values.
DeviceTexts defaultTexts(Model m, bool dox)
{
    DeviceTexts t;
    t.vfw2 = "2.48";
    t.vgui = "5.09.04 SLK";
    switch (m) {
    case Model::FieldServiceUnit:
        t = {"FSU 7100", "2.90", "2.48", "5.09.04 SLK", "FSU0004711"};
        break;
    case Model::LabStandard2x30:
        t = {"LS 7330", "3.60", "2.48", "5.09.04 SLK", "LS00012345"};
        break;
    case Model::LabStandard2x20:
        t = {"LS 7320", "3.60", "2.48", "5.09.04 SLK", "LS00012346"};
        break;
    case Model::GaugeStandard2x20:
        t = {"GS 7320", "3.60", "2.48", "Error", "GS00000815"};
        break;
    case Model::Vorsil5280:
        t = {"Vorsil 5280", "1.45", "Error", "1.12.03 VRS", "VS00005280"};
        break;
    }
    if (dox)
        t.idn = "DOX LS 7330";
    return t;
}

// Finds the first "$VER:" in the image, skips spaces and takes printable characters up to a space,
// a control byte, a byte from 0x7f on, or 32 characters. "$VER: 3.61 beta" gives "3.61". An image
// without the tag, or with nothing usable after it, gives an empty string, which newVersionOf()
// turns into its fallback.
std::string versionStamp(const std::vector<uint8_t> &image)
{
    static const std::string tag = "$VER:";
    auto at = std::search(image.begin(), image.end(), tag.begin(), tag.end());
    if (at == image.end())
        return {};
    at += std::ptrdiff_t(tag.size());
    while (at != image.end() && *at == ' ')
        ++at;
    std::string version;
    while (at != image.end() && *at > ' ' && *at < 0x7f && version.size() < 32)
        version += char(*at++);
    return version;
}

namespace {

// Nanoseconds: a byte's time at 115200 baud is 86.8 µs, and whole
// microseconds would run a long transfer 1 % fast.
int64_t nowNs()
{
    // The steady clock does not jump when the host's date is changed, so due times that are
    // already queued stay in order.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A minimal ARM image whose vector table checksum is valid.
std::vector<uint8_t> defaultFirmware()
{
    std::vector<uint8_t> img(4096, 0);
    uint32_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = 0xE59FF018u; // ldr pc, [pc, #0x18]
    // Word 5 counts as 0 in the sum and then takes the negated total, so all eight words add up to
    // 0 modulo 2^32. Seven times 0xE59FF018 leaves 0xB8A06F58 for this word. A change to any
    // vector without a new sum would make vectorsValid() refuse the image.
    words[5] = 0;
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum += w;
    words[5] = 0u - sum;
    // The words are stored lowest byte first, the little-endian order in which the chip reads its
    // vectors.
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            img[size_t(i * 4 + k)] = uint8_t(words[i] >> (8 * k));
    for (size_t i = 32; i < img.size(); ++i)
        img[i] = uint8_t(i * 7 + 3);
    return img;
}

std::string upper(std::string s)
{
    // The cast is needed because toupper() is undefined for negative values, which a plain char
    // above 0x7f can have.
    for (auto &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// rfind() with start position 0 can match only at the very beginning, so a mismatch does not
// search the rest of the string.
bool startsWith(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// Turns a termios speed constant into a number. 0 stands for a speed not in the list; byteNs()
// then does not pace the line, and analogBaudWrong() does not call the rate wrong.
int baudOf(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

// Exactly "YYYY-MM-DD HH:MM:SS": four-digit year, the other fields two
// digits with a leading zero, a real calendar date and time of day.
bool validClock(const std::string &t)
{
    // 'd' stands for a digit and other characters for themselves. The length test compares with
    // 19, the size without the terminating zero, so the loop and the fixed positions used by num()
    // stay inside the string.
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    if (t.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (shape[i] == 'd' ? !digit : t[i] != shape[i])
            return false;
    }
    auto num = [&](size_t pos, size_t len) { return std::atoi(t.substr(pos, len).c_str()); };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    // The month has to be checked before it indexes the table below. The upper limit of the day
    // follows on the last line: 2024-02-29 passes as 29 <= 28 + 1, while 2023-02-29 fails as 29 <=
    // 28.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

} // namespace

// The whole state of the device and its line. Apart from run(), the methods take no lock
// themselves: once the thread exists they must be called with m held, and they must not call the
// public Simulator methods, which would lock the same non-recursive mutex again.
struct Simulator::Impl {
    Options opt;
    mutable std::mutex m;
    mutable std::condition_variable changed;
    std::thread thread;
    bool running = false;
    bool stopRequested = false;
    int master = -1, slave = -1;
    // Pipe that interrupts the worker's poll: poke() writes to [1], run() polls and empties [0].
    int wake[2] = {-1, -1};
    std::string slaveName, link;
    // Set when start() made a temporary storage folder; only then does the destructor delete the
    // folder.
    bool ownStorage = false;

    Mode mode = Mode::Off;
    DeviceTexts texts;
    Faults faults;

    // Line.
    // Each byte carries its time on the line: when its stop bit has
    // arrived (from the host) or will have left (to the host).
    struct InByte { int64_t at; uint8_t b; };
    // Queue of received bytes: those before inHead are already handled, and the vector is emptied
    // once all are. The outgoing queue with outHead works alike.
    std::vector<InByte> in;
    size_t inHead = 0;
    // Due time of the last byte taken in. The next one starts from here when it arrives earlier,
    // so a block read in one go is still spread over the line time.
    int64_t lastInNs = 0;
    struct OutByte { int64_t at; uint8_t b; };
    std::vector<OutByte> out;
    size_t outHead = 0;
    int64_t outNextNs = 0; // the line is busy until then
    // The device's clock while it handles a byte or a timed action, which
    // may be a little after the fact; -1: the wall clock.
    int64_t devNs = -1;
    static constexpr size_t kMaxBurst = 256; // bytes taken in at one wake-up at most
    static constexpr size_t kMaxWrite = 4096; // bytes written at once at most
    uint64_t fromHost = 0;
    static constexpr int64_t kPurgeQuietUs = 500'000;
    int64_t purgeUntilUs = 0; // firmware input dropped until then (extended by each byte)

    // Timed device actions; cleared by restarts and power changes.
    struct Timer { int64_t atMs; std::function<void()> fn; };
    std::vector<Timer> timers;

    // Device parts.
    LpcBootLoader digital;
    LpcBootLoader analog;
    YModemReceiver ymodem;
    std::string lineBuf;
    bool fileMode = false;
    std::string rxFolder; // relative folder of the current receive
    bool rxUnpack = false;
    // Full host paths of the files stored in the current receive, kept for unpack(); the list of
    // received files holds paths relative to the storage folder instead.
    std::vector<std::string> rxArchives;
    std::vector<ReceivedFile> files;
    std::string clock, language;
    int formats = 0;
    std::vector<std::string> log;
    // Whether the analog board runs its own code. When it does not, the firmware answers "Error"
    // to SYST:VFW2?.
    bool analogRuns = true;
    int loaderBaud = 0; // set by the ISP "B" command until the next restart

    AducLoader aduc;

    // The callbacks keep a pointer to this object, so it must stay at one address; Simulator holds
    // it through a unique_ptr. They run inside feed() and similar calls, where the mutex is
    // already held.
    explicit Impl(Options o)
        : opt(std::move(o)),
          digital(LpcChip::Lpc2468, [this](std::string_view s) { emit(s); }),
          analog(LpcChip::Lpc2138, [this](std::string_view s) { emit(s); }),
          ymodem([this](std::string_view s) { emit(s); }),
          aduc([this](std::string_view s) { emit(s); })
    {
        texts = defaultTexts(opt.model, opt.dox);
        mergeTexts(opt.texts);
        faults = opt.faults;
        applyFaults();
        const auto fw = defaultFirmware();
        if (!opt.blankFlash)
            std::copy(fw.begin(), fw.end(), digital.flash().begin());
        std::copy(fw.begin(), fw.end(), analog.flash().begin());
        // Neither board counts as newly programmed, so the first start keeps the version texts
        // chosen above instead of deriving them from the flash.
        digital.clearProgrammed();
        analog.clearProgrammed();
        digital.foreignLineAnswer = analog.foreignLineAnswer = opt.programmableAnswer;
        digital.onBaudRate = analog.onBaudRate = [this](uint32_t b) { loaderBaud = int(b); };
        digital.onCommand = [this](const std::string &c) { log.push_back("isp2468: " + c); };
        analog.onCommand = [this](const std::string &c) { log.push_back("isp2138: " + c); };
        ymodem.onFile = [this](YModemReceiver::File &&f) { storeFile(std::move(f)); };
        aduc.onRun = [this] { setMode(Mode::Halted); };
        aduc.onCommand = [this](const std::string &c) { log.push_back("aduc: " + c); };
    }

    // Empty fields mean "leave as it is", so a text can be replaced but not blanked through this
    // path.
    void mergeTexts(const DeviceTexts &t)
    {
        if (!t.idn.empty()) texts.idn = t.idn;
        if (!t.version.empty()) texts.version = t.version;
        if (!t.vfw2.empty()) texts.vfw2 = t.vfw2;
        if (!t.vgui.empty()) texts.vgui = t.vgui;
        if (!t.serial.empty()) texts.serial = t.serial;
    }

    // Copies the fault settings into the parts that act on them. It runs at construction, on
    // setFaults() and at the start of each file transfer, and overwrites whatever values the parts
    // hold by then. Faults read straight from the faults struct, such as silent or garble, need no
    // copy.
    void applyFaults()
    {
        digital.refuseChecksums = analog.refuseChecksums = faults.refuseChecksums;
        digital.refuseCompare = analog.refuseCompare = faults.refuseCompare;
        digital.codeReadProtection = analog.codeReadProtection = faults.codeReadProtection;
        digital.resendBlock = analog.resendBlock = faults.resendBlock;
        digital.corruptEcho = analog.corruptEcho = faults.corruptEcho;
        ymodem.dropBlock = faults.ymodemDropBlock;
        ymodem.corruptBlock = faults.ymodemCorruptBlock;
        ymodem.dropTimes = faults.ymodemDropTimes;
        ymodem.corruptTimes = faults.ymodemCorruptTimes;
    }

    static int64_t nowMs() { return nowNs() / 1'000'000; }
    int64_t clockNs() const { return devNs >= 0 ? devNs : nowNs(); }
    int64_t clockUs() const { return clockNs() / 1000; }
    int64_t clockMs() const { return clockNs() / 1'000'000; }

    // Mode changes go through here so that waitForMode() notices them. A plain assignment would
    // leave a waiter asleep until the next notification or its time-out.
    void setMode(Mode md)
    {
        mode = md;
        changed.notify_all();
    }

    // Without the wake-up the thread would see a control action only when its poll ends by itself,
    // after up to 200 ms. The result of the write can be ignored: a full pipe already holds bytes
    // that wake the thread.
    void poke()
    {
        if (wake[1] >= 0) {
            char c = 1;
            [[maybe_unused]] auto r = ::write(wake[1], &c, 1);
        }
    }

    // --- line ---------------------------------------------------------------

    int64_t byteNs() const
    {
        // A positive line rate is fixed, a negative one follows the speed a client set on the
        // terminal, and 0 means no pacing. In loader modes a fixed rate is replaced by the one
        // from "B", or by 38400 for the analog board.
        int rate = opt.lineRate;
        if (rate > 0 && (mode == Mode::DigitalLoader || mode == Mode::AnalogLoader)) {
            // A fixed line rate models the device's UARTs: the analog board's
            // boot loader runs at 38400, and "B" changes a loader's rate.
            if (loaderBaud)
                rate = loaderBaud;
            else if (mode == Mode::AnalogLoader)
                rate = 38400;
        }
        if (rate < 0 && slave >= 0) {
            termios t{};
            rate = tcgetattr(slave, &t) == 0 ? baudOf(cfgetospeed(&t)) : 0;
        }
        // Ten bits per byte: start, eight data and stop. At 115200 baud this gives 86805 ns, at
        // 38400 baud 260416 ns. A rate of 0 returns 0, and queued bytes are then due at once.
        return rate > 0 ? 10'000'000'000LL / rate : 0;
    }

    // The digital firmware bridges the line to the analog board's UART at a
    // fixed 38400 baud. When the line follows the port's setting, what a
    // host sends at another rate never reaches the analog boot loader.
    bool analogBaudWrong() const
    {
        // With a fixed or unpaced line the terminal's setting has no meaning, so nothing is
        // dropped. A speed that cannot be read or is not in baudOf()'s table passes as well.
        if (opt.lineRate >= 0 || slave < 0)
            return false;
        termios t{};
        if (tcgetattr(slave, &t) != 0)
            return false;
        const int rate = baudOf(cfgetospeed(&t));
        return rate != 0 && rate != 38400;
    }

    void emit(std::string_view s)
    {
        // The silent fault stops only the output: the device still handles its input and changes
        // mode as usual.
        if (mode == Mode::Off || mode == Mode::Vanished || faults.silent || master < 0)
            return;
        // With 1 MiB still unsent the whole text is dropped rather than cut. The check comes
        // before the append, so a single text may push the queue beyond the limit.
        if (out.size() - outHead >= (1u << 20))
            return;
        const int64_t bt = byteNs();
        // Starts now or when the line becomes free, whichever is later, so consecutive texts
        // follow each other without overlapping. On an idle line at 115200 baud the first byte is
        // due after 86.8 µs and the second after 173.6 µs.
        int64_t at = std::max(clockNs(), outNextNs);
        for (char c : s) {
            at += bt; // a byte is there once its stop bit is
            out.push_back({at, uint8_t(c)});
        }
        outNextNs = at;
    }

    void answer(std::string text)
    {
        // The remainder modulo 94 plus 33 keeps each changed character printable, from '!' to '~'.
        // 'A' (65) gives 468, remainder 92, and so '}'. The line end is added later and stays
        // intact, and the log shows the garbled text.
        if (faults.garble)
            for (auto &c : text)
                c = char(((static_cast<unsigned char>(c) * 7 + 13) % 94) + 33);
        log.push_back("answer: " + text);
        emit(text + "\r\n");
    }

    // Counts from the device's clock, not the wall clock. An action scheduled while another is
    // handled late is therefore timed from when that one was due, and a chain of actions does not
    // drift.
    void schedule(int delayMs, std::function<void()> fn) { timers.push_back({clockMs() + delayMs, std::move(fn)}); }

    // --- power and restarts ---------------------------------------------------

    void resetLine()
    {
        // Pending actions belong to the state being left. An old boot or unpack timer that
        // survived would switch the mode in the middle of the new run.
        timers.clear();
        loaderBaud = 0;
        purgeUntilUs = 0;
        lineBuf.clear();
        out.clear();
        outHead = 0;
        outNextNs = 0;
        aduc.reset();
    }

    // Decides what the device starts as: the ADuC loader when so configured, else the digital ISP
    // loader when the boot keys are held or the vector checksum is wrong, else the firmware. The
    // state of the analog board is worked out before that choice, so it holds for both outcomes.
    void powerOn(bool bootKeys)
    {
        resetLine();
        if (opt.aduc) {
            setMode(Mode::AducLoader);
            return;
        }
        analogRuns = analog.vectorsValid();
        if (bootKeys || !digital.vectorsValid()) {
            enterDigitalLoader();
            return;
        }
        startFirmware();
    }

    // What new firmware on a board says it is: the override, its stamp, or
    // the fallback for an image without one.
    static std::string newVersionOf(const LpcBootLoader &board, const std::string &override, const char *fallback)
    {
        if (!override.empty())
            return override;
        const std::string stamp = versionStamp(board.flash());
        return stamp.empty() ? std::string(fallback) : stamp;
    }

    void startFirmware()
    {
        // The version text changes only after the flash was programmed. Clearing the flag lets
        // later plain restarts keep the text, including one set through setTexts() in the
        // meantime.
        if (digital.programmed()) {
            texts.version = newVersionOf(digital, opt.newVersion, kUnstampedNewVersion);
            digital.clearProgrammed();
        }
        setMode(Mode::Booting);
        // Input is dropped while booting, but lineBuf may still hold the start of a command from
        // before. It is cleared here so that the first new command is not glued to it.
        schedule(opt.bootDelayMs, [this] {
            lineBuf.clear();
            setMode(Mode::Firmware);
        });
    }

    void enterDigitalLoader()
    {
        loaderBaud = 0;
        digital.reset();
        setMode(Mode::DigitalLoader);
    }

    void powerOff()
    {
        resetLine();
        // A vanished port stays vanished when the power goes off; otherwise reconnect(), which
        // works only from that mode, could not bring it back.
        if (mode != Mode::Vanished)
            setMode(Mode::Off);
    }

    // --- bytes from the host ----------------------------------------------------

    void byte(uint8_t b)
    {
        // Counts each byte handled here, including those the current mode then ignores.
        ++fromHost;
        // The counter is tested before it is decremented: with 3, three bytes are handled and the
        // fourth makes the port vanish. It ends at -1, which switches the fault off, and the first
        // test keeps a negative value from counting further down.
        if (faults.vanishAfterBytes >= 0 && faults.vanishAfterBytes-- == 0) {
            log.push_back("fault: port vanished");
            vanish();
            return;
        }
        switch (mode) {
        case Mode::Off:
        case Mode::Booting:
        case Mode::Halted:
        case Mode::Vanished:
            return;
        case Mode::Unpacking:
            return;
        case Mode::Receiving:
            ymodem.feed(b, clockMs());
            checkReceive();
            return;
        case Mode::DigitalLoader:
            digital.feed(char(b));
            // The jump address is picked up after each byte, because the byte that completes a "G"
            // command is the one that ends the loader mode. The next byte must already go to the
            // new mode.
            if (auto go = digital.takeGo())
                afterDigitalGo(*go);
            return;
        case Mode::AnalogLoader:
            if (analogBaudWrong())
                return; // framing errors: the analog board's UART drops the byte
            analog.feed(char(b));
            if (auto go = analog.takeGo())
                afterAnalogGo(*go);
            return;
        case Mode::AducLoader:
            aduc.feed(b);
            return;
        case Mode::Firmware:
            // Each dropped byte moves the end of the purge: if a transfer fails at 10.0 s, a byte
            // at 10.3 s extends the purge to 10.8 s. Only a byte after half a second of quiet is
            // read as a command.
            if (clockUs() < purgeUntilUs) {
                // The rest of a failed transfer: dropped until the line is quiet.
                purgeUntilUs = clockUs() + kPurgeQuietUs;
                return;
            }
            // The line feed ends a command and one carriage return before it is removed. Once 4096
            // characters are buffered further ones are dropped, but the line feed still ends the
            // line and resets the buffer.
            if (b == '\n') {
                std::string l;
                l.swap(lineBuf);
                if (!l.empty() && l.back() == '\r')
                    l.pop_back();
                firmwareLine(l);
            } else if ((b >= 0x20 || b == '\r' || b == '\t') && lineBuf.size() < 4096) {
                // Control bytes (a sender's cancel and backspaces, the zero
                // after a boot command) are no part of a command.
                lineBuf += char(b);
            }
            return;
        }
    }

    void afterDigitalGo(uint32_t addr)
    {
        log.push_back("go 2468 " + std::to_string(addr));
        if (addr >= LpcBootLoader::kRamBase) {
            setMode(Mode::Halted); // code in RAM that we cannot run
            return;
        }
        // The boot ROM's rule: user code runs only with a valid vector checksum.
        if (!digital.vectorsValid()) {
            enterDigitalLoader();
            return;
        }
        startFirmware();
    }

    void afterAnalogGo(uint32_t addr)
    {
        log.push_back("go 2138 " + std::to_string(addr));
        // Without a valid image, or after a jump into RAM, the firmware still comes back on the
        // line, but SYST:VFW2? answers "Error". The version text is then left alone and the
        // programmed flag stays set.
        analogRuns = addr < LpcBootLoader::kRamBase && analog.vectorsValid();
        if (analogRuns && analog.programmed()) {
            texts.vfw2 = newVersionOf(analog, opt.newVfw2, kUnstampedNewVfw2);
            analog.clearProgrammed();
        }
        // The digital firmware takes the line back once the analog board runs.
        setMode(Mode::Booting);
        schedule(opt.bootDelayMs, [this] {
            lineBuf.clear();
            setMode(Mode::Firmware);
        });
    }

    // --- firmware text commands ---------------------------------------------------

    void firmwareLine(const std::string &raw)
    {
        const std::string line = trim(raw);
        if (line.empty())
            return;
        log.push_back(line);
        // Commands are matched in upper case, while arguments are cut from the original line and
        // so keep their case. Both strings have the same length, so the offsets below, such as 13
        // for "SYST:FILE:RCV", fit either one.
        const std::string u = upper(line);
        // Only queries, which end in '?', get the echo and the extra text in front of their
        // answer. Other commands are not affected by these two faults.
        if (!u.empty() && u.back() == '?') {
            if (faults.echo)
                emit(line + "\r\n");
            if (!faults.beforeAnswer.empty())
                emit(faults.beforeAnswer);
        }
        if (u == "*IDN?")
            return answer(texts.idn);
        if (u == "SYST:VERS?")
            return answer(texts.version);
        if (u == "SYST:VFW2?")
            return answer(analogRuns ? texts.vfw2 : std::string("Error"));
        if (u == "SYST:VGUI?")
            return answer(texts.vgui);
        if (u == "SYST:SERN?")
            return answer(texts.serial);
        if (startsWith(u, "KX:SET:LNG")) {
            language = trim(line.substr(10));
            return;
        }
        if (u == "SYST:FILE") {
            fileMode = !fileMode;
            return;
        }
        if (startsWith(u, "SYST:FILE:RCV"))
            return startReceive(line.substr(13), false);
        if (startsWith(u, "SYST:FILE:UNZ"))
            return startReceive(line.substr(13), true);
        if (u == "SYST:FILE:FORM") {
            if (faults.refuseFormat)
                return answer("Error");
            format();
            return answer("Ok");
        }
        // Either the bare command or the command with a space, so longer words that begin with the
        // same letters fall through to "Error". A valid time is stored without an answer; only a
        // bad one is answered.
        if (u == "SYST:TIM" || startsWith(u, "SYST:TIM ")) {
            // SYST:TIM "2024-03-05 09:07:03": the date and time in double quotes.
            const std::string arg = trim(line.substr(8));
            const bool quoted = arg.size() >= 2 && arg.front() == '"' && arg.back() == '"';
            if (!quoted || !validClock(arg.substr(1, arg.size() - 2)))
                return answer("Error");
            clock = arg.substr(1, arg.size() - 2);
            return;
        }
        if (u == "*RST") {
            resetLine();
            startFirmware();
            return;
        }
        if (u == "KX:BOOT:PDMB") {
            if (faults.ignoreBootCommand)
                return;
            // The answer is queued while the firmware still owns the line, and the loader takes
            // over after the delay. Until then the mode stays Firmware and further commands are
            // handled.
            answer("Ok");
            schedule(opt.bootCommandDelayMs, [this] { enterDigitalLoader(); });
            return;
        }
        if (u == "KX:BOOT:WKST") {
            // The digital firmware resets the analog board into its boot
            // loader and connects the line to it (38400 baud on the device).
            analog.reset();
            // Forgets a rate that an earlier "B" may have set, so the analog loader starts at its
            // default of 38400 baud on a line with a fixed rate. Like the reset, this must happen
            // before the mode changes.
            loaderBaud = 0;
            setMode(Mode::AnalogLoader);
            return;
        }
        answer("Error");
    }

    // Deletes everything inside the storage folder but keeps the folder itself, so that later
    // transfers find it. The list of received files is cleared with it.
    void format()
    {
        ++formats;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(opt.storageFolder, ec))
            fs::remove_all(e.path(), ec);
        files.clear();
    }

    void startReceive(const std::string &suffix, bool unpack)
    {
        // The suffix names a folder of the device: " ABC\" (or nothing).
        std::string folder = trim(suffix);
        while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        // Only letters, digits and '_' remain, at most eight of them. The name therefore has no
        // dots or separators and stays a single level below the storage folder. A refused name
        // answers "Error" and leaves the mode as it was.
        for (char c : folder)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return answer("Error");
        if (folder.size() > 8)
            return answer("Error");
        rxFolder = folder;
        rxUnpack = unpack;
        rxArchives.clear();
        applyFaults();
        setMode(Mode::Receiving);
        ymodem.start(clockMs());
    }

    fs::path folderPath() const
    {
        return rxFolder.empty() ? fs::path(opt.storageFolder) : fs::path(opt.storageFolder) / rxFolder;
    }

    void storeFile(YModemReceiver::File &&f)
    {
        // The name comes from the sender, so it goes through safeFileName() before it is joined to
        // a path; when nothing is left, "unnamed" takes its place. An existing file of that name
        // is overwritten.
        std::string name = safeFileName(f.name);
        if (name.empty())
            name = "unnamed";
        std::error_code ec;
        fs::create_directories(folderPath(), ec);
        const fs::path p = folderPath() / name;
        std::ofstream o(p, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(f.data.data()), std::streamsize(f.data.size()));
        o.close();
        const std::string rel = rxFolder.empty() ? name : rxFolder + "/" + name;
        log.push_back("received: " + rel + " " + std::to_string(f.data.size()));
        files.push_back({rel, int64_t(f.data.size()), false});
        if (rxUnpack)
            rxArchives.push_back(p.string());
    }

    // Called after each byte fed to the receiver and after each time check, since either can end a
    // transfer. The mode test makes a second call harmless once the transfer has been closed.
    // Without an archive to unpack, the firmware takes the line back at once.
    void checkReceive()
    {
        if (mode != Mode::Receiving)
            return;
        const auto outcome = ymodem.outcome();
        if (outcome == YModemReceiver::Outcome::Running)
            return;
        if (outcome == YModemReceiver::Outcome::Failed) {
            log.push_back("ymodem failed: " + ymodem.failure());
            // A receiver that gives up purges the line: what the sender still
            // had on its way is not taken for commands.
            purgeUntilUs = clockUs() + kPurgeQuietUs;
        }
        if (outcome == YModemReceiver::Outcome::Done && rxUnpack && !rxArchives.empty()) {
            unpack();
            return;
        }
        lineBuf.clear();
        setMode(Mode::Firmware);
    }

    // A count every 3 s, for as long as a run could wait (an hour).
    void endlessCount(int n)
    {
        if (n >= 1200 || mode != Mode::Unpacking)
            return;
        schedule(3000, [this, n] {
            if (mode != Mode::Unpacking)
                return;
            if (!faults.unzipEndless) { // the fault taken away: the device is itself again
                lineBuf.clear();
                setMode(Mode::Firmware);
                return;
            }
            answer("1");
            endlessCount(n + 1);
        });
    }

    // Reports the unpack as the device does: running counts, "unz", then
    // "del" once the archive is deleted. Lines come one by one.
    void unpack()
    {
        setMode(Mode::Unpacking);
        std::vector<std::string> lines;
        for (const auto &archive : rxArchives) {
            std::vector<std::string> written;
            std::string error;
            // This fault and a real error both stop at the current archive: it is neither deleted
            // nor taken off the list, and later archives are not touched.
            if (!faults.unzipErrorLine.empty()) {
                lines.push_back(faults.unzipErrorLine);
                break;
            }
            if (!unpackArchive(archive, folderPath().string(), written, error)) {
                log.push_back("unpack failed: " + error);
                lines.push_back("Error: " + error);
                break;
            }
            for (size_t i = 0; i < written.size(); ++i) {
                const std::string rel = rxFolder.empty() ? written[i] : rxFolder + "/" + written[i];
                std::error_code ec;
                files.push_back({rel, int64_t(fs::file_size(folderPath() / written[i], ec)), true});
                lines.push_back(std::to_string(i + 1));
            }
            lines.push_back("unz");
            std::error_code ec;
            fs::remove(archive, ec);
            const std::string name = fs::path(archive).filename().string();
            const std::string rel = rxFolder.empty() ? name : rxFolder + "/" + name;
            // The archive is gone from the disk, so its entry goes too. The unpacked flag keeps
            // entries of extracted files even if one has the same path.
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [&](const ReceivedFile &f) { return f.path == rel && !f.unpacked; }),
                        files.end());
            lines.push_back("del");
        }
        // The device needs a moment per file; a sender also gets time to
        // take its last acknowledgement before the reports start.
        int delay = 200;
        if (faults.unzipSilent) {
            log.push_back("fault: the unpack reports nothing");
            lines.clear();
        }
        // Replaces whatever report was built, including one emptied by the silent fault. The error
        // and "unz" go out as one text, so a host may receive both in a single read; the unpacking
        // itself has already happened.
        if (!faults.unzipErrorInChunk.empty())
            lines = {faults.unzipErrorInChunk + "\r\nunz", "del"};
        if (faults.unzipEndless) {
            log.push_back("fault: the unpack never ends");
            endlessCount(0);
            return;
        }
        for (const auto &l : lines) {
            schedule(delay, [this, l] { answer(l); });
            delay += 50;
        }
        schedule(delay, [this] {
            lineBuf.clear();
            setMode(Mode::Firmware);
        });
    }

    // --- pty ------------------------------------------------------------------------

    bool openPty(std::string *error)
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the process, which
        // would tie the program's signals to the simulated line.
        int mfd = posix_openpt(O_RDWR | O_NOCTTY);
        if (mfd < 0 || grantpt(mfd) != 0 || unlockpt(mfd) != 0) {
            if (error)
                *error = std::string("pseudo-terminal: ") + std::strerror(errno);
            // Closed only after the message is built, because close() may change errno.
            if (mfd >= 0)
                ::close(mfd);
            return false;
        }
        const char *name = ptsname(mfd);
        int sfd = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
        if (sfd < 0) {
            if (error)
                *error = std::string("pseudo-terminal slave: ") + std::strerror(errno);
            ::close(mfd);
            return false;
        }
        // Raw line, so that a client using plain POSIX I/O sees the bytes as sent.
        termios t{};
        tcgetattr(sfd, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(sfd, TCSANOW, &t);
        fcntl(mfd, F_SETFL, fcntl(mfd, F_GETFL) | O_NONBLOCK);
        // Close-on-exec on both ends keeps child processes from inheriting them and holding the
        // line open after the port has vanished.
        fcntl(mfd, F_SETFD, FD_CLOEXEC);
        fcntl(sfd, F_SETFD, FD_CLOEXEC);
        master = mfd;
        slave = sfd; // held open: the line stays up while clients come and go
        slaveName = name;
        return true;
    }

    void closePty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }

    bool relink()
    {
        if (link.empty())
            return true;
        std::error_code ec;
        // create_symlink() fails on an existing name, so the old link has to go first. Each call
        // sets ec anew, which means the result tells only whether the new link was made.
        fs::remove(link, ec);
        fs::create_directories(fs::path(link).parent_path(), ec);
        fs::create_symlink(slaveName, link, ec);
        return !ec;
    }

    // Closes the terminal and removes the link, but leaves the thread running on its wake pipe
    // alone. The link's path is kept, so reconnect() can create it again for a new terminal.
    void vanish()
    {
        resetLine();
        closePty();
        std::error_code ec;
        if (!link.empty())
            fs::remove(link, ec);
        in.clear();
        inHead = 0;
        setMode(Mode::Vanished);
    }

    // --- the thread -------------------------------------------------------------------

    // Pacing in bursts rather than per byte, so that a paced line costs a
    // wake-up per line, not per byte, while the host still sees every answer
    // complete at its true time:
    // - bytes from the host are taken in when the next line end among them
    //   (or the last of them, or the kMaxBurst-th) is due, each handled at
    //   its own time on the device's clock;
    // - bytes to the host go out in bursts: the first at its time (within a
    //   byte), the rest of its line at once, except the line end and the
    //   last byte queued, which wait for their own time.

    int64_t inputDueNs() const
    {
        // INT64_MAX means nothing is waiting. The window of kMaxBurst bytes bounds the delay when
        // no line end comes: at 115200 baud 256 bytes take about 22 ms.
        if (inHead == in.size())
            return INT64_MAX;
        const size_t end = std::min(in.size(), inHead + kMaxBurst);
        for (size_t i = inHead; i < end; ++i)
            if (in[i].b == '\n')
                return in[i].at;
        return in[end - 1].at;
    }

    // Whether an outgoing byte ends what the host waits for.
    bool heldBack(size_t i) const { return out[i].b == '\n' || i + 1 == out.size(); }

    // The end of the bytes that may go out now.
    size_t sendableEnd(int64_t now) const
    {
        // For "Ok\r\n" queued at time 0 and 115200 baud, 'O' may leave at once, a byte's time
        // before it is due. 'k' and '\r' follow in the same burst, and '\n' waits for its own time
        // at 347 µs.
        const int64_t early = byteNs();
        size_t k = outHead;
        bool inBurst = false;
        const size_t last = std::min(out.size(), outHead + kMaxWrite);
        while (k < last) {
            const OutByte &o = out[k];
            const bool held = heldBack(k);
            if (o.at > now && (held || (!inBurst && o.at > now + early)))
                break;
            inBurst = !held;
            ++k;
        }
        return k;
    }

    int64_t outputDueNs() const
    {
        if (outHead == out.size())
            return INT64_MAX;
        // Must agree with sendableEnd() about when the next byte may leave. A later time here
        // would delay output, and an earlier one would wake the thread with nothing to send.
        return heldBack(outHead) ? out[outHead].at : out[outHead].at - byteNs();
    }

    // Bytes and timed actions whose time has come, in the order of their
    // times. Bytes are taken in when their burst is due, or when a timed
    // action needs those before it handled first; taking in whatever single
    // byte is due at each wake-up would wake the device once per byte again.
    void handleDue(int64_t now)
    {
        // Bytes are handled only up to this time. INT64_MIN takes none; a due burst raises it to
        // now, and a deadline or timer raises it just far enough to let earlier bytes go first.
        int64_t bytesUpTo = inputDueNs() <= now ? now : INT64_MIN;
        // The receiver's silence time-out looks at the line as it is then:
        // the bytes that arrived before it count, even when their burst is
        // not due yet (a burst at a low rate outlasts the time-out).
        if (mode == Mode::Receiving) {
            const int64_t deadline = ymodem.nextDeadline();
            if (deadline != INT64_MAX && deadline * 1'000'000 <= now)
                bytesUpTo = std::max(bytesUpTo, deadline * 1'000'000);
        }
        for (;;) {
            size_t ti = timers.size();
            int64_t timerAt = INT64_MAX;
            for (size_t i = 0; i < timers.size(); ++i)
                if (timers[i].atMs * 1'000'000 < timerAt) {
                    timerAt = timers[i].atMs * 1'000'000;
                    ti = i;
                }
            if (timerAt <= now)
                bytesUpTo = std::max(bytesUpTo, timerAt);
            int64_t byteAt = inHead < in.size() ? in[inHead].at : INT64_MAX;
            if (byteAt > bytesUpTo)
                byteAt = INT64_MAX;
            if (std::min(byteAt, timerAt) > now)
                break;
            if (timerAt <= byteAt) {
                // The function is moved out and its entry erased before the call, because it may
                // add timers or clear them all. Running it in place could destroy it while it
                // executes.
                auto fn = std::move(timers[ti].fn);
                timers.erase(timers.begin() + long(ti));
                devNs = timerAt;
                fn();
            } else {
                // The byte is copied and inHead advanced before the call, since handling it may
                // make the port vanish, which empties this queue and sets inHead back to 0.
                const uint8_t b = in[inHead++].b;
                // Answers and timers started by this byte count from the moment it arrived on the
                // line, not from the moment the thread got round to it.
                devNs = byteAt;
                byte(b);
            }
            devNs = -1;
        }
        if (inHead == in.size()) {
            in.clear();
            inHead = 0;
        }
    }

    void run()
    {
        std::unique_lock lock(m);
        while (!stopRequested) {
            const int64_t now = nowNs();
            const int64_t bt = byteNs();
            int64_t wakeAt = now + 200'000'000;
            for (const auto &t : timers)
                wakeAt = std::min(wakeAt, t.atMs * 1'000'000);
            wakeAt = std::min(wakeAt, inputDueNs());
            if (mode == Mode::Receiving)
                wakeAt = std::min(wakeAt, ymodem.nextDeadline() * 1'000'000);
            const bool wantOut = master >= 0 && sendableEnd(now) > outHead;
            // If something can go out now, POLLOUT ends the wait as soon as the terminal takes
            // data. Otherwise the thread sleeps at most until the next byte may be sent.
            if (!wantOut)
                wakeAt = std::min(wakeAt, outputDueNs());
            pollfd p[2] = {{wake[0], POLLIN, 0}, {master, short(POLLIN | (wantOut ? POLLOUT : 0)), 0}};
            const int nfds = master >= 0 ? 2 : 1;
            // To the microsecond: an answer waits for nothing but its bytes.
            const int64_t waitNs = std::max<int64_t>(0, wakeAt - now);
            const timespec timeout{time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
            // The mutex is free only while waiting here, which is when the public methods get
            // their turn. Any state may have changed afterwards, so stopRequested and master are
            // tested again below.
            lock.unlock();
            ::ppoll(p, nfds_t(nfds), &timeout, nullptr);
            lock.lock();
            if (p[0].revents & POLLIN) {
                char buf[64];
                // Empties the pipe, or the next poll would return at once. The loop ends because
                // the pipe is non-blocking and read() fails when nothing is left.
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
            }
            if (stopRequested)
                break;
            const int64_t t = nowNs();
            if (nfds == 2 && master >= 0 && (p[1].revents & POLLIN)) {
                uint8_t buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i) {
                    int64_t at = t;
                    // Bytes read together are spread out: three of them at time t on an idle
                    // 115200 baud line are due at about t + 87, t + 174 and t + 260 µs. Without
                    // pacing all are due at t.
                    if (bt > 0) {
                        at = std::max(t, lastInNs) + bt;
                        lastInNs = at;
                    }
                    in.push_back({at, buf[i]});
                }
            }
            handleDue(nowNs());
            if (mode == Mode::Receiving) {
                // Comes after handleDue(), so bytes that arrived before the deadline have been fed
                // before the receiver judges the silence. checkReceive() then acts on a transfer
                // that the time-out ended.
                ymodem.tick(nowMs());
                checkReceive();
            }
            flush();
        }
    }

    void flush()
    {
        if (outHead == out.size() || master < 0)
            return;
        const size_t end = sendableEnd(nowNs());
        if (end == outHead)
            return;
        uint8_t buf[kMaxWrite];
        const size_t k = end - outHead;
        for (size_t i = 0; i < k; ++i)
            buf[i] = out[outHead + i].b;
        const ssize_t n = ::write(master, buf, k);
        // The terminal may take only part of the data, or nothing when it is full. Just the
        // written bytes are counted, and the rest is tried again in the next round.
        if (n > 0)
            outHead += size_t(n);
        if (outHead == out.size()) {
            out.clear();
            outHead = 0;
        } else if (outHead > 65536) {
            // Erasing moves all remaining bytes, so it is done only after more than 65536 have
            // been sent rather than after each write.
            out.erase(out.begin(), out.begin() + long(outHead));
            outHead = 0;
        }
    }
};

Simulator::Simulator(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator()
{
    // The thread must have ended before the folder is removed, because it may still be writing a
    // received file there.
    stop();
    if (d->ownStorage) {
        std::error_code ec;
        fs::remove_all(d->opt.storageFolder, ec);
    }
}

bool Simulator::start(std::string *error)
{
    // The lock is held to the end, so the new thread waits in run() until the whole setup is
    // visible. Calling start() on a running simulator changes nothing and returns true.
    std::lock_guard lock(d->m);
    if (d->running)
        return true;
    if (d->opt.storageFolder.empty()) {
        char tmpl[] = "/tmp/qorbin-devsim-XXXXXX";
        if (!mkdtemp(tmpl)) {
            if (error)
                *error = "cannot create the storage folder";
            return false;
        }
        d->opt.storageFolder = tmpl;
        d->ownStorage = true;
    } else {
        std::error_code ec;
        fs::create_directories(d->opt.storageFolder, ec);
    }
    if (!d->openPty(error))
        return false;
    // The terminal is already open at this point, so a failure here has to close it again before
    // returning.
    if (pipe2(d->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = "pipe failed";
        d->closePty();
        return false;
    }
    d->powerOn(d->opt.startInBootLoader);
    d->running = true;
    d->stopRequested = false;
    d->thread = std::thread([this] { d->run(); });
    return true;
}

void Simulator::stop()
{
    {
        std::lock_guard lock(d->m);
        if (!d->running)
            return;
        d->stopRequested = true;
        d->poke();
    }
    // Joined without the lock: the thread needs the mutex to come out of its wait and see
    // stopRequested, so holding it here would block both for good. The descriptors are closed only
    // after that, when nobody polls them any more.
    d->thread.join();
    std::lock_guard lock(d->m);
    d->running = false;
    d->closePty();
    ::close(d->wake[0]);
    ::close(d->wake[1]);
    d->wake[0] = d->wake[1] = -1;
    std::error_code ec;
    if (!d->link.empty())
        fs::remove(d->link, ec);
}

std::string Simulator::slavePath() const
{
    std::lock_guard lock(d->m);
    return d->slaveName;
}

// Points a symbolic link at the terminal and returns its absolute path. The result is empty when
// no terminal has been opened yet or the link cannot be made, and no link is remembered then.
std::string Simulator::linkAt(const std::string &path)
{
    std::lock_guard lock(d->m);
    std::error_code ec;
    if (!d->link.empty() && d->link != path)
        fs::remove(d->link, ec);
    d->link = fs::absolute(path, ec).string();
    if (d->slaveName.empty() || !d->relink()) {
        d->link.clear();
        return {};
    }
    return d->link;
}

std::string Simulator::linkAsCom(int n, const std::string &programFolder)
{
    // For port 3 the link is "ports/COM3" below the program folder; relink() creates the folders
    // that are not there.
    return linkAt((fs::path(programFolder) / "ports" / ("COM" + std::to_string(n))).string());
}

std::string Simulator::linkPath() const
{
    std::lock_guard lock(d->m);
    return d->link;
}

void Simulator::powerOff()
{
    std::lock_guard lock(d->m);
    d->log.push_back("control: power off");
    d->powerOff();
    d->poke();
}

void Simulator::powerOn()
{
    std::lock_guard lock(d->m);
    if (d->mode != Mode::Off)
        return;
    d->log.push_back("control: power on");
    d->powerOn(false);
    d->poke();
}

// Restarts into the digital loader from any mode except Vanished, so it also switches on a device
// that is off. The restart keys act alike, but let the vector checksum choose between loader and
// firmware.
void Simulator::pressBootKeys()
{
    std::lock_guard lock(d->m);
    if (d->mode == Mode::Vanished)
        return;
    d->log.push_back("control: boot keys");
    d->powerOn(true);
    d->poke();
}

void Simulator::pressRestartKeys()
{
    std::lock_guard lock(d->m);
    if (d->mode == Mode::Vanished)
        return;
    d->log.push_back("control: restart keys");
    d->powerOn(false);
    d->poke();
}

void Simulator::pressFormatKey()
{
    std::lock_guard lock(d->m);
    if (d->mode != Mode::Firmware)
        return;
    d->log.push_back("control: format key");
    d->format();
}

void Simulator::vanish()
{
    std::lock_guard lock(d->m);
    d->log.push_back("control: vanish");
    d->vanish();
    d->poke();
}

bool Simulator::reconnect()
{
    std::lock_guard lock(d->m);
    if (d->mode != Mode::Vanished || !d->running)
        return false;
    if (!d->openPty(nullptr))
        return false;
    // The new terminal may have another name, so the link is pointed at it and clients can go on
    // using the same path.
    d->relink();
    d->log.push_back("control: reconnect");
    d->mode = Mode::Off;
    d->powerOn(false);
    d->poke();
    return true;
}

// Replaces the whole set of faults, so a caller who wants to change one should start from
// faults().
void Simulator::setFaults(const Faults &f)
{
    std::lock_guard lock(d->m);
    d->faults = f;
    d->applyFaults();
}

Faults Simulator::faults() const
{
    std::lock_guard lock(d->m);
    return d->faults;
}

void Simulator::setTexts(const DeviceTexts &t)
{
    std::lock_guard lock(d->m);
    d->mergeTexts(t);
}

Mode Simulator::mode() const
{
    std::lock_guard lock(d->m);
    return d->mode;
}

// Returns at once if the mode is already reached, and false on time-out. Only the mode at the
// moment of waking counts: one that is entered and left before this thread runs is missed, so
// short-lived modes are poor targets.
bool Simulator::waitForMode(Mode md, int timeoutMs) const
{
    std::unique_lock lock(d->m);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->mode == md; });
}

std::vector<uint8_t> Simulator::flash(Board b) const
{
    std::lock_guard lock(d->m);
    switch (b) {
    case Board::Digital: return d->digital.flash();
    case Board::Analog: return d->analog.flash();
    case Board::Aduc: return d->aduc.flash();
    }
    return {};
}

void Simulator::setFlash(Board b, const std::vector<uint8_t> &image)
{
    std::lock_guard lock(d->m);
    std::vector<uint8_t> &f = b == Board::Digital ? d->digital.flash() : b == Board::Analog ? d->analog.flash() : d->aduc.flash();
    // Bytes beyond the image read as 0xFF, like erased flash, and an image longer than the flash
    // is cut. On the LPC boards this does not set the programmed flag, so the next start keeps the
    // version text.
    std::fill(f.begin(), f.end(), 0xFF);
    std::copy(image.begin(), image.begin() + long(std::min(image.size(), f.size())), f.begin());
}

bool Simulator::vectorsValid(Board b) const
{
    std::lock_guard lock(d->m);
    return b == Board::Analog ? d->analog.vectorsValid() : d->digital.vectorsValid();
}

std::string Simulator::storageFolder() const
{
    std::lock_guard lock(d->m);
    return d->opt.storageFolder;
}

std::vector<ReceivedFile> Simulator::receivedFiles() const
{
    std::lock_guard lock(d->m);
    return d->files;
}

std::string Simulator::clock() const
{
    std::lock_guard lock(d->m);
    return d->clock;
}

std::string Simulator::language() const
{
    std::lock_guard lock(d->m);
    return d->language;
}

int Simulator::formatCount() const
{
    std::lock_guard lock(d->m);
    return d->formats;
}

std::vector<std::string> Simulator::commandLog() const
{
    std::lock_guard lock(d->m);
    return d->log;
}

// Copies all texts under the same lock as the returned identification, so the two belong together.
// outTexts may be null when only the identification is wanted.
std::string Simulator::currentTexts(DeviceTexts *outTexts) const
{
    std::lock_guard lock(d->m);
    if (outTexts)
        *outTexts = d->texts;
    return d->texts.idn;
}

uint64_t Simulator::bytesFromHost() const
{
    std::lock_guard lock(d->m);
    return d->fromHost;
}

} // namespace devsim

namespace devsim {

// Accepts "clear", "name", "name=off" or "name=value" and changes only the fault named; "clear"
// resets them all. On false, f is left as it was and error, if given, holds the reason.
bool parseFault(const std::string &text, Faults &f, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    if (text == "clear") {
        f = Faults{};
        return true;
    }
    const auto eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? text.substr(eq + 1) : std::string();
    const bool off = value == "off";
    // A bare name gives the default and "off" gives 0. Otherwise the entire value must be a
    // decimal number of at least 0, so "3x" and an empty value are refused.
    auto number = [&](int64_t dflt, int64_t &outValue) {
        if (!hasValue) {
            outValue = dflt;
            return true;
        }
        if (off) {
            outValue = 0;
            return true;
        }
        char *end = nullptr;
        outValue = std::strtoll(value.c_str(), &end, 10);
        return !value.empty() && *end == '\0' && outValue >= 0;
    };
    int64_t v = 0;
    if (name == "silent")
        f.silent = !off;
    else if (name == "garble")
        f.garble = !off;
    else if (name == "refuse-compare")
        f.refuseCompare = !off;
    else if (name == "crp")
        f.codeReadProtection = !off;
    else if (name == "ignore-boot")
        f.ignoreBootCommand = !off;
    else if (name == "refuse-format")
        f.refuseFormat = !off;
    else if (name == "echo")
        f.echo = !off;
    else if (name == "unzip-silent")
        f.unzipSilent = !off;
    else if (name == "unzip-endless")
        f.unzipEndless = !off;
    else if (name == "unzip-error-chunk")
        f.unzipErrorInChunk = off ? std::string() : hasValue ? value : std::string("Error: disk full");
    else if (name == "unzip-error")
        f.unzipErrorLine = off ? std::string() : hasValue ? value : std::string("Error: unzip failed");
    else if (name == "refuse-checksum") {
        if (!number(1, v))
            return fail("refuse-checksum wants a count");
        f.refuseChecksums = int(v);
    } else if (name == "resend-block" || name == "corrupt-echo") {
        if (!number(1, v))
            return fail(name + " wants a number");
        (name == "resend-block" ? f.resendBlock : f.corruptEcho) = int(v);
    } else if (name == "ymodem-drop" || name == "ymodem-corrupt") {
        // K or K,N: block K, the first N of its arrivals (1 when not given).
        int64_t times = 1;
        // "ymodem-drop=3,2" reads 2 as the count and then parses "ymodem-drop=3" by calling
        // itself. That call sets the count to 1, so the 2 must be stored afterwards, and only if
        // the call succeeded.
        if (const auto comma = value.find(','); hasValue && comma != std::string::npos) {
            char *end = nullptr;
            const std::string t = value.substr(comma + 1);
            times = std::strtoll(t.c_str(), &end, 10);
            if (t.empty() || *end != '\0' || times < 1)
                return fail(name + " wants K or K,N");
            return parseFault(name + "=" + value.substr(0, comma), f, error) &&
                   ((name == "ymodem-drop" ? f.ymodemDropTimes : f.ymodemCorruptTimes) = int(times), true);
        }
        if (!number(1, v))
            return fail(name + " wants a block number");
        (name == "ymodem-drop" ? f.ymodemDropBlock : f.ymodemCorruptBlock) = int(v);
        (name == "ymodem-drop" ? f.ymodemDropTimes : f.ymodemCorruptTimes) = 1;
    } else if (name == "vanish-after") {
        if (off) {
            // Off has to be -1 here, because 0 would make the port vanish at the very next byte. A
            // bare name is refused, since there is no default count.
            f.vanishAfterBytes = -1;
        } else {
            if (!hasValue || !number(0, v))
                return fail("vanish-after wants a byte count");
            f.vanishAfterBytes = v;
        }
    } else {
        return fail("unknown fault " + name);
    }
    return true;
}

} // namespace devsim
