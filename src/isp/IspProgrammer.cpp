/*
 * Runs one programming job from start to end, fed either by an argument list or by an options
 * struct. Both routes fill an IspContext with defaults and the caller's choices, then hand it to
 * IspPerform, which loads the image, opens the port, talks to the target and enters the terminal.
 * The argument-list entries return the bare result number and let exceptions through, while IspRun
 * turns standard exceptions and failure numbers into a readable IspResult. The context must be
 * filled before IspPerform, as its fields decide which steps run.
 */
#include "isp/IspProgrammer.h"

#include "isp/AducDownload.h"
#include "isp/IspImage.h"
#include "isp/IspPort.h"
#include "isp/IspSerial.h"
#include "isp/IspTerm.h"
#include "isp/NxpDownload.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

std::atomic<int> IspAbortRequest {0};

IspContext::IspContext() = default;
IspContext::~IspContext() = default;

void IspParseOptions(IspContext& c, int argc, const char* const argv[])
{
    // The program name and the four closing arguments make five. The code below relies on IspFatal
    // not returning, since it indexes argv[argc - 4].
    if (argc < 5) {
        if (c.IspDebugLevel < 2)
            c.IspDebugLevel = 2;
        IspFatal(1, "too few arguments: options, then image, port, baud rate and crystal kHz");
    }
    // Options fill argv[1] to argv[argc - 5]: with argc 7, arguments 1 and 2 are options and 3 to
    // 6 are image, port, baud rate and crystal. Case is ignored, and of two conflicting options
    // the later wins, so "-bin -hex" leaves fileFormat at 1.
    for (int i = 1; i <= argc - 5; ++i) {
        const char* a = argv[i];
        auto is = [a](const char* option) { return strcasecmp(a, option) == 0; };
        if (is("-wipe"))
            c.wipe = 1;
        else if (is("-bin"))
            c.fileFormat = 0;
        else if (is("-hex"))
            c.fileFormat = 1;
        else if (is("-logfile"))
            c.logFile = 1;
        else if (is("-detectonly")) {
            c.detectOnly = 1;
            c.program = 0;
        } else if (is("-debug"))
            c.IspDebugLevel = 4;
        else if (is("-control"))
            c.controlLines = 1;
        else if (is("-controlswap"))
            c.linesSwapped = 1;
        else if (is("-controlinv"))
            c.linesInverted = 1;
        else if (is("-halfduplex"))
            c.halfDuplex = 1;
        else if (is("-ADARM"))
            c.targetKind = 1;
        else if (is("-PHILIPSARM"))
            c.targetKind = 0;
        else if (is("-Verify"))
            c.verify = 1;
        else if (is("-nosync"))
            c.noSync = 1;
        else if (is("-pipeline"))
            c.pipeline = 1;
        else
            IspTerminalOption(c, a);
    }
    c.inputFile = argv[argc - 4];
    c.portName = argv[argc - 3];
    c.baudRate = argv[argc - 2];
    c.crystal.clear();
    // Keeps the leading digits, five at most: "14745.6" gives "14745", "120000" gives "12000", and
    // text without a leading digit leaves the crystal empty.
    for (const char* p = argv[argc - 1]; *p && std::isdigit(static_cast<unsigned char>(*p)) && c.crystal.size() < 5; ++p)
        c.crystal += *p;
}

int IspPerform(IspContext& c)
{
    try {
        IspReport(c, 2, "%s", IspVersionText);
        // Loading comes before the port is opened, so an exception over the image leaves the
        // target untouched.
        if (c.program)
            IspLoadImage(c);
        IspOpenPort(c);
        IspLineSequence(c, 0);
        IspPurgePort(c);
        if (c.program || c.detectOnly || !c.readOutPath.empty()) {
            // Stays -1 for a targetKind other than 0 or 1, which then ends the run as a failure.
            int result = -1;
            if (c.targetKind == 0)
                result = NxpProgram(c);
            else if (c.targetKind == 1)
                result = AducProgram(c);
            if (result != 0) {
                IspClosePort(c);
                return result;
            }
        }
        if (c.startAddress == 0 || c.termOnly)
            IspLineSequence(c, 1);
        IspTerminal(c);
        IspClosePort(c);
        return 0;
    } catch (...) {
        // This is also reached when loading or opening threw, so IspClosePort has to cope with a
        // port that was never opened. The bare rethrow keeps the exception's type, which IspRun's
        // handlers tell apart.
        IspClosePort(c);
        throw;
    }
}

namespace {
// A run from an argument list, as IspMain starts it; `readOut`: the image
// position names the file the flash is read out to, and nothing is written.
int RunArguments(int argc, const char* const argv[], const IspHost& host, int expectedPart,
                 std::atomic<int>& abortRequest, bool readOut)
{
    IspContext context;
    context.host = host;
    context.IspExpectedPart = expectedPart;
    // Only the address is kept, so the caller's flag must outlive the run.
    context.abortRequest = &abortRequest;
    // Defaults go in before parsing, which overwrites just what the options name.
    context.IspDebugLevel = 2;
    context.targetKind = 0;
    context.fileFormat = 1;
    context.program = 1;
    IspParseOptions(context, argc, argv);
    if (readOut) {
        // Done after parsing to override it: with program at 0, IspPerform doesn't try to load the
        // output file as an image, and the non-empty readOutPath still takes it to the target.
        context.program = 0;
        context.detectOnly = 0;
        if (context.targetKind != 0)
            IspFatal(3, "only an NXP LPC boot loader reads its flash out");
        context.readOutPath = context.inputFile;
    }
    return IspPerform(context);
}
} // namespace

int IspMain(int argc, const char* const argv[], const IspHost& host, int expectedPart,
            std::atomic<int>& abortRequest)
{
    return RunArguments(argc, argv, host, expectedPart, abortRequest, false);
}

int IspReadMain(int argc, const char* const argv[], const IspHost& host, int expectedPart,
                std::atomic<int>& abortRequest)
{
    return RunArguments(argc, argv, host, expectedPart, abortRequest, true);
}

namespace {
std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}
} // namespace

IspResult IspRun(const IspOptions& options, const IspHost& host, std::atomic<int>& abortRequest)
{
    IspContext context;
    // The last errors the run reported (a refused command, then the boot
    // loader's meaning of its number): the reason in its own words.
    std::string lastErrors[2];
    context.host = host;
    // The wrapper holds its own copy of the host's report, so it forwards to that and not to
    // itself. It refers to lastErrors on this stack frame and must not be called once IspRun has
    // returned.
    context.host.report = [&lastErrors, report = host.report](int level, const std::string& text) {
        if (level == 1 && !Trimmed(text).empty()) {
            // Keeps the latest two, oldest first: after A, B and C the array holds B and C.
            lastErrors[0] = std::move(lastErrors[1]);
            lastErrors[1] = Trimmed(text);
        }
        if (report)
            report(level, text);
    };
    context.IspExpectedPart = options.expectedPart;
    context.abortRequest = &abortRequest;
    context.IspDebugLevel = 2;
    context.targetKind = 0;
    context.fileFormat = options.hexFile ? 1 : 0;
    context.program = 1;
    context.wipe = options.wipe ? 1 : 0;
    context.verify = options.verify ? 1 : 0;
    context.pipeline = options.pipeline ? 1 : 0;
    // Unlike in RunArguments, program stays 1, so a backup path adds a read-out to the programming
    // instead of replacing it.
    context.readOutPath = options.backupPath;
    context.inputFile = options.image;
    context.portName = options.port;
    context.baudRate = std::to_string(options.baudRate);
    // Same five-digit limit as in IspParseOptions.
    context.crystal = std::to_string(options.crystalKHz).substr(0, 5);

    IspResult result;
    try {
        result.number = IspPerform(context);
    } catch (const IspError& e) {
        result.code = IspCode::Exception;
        result.number = toInt(IspCode::Exception);
        result.text = e.detail().empty() ? e.what() : std::string(e.what()) + " (" + e.detail() + ")";
        return result;
    } catch (const std::exception& e) {
        result.code = IspCode::Exception;
        result.number = toInt(IspCode::Exception);
        result.text = e.what();
        return result;
    }
    result.code = IspCodeOf(result.number);
    // Filled in even when the run failed afterwards, so the caller learns of a backup that was
    // written.
    if (context.readOutWritten)
        result.backupFile = context.readOutPath;
    result.backupNote = context.readOutNote;
    if (result.number != 0) {
        result.text = IspResultText(result.number);
        // A copy, because result.text grows in the loop below while the comparison needs the bare
        // meaning.
        const std::string meaning = result.text;
        const auto same = [&meaning](const std::string& error) {
            return error.size() == meaning.size() &&
                   std::equal(error.begin(), error.end(), meaning.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                   });
        };
        // With meaning M and errors E1 and E2, the text becomes "M: E1; E2 (result 5)"; if E1
        // equals M apart from case, it is "M: E2 (result 5)".
        const char* joint = ": ";
        for (const std::string& error : lastErrors) {
            if (error.empty() || same(error))
                continue;
            result.text += joint + error;
            joint = "; ";
        }
        result.text += " (result " + std::to_string(result.number) + ")";
    }
    return result;
}
