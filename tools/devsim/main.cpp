// qorbin-devsim: the simulated instrument as a program. See README.md.
#include "Simulator.h"
#include "platform/ProgramFolder.h"

#include <QCoreApplication>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The handler only sets this flag, so a signal ends the main loop in the normal way and sim.stop()
// still runs.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// Standard input may be read now without the terminal stopping the job: it
// is no terminal, or this process group is the terminal's foreground.
bool stdinReadable()
{
    if (!::isatty(0))
        return true;
    const pid_t foreground = ::tcgetpgrp(0);
    // -1 means no foreground group could be read; the answer is then yes, and the read itself
    // decides.
    return foreground == -1 || foreground == ::getpgrp();
}

// Goes to standard output with status 0 for --help, and to standard error with status 2 for an
// unknown option or a missing model.
const char *kUsage =
    "usage: qorbin-devsim --model N [options]\n"
    "  --model N            0 Field Service Unit, 1 Lab Standard 2x30, 2 Lab Standard 2x20,\n"
    "                       3 Gauge Standard 2x20, 4 Vorsil 5280\n"
    "  --dox                the \"dox\" variant (Lab Standard answers)\n"
    "  --aduc               an ADuC chip's download loader instead of the instrument\n"
    "  --com N              link as ports/COMN in the program folder (default: first free)\n"
    "  --home DIR           program folder (default: QORBIN_HOME, else this program's folder)\n"
    "  --link PATH          link the pty at PATH instead of ports/COMn\n"
    "  --no-link            link nothing, only print the pty\n"
    "  --idn T --vers T --vfw2 T --vgui T --serial T   firmware answers\n"
    "  --new-version T      SYST:VERS? after new digital firmware started (default: the\n"
    "                       image's \"$VER: 3.70\" stamp, else 3.70)\n"
    "  --new-vfw2 T         SYST:VFW2? after new analog firmware started (default: the\n"
    "                       image's stamp, else 2.50)\n"
    "  --storage DIR        the device's file system (default: a temporary folder)\n"
    "  --blank-flash        no digital firmware: powers up in the boot loader\n"
    "  --boot-loader        power up with the boot keys held\n"
    "  --line-rate N|auto   pace bytes like a UART at N baud (auto: the port's setting;\n"
    "                       the analog boot loader then hears only a port at 38400)\n"
    "  --boot-delay MS      firmware start-up time (default 300)\n"
    "  --programmable-answer echo|resend|silent   unsynchronised boot loader vs. text lines\n"
    "  --ignore-stdin       run until SIGINT/SIGTERM, reading no control lines\n"
    "  --fault FAULT        silent, garble, refuse-checksum[=N], refuse-compare, crp,\n"
    "                       resend-block=K, corrupt-echo=K,\n"
    "                       ymodem-drop=K[,N], ymodem-corrupt=K[,N], unzip-error[=TEXT],\n"
    "                       unzip-silent, vanish-after=N, ignore-boot, refuse-format,\n"
    "                       echo (repeatable)\n"
    "Prints \"pty=<path> port=COMn link=<path>\" and reads control lines from stdin:\n"
    "  power off|on, key boot|restart|format, vanish, reconnect, fault FAULT|clear,\n"
    "  status, files, clock, log, flash digital|analog|aduc PATH, quit\n";

// Leaves a unchanged and returns false for an unknown word, so the caller can report it.
bool modeFromText(const std::string &s, devsim::ForeignLineAnswer &a)
{
    if (s == "echo") a = devsim::ForeignLineAnswer::Echo;
    else if (s == "resend") a = devsim::ForeignLineAnswer::Resend;
    else if (s == "silent") a = devsim::ForeignLineAnswer::Silent;
    else return false;
    return true;
}

void say(const std::string &s)
{
    std::cout << s << std::endl; // endl flushes: a parent waits for these lines
}

// Runs one control line and returns false only for quit or exit; a failed command still returns
// true, so the session goes on. Each command that is not blank or a quit is answered: with "ok",
// with its own line or lines, or with a line starting "error:".
bool control(devsim::Simulator &sim, const std::string &line, const std::string &port)
{
    std::istringstream in(line);
    std::string cmd, arg, arg2;
    in >> cmd >> arg;
    // The rest of the line is kept whole so that a path may contain spaces: "flash digital /tmp/my
    // image.bin" gives arg2 "/tmp/my image.bin" once the leading space is gone.
    std::getline(in, arg2);
    while (!arg2.empty() && arg2.front() == ' ')
        arg2.erase(0, 1);
    if (cmd.empty())
        return true;
    if (cmd == "quit" || cmd == "exit")
        return false;
    if (cmd == "power" && arg == "off") sim.powerOff();
    else if (cmd == "power" && arg == "on") sim.powerOn();
    else if ((cmd == "key" && arg == "boot") || cmd == "boot") sim.pressBootKeys();
    else if ((cmd == "key" && arg == "restart") || cmd == "restart") sim.pressRestartKeys();
    else if ((cmd == "key" && arg == "format") || cmd == "format") sim.pressFormatKey();
    else if (cmd == "vanish") sim.vanish();
    else if (cmd == "reconnect") {
        // say() returns nothing; the comma makes the whole return statement yield true, which
        // keeps the main loop running. The other error replies use the same form.
        if (!sim.reconnect())
            return say("error: cannot reconnect"), true;
        // Same layout as the line printed at start-up, so a parent can parse both alike. The pty
        // and link paths are asked for again, while port is the name fixed at start-up.
        say("pty=" + sim.slavePath() + " port=" + port + " link=" + sim.linkPath());
        return true;
    } else if (cmd == "fault") {
        // The text is parsed into a copy of the present faults, and the simulator gets the copy
        // only on success, so a mistyped fault changes nothing in the running device.
        devsim::Faults f = sim.faults();
        std::string err;
        if (!devsim::parseFault(arg, f, &err))
            return say("error: " + err), true;
        sim.setFaults(f);
    } else if (cmd == "status") {
        devsim::DeviceTexts t;
        sim.currentTexts(&t);
        say(std::string("mode=") + devsim::modeName(sim.mode()) + " idn=\"" + t.idn + "\" version=" + t.version +
            " vfw2=" + t.vfw2);
        return true;
    } else if (cmd == "files") {
        // The closing "end" tells the reader where the list stops, even when there are no files;
        // log ends the same way.
        for (const auto &f : sim.receivedFiles())
            say("file " + f.path + " " + std::to_string(f.size) + (f.unpacked ? " unpacked" : ""));
        say("end");
        return true;
    } else if (cmd == "clock") {
        say("clock " + sim.clock());
        return true;
    } else if (cmd == "log") {
        for (const auto &l : sim.commandLog())
            say("log " + l);
        say("end");
        // Without a path the line falls through to the unknown-command error below.
        return true;
    } else if (cmd == "flash" && !arg2.empty()) {
        devsim::Board b;
        if (arg == "digital") b = devsim::Board::Digital;
        else if (arg == "analog") b = devsim::Board::Analog;
        else if (arg == "aduc") b = devsim::Board::Aduc;
        else return say("error: board is digital, analog or aduc"), true;
        const auto bytes = sim.flash(b);
        std::ofstream o(arg2, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // A file that could not be opened also shows up here, because the stream is already in its
        // failed state when write() is called.
        if (!o)
            return say("error: cannot write " + arg2), true;
    } else {
        say("error: unknown command: " + line);
        return true;
    }
    // Reached by the commands that have no output of their own: power, the keys, vanish, fault and
    // flash.
    say("ok");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    devsim::Options opt;
    // 0 stands for "not given" and leads to the search for a free number below.
    int com = 0;
    std::string home, link;
    bool noLink = false, modelGiven = false, ignoreStdin = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. The argument is taken whatever it looks like, even with leading dashes; at the
        // end of the list the program exits with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "qorbin-devsim: " << a << " wants a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--model") {
            const std::string v = value();
            // Exactly one character from 0 to 4 is accepted, so the cast below turns '3' into
            // model 3 and cannot get a number outside that range.
            if (v.size() != 1 || v[0] < '0' || v[0] > '4') {
                std::cerr << "qorbin-devsim: --model takes 0 to 4\n";
                return 2;
            }
            opt.model = devsim::Model(v[0] - '0');
            modelGiven = true;
        } else if (a == "--dox") opt.dox = true;
        else if (a == "--aduc") opt.aduc = true;
        else if (a == "--com") com = std::atoi(value().c_str());
        else if (a == "--home") home = value();
        else if (a == "--link") link = value();
        else if (a == "--no-link") noLink = true;
        else if (a == "--ignore-stdin") ignoreStdin = true;
        else if (a == "--idn") opt.texts.idn = value();
        else if (a == "--vers" || a == "--version") opt.texts.version = value();
        else if (a == "--vfw2") opt.texts.vfw2 = value();
        else if (a == "--vgui") opt.texts.vgui = value();
        else if (a == "--serial") opt.texts.serial = value();
        else if (a == "--new-version") opt.newVersion = value();
        else if (a == "--new-vfw2") opt.newVfw2 = value();
        else if (a == "--storage") opt.storageFolder = value();
        else if (a == "--blank-flash") opt.blankFlash = true;
        else if (a == "--boot-loader") opt.startInBootLoader = true;
        else if (a == "--line-rate") {
            const std::string v = value();
            // -1 is the mark for "auto"; other text is taken as a number.
            opt.lineRate = v == "auto" ? -1 : std::atoi(v.c_str());
        } else if (a == "--boot-delay") opt.bootDelayMs = std::atoi(value().c_str());
        else if (a == "--programmable-answer") {
            if (!modeFromText(value(), opt.programmableAnswer)) {
                std::cerr << "qorbin-devsim: --programmable-answer is echo, resend or silent\n";
                return 2;
            }
        } else if (a == "--fault") {
            std::string err;
            // Each --fault is parsed into the same opt.faults, which is how the option can be
            // repeated.
            if (!devsim::parseFault(value(), opt.faults, &err)) {
                std::cerr << "qorbin-devsim: " << err << "\n";
                return 2;
            }
        } else {
            std::cerr << "qorbin-devsim: unknown option " << a << "\n" << kUsage;
            return 2;
        }
    }
    // The loader run of --aduc is the one case that needs no model.
    if (!modelGiven && !opt.aduc) {
        std::cerr << kUsage;
        return 2;
    }
    // 0 passes because it is the value of an option not given.
    if (com < 0 || com > 256) {
        std::cerr << "qorbin-devsim: --com takes 1 to 256\n";
        return 2;
    }

    devsim::Simulator sim(opt);
    std::string error;
    // From here on failures exit with 1; wrong arguments exit with 2.
    if (!sim.start(&error)) {
        std::cerr << "qorbin-devsim: " << error << "\n";
        return 1;
    }
    // "-" fills a field that has no value: both with --no-link, the port alone with --link.
    std::string port = "-";
    std::string linked = "-";
    if (!noLink) {
        namespace fs = std::filesystem;
        // The override must be set before programFolder() is asked just below. A relative --home
        // is resolved against the current directory.
        if (!home.empty())
            platform::setProgramFolderOverride(QString::fromStdString(fs::absolute(home).string()));
        const std::string folder = platform::programFolder().toStdString();
        if (link.empty()) {
            if (com == 0) {
                // First COM number without a live link (a dangling one is ours to reuse).
                for (com = 1; com <= 256; ++com) {
                    const fs::path p = fs::path(folder) / "ports" / ("COM" + std::to_string(com));
                    std::error_code ec;
                    // exists() follows a link and is_symlink() does not. This test finds a name
                    // with nothing there, the next a link whose target is gone: with COM1 live and
                    // COM2 dangling, the search stops at 2.
                    if (!fs::is_symlink(p, ec) && !fs::exists(p, ec))
                        break;
                    if (fs::is_symlink(p, ec) && !fs::exists(p, ec))
                        break;
                }
            }
            linked = sim.linkAsCom(com, folder);
            port = "COM" + std::to_string(com);
        } else {
            linked = sim.linkAt(link);
        }
        if (linked.empty()) {
            std::cerr << "qorbin-devsim: cannot create the port link\n";
            return 1;
        }
    }
    // Printed only once the device runs and the link is made, so a parent that waits for this line
    // can open the port at once.
    say("pty=" + sim.slavePath() + " port=" + port + " link=" + linked);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A parent that closes its end of the output would otherwise end the program at the next
    // reply.
    std::signal(SIGPIPE, SIG_IGN);
    // A read in the background then fails (EIO) instead of stopping the job.
    std::signal(SIGTTIN, SIG_IGN);
    // Holds text that has no newline yet. If one read brings "stat" and the next "us\nquit\n", the
    // loop below runs "status" and then "quit".
    std::string pending;
    bool stdinOpen = !ignoreStdin;
    // Nothing in this loop drives the device; it only serves control lines and watches the stop
    // flag.
    while (!gStop) {
        // Without control lines (none wanted, input at its end, a background
        // job on a terminal) the device keeps serving until quit by a signal.
        if (!stdinOpen || !stdinReadable()) {
            ::poll(nullptr, 0, 200);
            continue;
        }
        pollfd p{0, POLLIN, 0};
        // The 200 ms limit brings the loop back to look at gStop and at the terminal's foreground
        // again. An interrupted poll() returns -1 and takes the same way.
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO))
            continue; // moved to the background meanwhile: try again later
        if (n <= 0) {
            stdinOpen = false; // end of input: no more control lines
            continue;
        }
        pending.append(buf, size_t(n));
        size_t nl;
        bool quit = false;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Matters for the flash path, which is the rest of the line and would otherwise end in
            // a carriage return.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The flag carries the end out of both loops; lines still waiting in pending are not
            // run.
            if (!control(sim, line, port)) {
                quit = true;
                break;
            }
        }
        if (quit)
            break;
    }
    // Reached both by quit and by a signal, so the simulator is stopped in either case before the
    // program ends.
    sim.stop();
    return 0;
}
