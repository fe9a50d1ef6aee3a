#pragma once
// The simulated measuring instrument on a pseudo-terminal. See README.md.
//
// One Simulator is one device: its digital board (LPC2468, running the
// text-command firmware or its ISP boot loader), its analog board (LPC2138,
// reached through the digital firmware's analog boot command) and its
// storage (a folder). It runs on a thread of its own; every method is
// thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LpcBootLoader.h"

namespace devsim {

enum class Model { FieldServiceUnit = 0, LabStandard2x30 = 1, LabStandard2x20 = 2, GaugeStandard2x20 = 3, Vorsil5280 = 4 };

// Answers of the firmware; an empty text means the model's default.
struct DeviceTexts {
    std::string idn;     // "*IDN?"
    std::string version; // "SYST:VERS?", digital board firmware
    std::string vfw2;    // "SYST:VFW2?", analog board firmware ("Error" where none)
    std::string vgui;    // "SYST:VGUI?", user interface ("Error" where none)
    std::string serial;  // "SYST:SERN?"
};

// Faults on request. Each one shows an error path of the tool.
struct Faults {
    bool silent = false;            // the device answers nothing at all
    bool garble = false;            // firmware answer lines arrive garbled (line end kept)
    int refuseChecksums = 0;        // ISP: the next N correct block checksums get "RESEND"
    bool refuseCompare = false;     // ISP: every "M" answers COMPARE_ERROR
    bool codeReadProtection = false; // ISP: "R" answers CODE_READ_PROTECTION_ENABLED
    int resendBlock = 0;            // ISP: the k-th correct block checksum from now (1-based) gets "RESEND" once
    int corruptEcho = 0;            // ISP: the echo of the k-th data line from now has one character
                                    // changed; the line itself arrives intact
    int ymodemDropBlock = 0;        // YModem: data block k (1-based) is lost once
    int ymodemCorruptBlock = 0;     // YModem: data block k arrives once with a bad CRC
    int ymodemDropTimes = 1;        // ... or the first n of its arrivals (beyond the sender's retries)
    int ymodemCorruptTimes = 1;
    std::string unzipErrorLine;     // unpacking reports this line instead of its counts
    bool unzipSilent = false;       // unpacking unpacks but reports nothing at all
    bool unzipEndless = false;      // unpacking reports "1" every 3 s and never ends
    std::string unzipErrorInChunk;  // this line, "unz" and then "del": the error and "unz" in one chunk
    int64_t vanishAfterBytes = -1;  // the port vanishes after this many more bytes from the host
    bool ignoreBootCommand = false; // "KX:BOOT:PDMB" is ignored: the device needs the manual restart
    bool refuseFormat = false;      // "SYST:FILE:FORM" answered "Error": the card needs the keys
    bool echo = false;              // firmware queries ("...?") come back before their answer
    std::string beforeAnswer;       // bytes sent ahead of every query's answer (a NUL, a NAK, a line)
};

struct Options {
    Model model = Model::LabStandard2x30;
    bool dox = false;  // the "dox" variant of a Lab Standard
    bool aduc = false; // an ADuC chip's download loader instead of the instrument
    DeviceTexts texts;
    // "SYST:VERS?" and "SYST:VFW2?" after new firmware was programmed and
    // started: this when given, else the version stamp the image carries
    // (versionStamp), else 3.70 and 2.50.
    std::string newVersion;
    std::string newVfw2;
    std::string storageFolder;       // the device's file system; empty: a fresh temporary folder
    bool blankFlash = false;         // no firmware in the digital flash: powers up in the boot loader
    bool startInBootLoader = false;  // power up with the boot keys held
    int lineRate = 0;                // pace bytes both ways at this baud rate; 0 off, -1 follow the port's setting
    int bootDelayMs = 300;           // firmware start-up time after power-on, restart or go
    int bootCommandDelayMs = 50;     // from the "Ok" of "KX:BOOT:PDMB" to the boot loader
    ForeignLineAnswer programmableAnswer = ForeignLineAnswer::Echo; // unsynchronised loader vs. text lines
    Faults faults;
};

enum class Mode {
    Off,           // powered off
    Booting,       // firmware starting, silent
    Firmware,      // digital firmware answers text commands
    Receiving,     // firmware receiving files by YModem
    Unpacking,     // firmware reporting an unpack
    DigitalLoader, // LPC2468 ISP boot loader
    AnalogLoader,  // line connected to the LPC2138 ISP boot loader
    AducLoader,    // ADuC download loader
    Halted,        // code running that never talks (go into RAM, ADuC after run)
    Vanished,      // the port is gone
};
const char *modeName(Mode m);

enum class Board { Digital, Analog, Aduc };

struct ReceivedFile {
    std::string path; // relative to the storage folder
    int64_t size = 0;
    bool unpacked = false; // came out of an archive the device unpacked
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator(); // stops the thread, closes the pty, removes the link
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens the pty and starts the device (powered on). False with a reason on failure.
    bool start(std::string *error = nullptr);
    void stop();

    // The pty slave that a client opens.
    std::string slavePath() const;
    // Links <folder>/ports/COM<n> to the slave (replacing an old link);
    // returns the link path, empty on failure. Kept up to date on reconnect.
    std::string linkAsCom(int n, const std::string &programFolder);
    // Links an arbitrary path to the slave.
    std::string linkAt(const std::string &path);
    std::string linkPath() const;

    // Control channel.
    void powerOff();
    void powerOn();
    void pressBootKeys();     // restart into the digital boot loader
    void pressRestartKeys();  // restart: firmware if its vector checksum is valid
    void pressFormatKey();    // format the storage (firmware running)
    void vanish();            // the port disappears (pty closed, link removed)
    bool reconnect();         // the port comes back as a new pty (link renewed); device restarts
    void setFaults(const Faults &f);
    Faults faults() const;
    void setTexts(const DeviceTexts &t); // non-empty fields replace the current answers

    // Read back.
    Mode mode() const;
    bool waitForMode(Mode m, int timeoutMs) const;
    std::vector<uint8_t> flash(Board b) const;
    void setFlash(Board b, const std::vector<uint8_t> &image); // from address 0; rest erased
    bool vectorsValid(Board b) const;
    std::string storageFolder() const;
    std::vector<ReceivedFile> receivedFiles() const;
    std::string clock() const;     // last "SYST:TIM" text, empty if none
    std::string language() const;  // last "KX:SET:LNG" argument
    int formatCount() const;       // "SYST:FILE:FORM" and the format key
    // What happened on the device, in order: every firmware command line as
    // executed (plain, e.g. "SYST:VERS?"); "answer: <text>" for each firmware
    // answer or report line; "isp2468: <cmd>" / "isp2138: <cmd>" for boot
    // loader commands and "go 2468 <addr>" / "go 2138 <addr>" for their
    // gos; "aduc: <cmd>"; "received: <path> <size>", "ymodem failed: ...",
    // "unpack failed: ..."; "control: ..." for keys and power; "fault: ...".
    std::vector<std::string> commandLog() const;
    std::string currentTexts(DeviceTexts *out = nullptr) const; // current *IDN? answer
    uint64_t bytesFromHost() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The version a firmware image carries: the text after the first "$VER:"
// in it (spaces skipped) up to a space or a control byte, e.g.
// "$VER: 3.70"; empty when it has none.
std::string versionStamp(const std::vector<uint8_t> &image);
inline constexpr const char *kUnstampedNewVersion = "3.70";
inline constexpr const char *kUnstampedNewVfw2 = "2.50";

// Default answers per model.
DeviceTexts defaultTexts(Model m, bool dox);

// Sets one fault from its text form, as the executable's --fault option and
// "fault" control command take it: silent, garble, refuse-checksum[=N],
// refuse-compare, resend-block=K, corrupt-echo=K, ymodem-drop=K, ymodem-corrupt=K, unzip-error[=TEXT],
// unzip-silent, vanish-after=N, ignore-boot, echo; NAME=off clears one; "clear" clears all.
bool parseFault(const std::string &text, Faults &faults, std::string *error = nullptr);

} // namespace devsim
