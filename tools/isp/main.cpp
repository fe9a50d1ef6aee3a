// qorbin-isp: the ISP programmer as a command-line tool. Its arguments are
// the programmer's argument list (this program's name plays argument 0).

#include "isp/IspHost.h"
#include "isp/IspPort.h"
#include "isp/IspProgrammer.h"
#include "isp/NxpDownload.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
#define QORBIN_EXAMPLE_PORT "COM5"
#else
#define QORBIN_EXAMPLE_PORT "/dev/ttyACM0"
#endif

const char* const Usage =
    "usage: qorbin-isp [--expect-part N] [options] image port baud crystal-kHz\n"
    "       qorbin-isp --read FILE [--expect-part N] [options] port baud crystal-kHz\n"
    "       qorbin-isp -h | --help | --version\n"
    "  --read FILE  reads the flash out to FILE (Intel HEX) and writes nothing;\n"
    "    blank sectors and the first 64 bytes (in ISP mode the boot loader's own\n"
    "    vectors) are left out. Restoring it is programming that file.\n"
    "  options (any letter case): -hex -bin -wipe -verify -detectonly -debug\n"
    "    -nosync -halfduplex -control -controlswap -controlinv -ADARM -PHILIPSARM\n"
    "    -pipeline (data lines without waiting for each echo; full duplex only)\n"
    "    -term -termonly -localecho -logfile\n"
    "  --expect-part N  refuse any chip but LPC N (0, the default, accepts any)\n"
    "  Escape aborts synchronisation and writing when standard input is a terminal.\n"
    "  baud: any rate the port's driver can set, e.g. 14400\n"
    "  exit status: 0 success, 1 another run result, 2 an error (exception)\n"
    "  example: qorbin-isp -wipe -verify image.hex " QORBIN_EXAMPLE_PORT " 115200 12000\n";

bool StdinRaw = false;
bool BarShown = false;

#ifdef _WIN32
// The console hands keys over one by one without echo (_getch): nothing to
// switch, only whether there is a console to read.
void MakeStdinRaw()
{
    DWORD mode = 0;
    StdinRaw = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The classic console shows no escape sequences: blank the bar's line.
const char* const ClearLine = "\r                                                \r";
#else
termios SavedStdin;

void RestoreStdin()
{
    if (StdinRaw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedStdin);
        StdinRaw = false;
    }
}

void OnSignal(int signal)
{
    if (StdinRaw)
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedStdin);
    _exit(128 + signal);
}

// Key presses arrive at once and are not echoed while the programmer runs.
void MakeStdinRaw()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &SavedStdin) != 0)
        return;
    termios raw = SavedStdin;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        StdinRaw = true;
        std::atexit(RestoreStdin);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
    }
}

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

const char* const ClearLine = "\r\033[K";
#endif

void CheckEscape()
{
    if (!StdinRaw)
        return;
    for (int key; (key = IspConsolePollKey()) >= 0;) {
        if (key == 27)
            IspAbortRequest = 1;
    }
}

void ClearBar()
{
    if (BarShown) {
        std::fputs(ClearLine, stderr);
        BarShown = false;
    }
}

void DrawBar(float percent)
{
    if (!IsTerminal(stderr))
        return;
    std::fflush(stdout);
    const int width = 40;
    int filled = static_cast<int>(percent * width / 100.0f);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '-');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(percent));
    std::fflush(stderr);
    BarShown = true;
}

std::string Printable(const uint8_t* bytes, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = bytes[i];
        char hex[8];
        switch (b) {
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        default:
            if (b >= 32 && b < 127) {
                text += static_cast<char>(b);
            } else {
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                text += hex;
            }
        }
    }
    return text;
}

bool IsNumber(const char* text)
{
    if (!*text)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

const char* const UsageLine = "usage: qorbin-isp [--expect-part N] [options] image port baud crystal-kHz\n";

// What to try when the boot loader never answered the "?" probe.
const char* const NoAnswerHint =
    "The boot loader did not answer. Is the instrument in its boot loader? Switch it off and on\n"
    "with the red key: hold the red key (2-8 seconds) until the LCD switches off, then hold it\n"
    "again (about 2 seconds) until the red LED switches on, and run this again. Check the port\n"
    "name, the baud rate and that no other program has the port open.\n";

// Refuses the run before anything is opened: says what is wrong, then the
// usage line. Exit status 2, like any error.
int Refuse(const std::string& problem)
{
    std::fprintf(stderr, "qorbin-isp: %s\n%s", problem.c_str(), UsageLine);
    return 2;
}

// The programmer's options; anything else before the four values is a
// mistake (a misspelt -verify must not go by unnoticed).
bool IsKnownOption(const char* a)
{
    static const char* const known[] = {"-wipe", "-bin", "-hex", "-logfile", "-detectonly", "-debug",
                                        "-control", "-controlswap", "-controlinv", "-halfduplex", "-ADARM",
                                        "-PHILIPSARM", "-verify", "-nosync", "-term", "-termonly", "-localecho", "-pipeline"};
    for (const char* k : known)
        if (strcasecmp(a, k) == 0)
            return true;
    return false;
}

// A file whose first character that is no white space is ':' holds Intel
// HEX records: with -bin its text would be programmed as the image.
bool LooksLikeIntelHex(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    int c;
    while ((c = std::fgetc(f)) == ' ' || c == '\t' || c == '\r' || c == '\n') {
    }
    std::fclose(f);
    return c == ':';
}

// What is wrong with the arguments (without --expect-part), or empty.
std::string ArgumentProblem(const std::vector<const char*>& args)
{
    const int argc = static_cast<int>(args.size());
    if (argc < 5)
        return "too few arguments: options, then image, port, baud rate and crystal kHz";
    bool binary = false;
    for (int i = 1; i <= argc - 5; ++i) {
        if (!IsKnownOption(args[i]))
            return std::string("unknown option '") + args[i] + "'";
        if (strcasecmp(args[i], "-bin") == 0)
            binary = true;
        else if (strcasecmp(args[i], "-hex") == 0)
            binary = false;
    }
    const char* baud = args[argc - 2];
    if (!IsNumber(baud) || std::strlen(baud) > 7 || std::atol(baud) <= 0)
        return std::string("'") + baud + "' is not a baud rate";
    // The programmer takes the crystal in kHz with up to five digits.
    const char* crystal = args[argc - 1];
    if (!IsNumber(crystal) || std::strlen(crystal) > 5 || std::atol(crystal) <= 0)
        return std::string("'") + crystal + "' is not a crystal frequency in kHz (1 to 99999)";
    if (binary && LooksLikeIntelHex(args[argc - 4]))
        return std::string(args[argc - 4]) + " holds Intel HEX records, not a binary image: use -hex";
    return {};
}

} // namespace

#ifdef _WIN32
// The wide command line as UTF-8: a path outside the ANSI code page
// arrives whole (the image is opened wide from it).
std::vector<std::string> WideArguments()
{
    std::vector<std::string> result;
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide)
        return result;
    for (int i = 0; i < n; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size_t(size) : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(std::strlen(text.c_str()));
        result.push_back(text);
    }
    LocalFree(wide);
    return result;
}
#endif

int main(int argc, char* argv[])
{
#ifdef _WIN32
    // Messages carry the paths as given: UTF-8 on the console too.
    SetConsoleOutputCP(CP_UTF8);
    static const std::vector<std::string> wide = WideArguments();
    static std::vector<char*> wideArgv;
    if (!wide.empty()) {
        for (const std::string& a : wide)
            wideArgv.push_back(const_cast<char*>(a.c_str()));
        wideArgv.push_back(nullptr);
        argc = int(wide.size());
        argv = wideArgv.data();
    }
#endif
    std::vector<const char*> args;
    args.push_back(argv[0]);
    int expectedPart = 0;
    const char* readOut = nullptr; // --read FILE
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "/?") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::fputs(IspVersionText, stdout);
            return 0;
        }
        if (std::strcmp(a, "--read") == 0 || std::strncmp(a, "--read=", 7) == 0) {
            if (a[6] == '=') {
                readOut = a + 7;
            } else if (i + 1 < argc) {
                readOut = argv[++i];
            } else {
                std::fputs("qorbin-isp: --read needs the file to read the flash out to\n", stderr);
                return 2;
            }
            if (!*readOut) {
                std::fputs("qorbin-isp: --read needs the file to read the flash out to\n", stderr);
                return 2;
            }
            continue;
        }
        const char* value = nullptr;
        if (std::strcmp(a, "--expect-part") == 0) {
            if (i + 1 >= argc) {
                std::fputs("qorbin-isp: --expect-part needs a part number\n", stderr);
                return 2;
            }
            value = argv[++i];
        } else if (std::strncmp(a, "--expect-part=", 14) == 0) {
            value = a + 14;
        }
        if (value) {
            if (!IsNumber(value) || std::strlen(value) > 6) {
                std::fprintf(stderr, "qorbin-isp: bad part number '%s'\n", value);
                return 2;
            }
            expectedPart = std::atoi(value);
            continue;
        }
        args.push_back(a);
    }

    // The file to read out to takes the image's place in the argument list.
    if (readOut) {
        if (args.size() < 4)
            return Refuse("too few arguments: options, then port, baud rate and crystal kHz");
        args.insert(args.end() - 3, readOut);
    }
    // Nothing is opened for arguments the programmer would misread.
    if (std::string problem = ArgumentProblem(args); !problem.empty())
        return Refuse(problem);

    // The run's own debug level decides what is shown; the parser says
    // which level the arguments ask for.
    int debugLevel = 2;
    try {
        IspContext options;
        IspParseOptions(options, static_cast<int>(args.size()), args.data());
        debugLevel = options.IspDebugLevel;
    } catch (const std::exception&) {
        // IspMain raises the same error below.
    }

    const bool bar = IsTerminal(stderr);
    IspHost host;
    host.report = [bar, debugLevel](int level, const std::string& text) {
        if (level > debugLevel)
            return;
        // The bar replaces the dots and bars that mark every line sent.
        if (bar && BarShown && (text == "." || text == "|"))
            return;
        ClearBar();
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    };
    host.trace = [debugLevel](int level, const uint8_t* bytes, size_t length, const std::string& caption) {
        if (level > debugLevel)
            return;
        ClearBar();
        std::printf("%s%s\n", caption.c_str(), Printable(bytes, length).c_str());
    };
    host.syncAttempt = [](int) {
        CheckEscape();
        return 1;
    };
    host.progress = [](uint32_t position, const IspContext& context) {
        CheckEscape();
        DrawBar(IspProgressPercent(position, context.imageLength));
    };
    host.finished = [](const IspContext&) {
        DrawBar(100.0f);
        if (BarShown)
            std::fputc('\n', stderr);
        BarShown = false;
    };
    host.wrongDevice = [] {
        ClearBar();
        std::fflush(stdout);
        std::fputs("Wrong device ID.\n", stderr);
    };
    host.pollKey = [] { return IspConsolePollKey(); };

    MakeStdinRaw();
    int result = 0;
    try {
        result = readOut ? IspReadMain(static_cast<int>(args.size()), args.data(), host, expectedPart, IspAbortRequest)
                         : IspMain(static_cast<int>(args.size()), args.data(), host, expectedPart, IspAbortRequest);
    } catch (const IspError& e) {
        ClearBar();
        std::fflush(stdout);
        // A file error: the programmer's fixed text, then which file and why.
        // Port and baud errors say what went wrong; "Unexpected exception."
        // before them would only hide it.
        if (e.code() == 1 || e.detail().empty())
            std::fprintf(stderr, "qorbin-isp: %s\n", e.what());
        if (!e.detail().empty())
            std::fprintf(stderr, "qorbin-isp: %s\n", e.detail().c_str());
        return 2;
    } catch (const std::exception& e) {
        ClearBar();
        std::fflush(stdout);
        std::fprintf(stderr, "qorbin-isp: %s\n", e.what());
        return 2;
    }
    ClearBar();
    std::fflush(stdout);
    if (result == NxpAborted) {
        std::fputs("qorbin-isp: aborted by the user\n", stderr);
        return 1;
    }
    if (result != 0) {
        std::fprintf(stderr, "result %d: %s\n", result, IspResultText(result).c_str());
        if (result == toInt(IspCode::NoSyncAnswer))
            std::fputs(NoAnswerHint, stderr);
        return 1;
    }
    return 0;
}
