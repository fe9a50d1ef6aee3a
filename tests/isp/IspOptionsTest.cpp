// Option parsing of a run.

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspProgrammer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The defaults describe a run without options, so a table row states only what its options change.
// A new default in the parser has to be repeated here.
struct Expect {
    int targetKind = 0;
    int fileFormat = 1;
    int program = 1;
    int wipe = 0, verify = 0, detectOnly = 0, halfDuplex = 0, noSync = 0;
    int controlLines = 0, linesSwapped = 0, linesInverted = 0, logFile = 0;
    int termOnly = 0, termAfter = 0, localEcho = 0;
    int debugLevel = 2;
    const char* crystal = "12000";
};

// crystal appears twice: here it is the argument as typed, in expect it is what the parser should
// keep. It stands last so that rows about other options can leave it out.
struct OptionCase {
    const char* name;
    std::vector<const char*> options; // between argument 0 and the four positional ones
    Expect expect;
    const char* crystal = "12000";
};

std::vector<OptionCase> Cases()
{
    // Starts from the defaults and lets the row's lambda alter them, which keeps a row down to the
    // fields its options touch.
    auto e = [](auto change) {
        Expect x;
        change(x);
        return x;
    };
    // Options match in any case but only as a whole, so -wipe2 and --wipe change nothing. Of two
    // opposite options the later wins: -BIN then -Hex ends at format 1. -detectonly and -termonly
    // also clear program. The crystal keeps its leading digits, five at most: 123456 becomes
    // 12345, and 12.5 stops at the point and gives 12.
    return {
        {"BoardFlowArguments", {"-wipe", "-verify"}, e([](Expect& x) { x.wipe = x.verify = 1; })},
        {"VerifyAnyCase", {"-VERIFY"}, e([](Expect& x) { x.verify = 1; })},
        {"VerifyMixedCase", {"-vErIfY"}, e([](Expect& x) { x.verify = 1; })},
        {"WipeUpperCase", {"-WIPE"}, e([](Expect& x) { x.wipe = 1; })},
        {"Binary", {"-bin"}, e([](Expect& x) { x.fileFormat = 0; })},
        {"BinaryThenHex", {"-BIN", "-Hex"}, e([](Expect&) {})},
        {"DetectOnly", {"-detectonly"}, e([](Expect& x) { x.detectOnly = 1; x.program = 0; })},
        {"Debug", {"-Debug"}, e([](Expect& x) { x.debugLevel = 4; })},
        {"ControlLines", {"-control", "-controlswap", "-CONTROLINV"},
         e([](Expect& x) { x.controlLines = x.linesSwapped = x.linesInverted = 1; })},
        {"HalfDuplexNoSync", {"-halfduplex", "-NoSync"}, e([](Expect& x) { x.halfDuplex = x.noSync = 1; })},
        {"Aduc", {"-adarm"}, e([](Expect& x) { x.targetKind = 1; })},
        {"AducThenPhilips", {"-ADARM", "-philipsarm"}, e([](Expect&) {})},
        {"LogFile", {"-logfile"}, e([](Expect& x) { x.logFile = 1; })},
        {"Terminal", {"-term", "-LocalEcho"}, e([](Expect& x) { x.termAfter = x.localEcho = 1; })},
        {"TerminalOnly", {"-termonly"}, e([](Expect& x) { x.termOnly = 1; x.program = 0; })},
        {"UnknownIgnored", {"-frobnicate", "--wipe", "wipe", "-wipe2"}, e([](Expect&) {})},
        {"CrystalLettersDropped", {}, e([](Expect& x) { x.crystal = "14746"; }), "14746kHz"},
        {"CrystalSixDigitsCut", {}, e([](Expect& x) { x.crystal = "12345"; }), "123456"},
        {"CrystalNoDigits", {}, e([](Expect& x) { x.crystal = ""; }), "kHz"},
        {"CrystalDigitsThenMore", {}, e([](Expect& x) { x.crystal = "12"; }), "12.5"},
    };
}

// Lets GoogleTest name the row in a failure message rather than dump its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ParseOptions : public testing::TestWithParam<OptionCase> {};

// Builds a full argument list around the row's options, parses it and compares each field of
// Expect, so an option that changes a field it should leave alone is caught too.
TEST_P(ParseOptions, FillsTheRecord)
{
    const OptionCase& c = GetParam();
    // Argument 0 is skipped by the parser, so a placeholder has to fill it. The options follow,
    // and the four positional arguments come last: two options give 1 + 2 + 4 = 7 arguments.
    std::vector<const char*> argv = {"isp"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"image.hex", "/dev/ttyACM0", "115200", c.crystal});
    IspContext context;
    // Set before parsing, because the rows expect 1 to survive unless -detectonly or -termonly
    // clears it.
    context.program = 1;
    IspParseOptions(context, int(argv.size()), argv.data());
    const Expect& x = c.expect;
    EXPECT_EQ(context.targetKind, x.targetKind);
    EXPECT_EQ(context.fileFormat, x.fileFormat);
    EXPECT_EQ(context.program, x.program);
    EXPECT_EQ(context.wipe, x.wipe);
    EXPECT_EQ(context.verify, x.verify);
    EXPECT_EQ(context.detectOnly, x.detectOnly);
    EXPECT_EQ(context.halfDuplex, x.halfDuplex);
    EXPECT_EQ(context.noSync, x.noSync);
    EXPECT_EQ(context.controlLines, x.controlLines);
    EXPECT_EQ(context.linesSwapped, x.linesSwapped);
    EXPECT_EQ(context.linesInverted, x.linesInverted);
    EXPECT_EQ(context.logFile, x.logFile);
    EXPECT_EQ(context.termOnly, x.termOnly);
    EXPECT_EQ(context.termAfter, x.termAfter);
    EXPECT_EQ(context.localEcho, x.localEcho);
    EXPECT_EQ(context.IspDebugLevel, x.debugLevel);
    EXPECT_EQ(context.crystal, x.crystal);
    // The positional arguments are the same in each row apart from the crystal. They must be found
    // at the end however many options come before them.
    EXPECT_EQ(context.inputFile, "image.hex");
    EXPECT_EQ(context.portName, "/dev/ttyACM0");
    EXPECT_EQ(context.baudRate, "115200");
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseOptions, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The board flows pass seven arguments; the first plays the program name, so
// "-hex" there is skipped.
TEST(IspOptions, FirstArgumentIsSkipped)
{
    const char* argv[] = {"-bin", "-wipe", "-verify", "image.hex", "COM3", "115200", "12000"};
    IspContext context;
    IspParseOptions(context, 7, argv);
    // Still 1 although -bin is in the list, because it sits in position 0. The same word among the
    // options gives 0.
    EXPECT_EQ(context.fileFormat, 1);
    EXPECT_EQ(context.wipe, 1);
    EXPECT_EQ(context.verify, 1);
}

// The count includes the program name, so only three of the four positional arguments are there.
// The run has to end with the file error and not with one about the port.
TEST(IspOptions, FourArgumentsAreCantOpenFileBeforeAnythingOpens)
{
    const char* argv[] = {"isp", "image.hex", "/dev/null", "115200"};
    try {
        IspMain(4, argv);
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Can`t open file");
    }
}

// A step's code with 0 in it came from an answer that did not fit: never
// told as CMD_SUCCESS.
TEST(IspOptions, ResultTextsOfRefusedSteps)
{
    // The high byte of a result is the step and the low byte its code, shown in decimal: 0x1303 is
    // step 0x13, erase, with code 3, and 0x16FF is step 0x16 with 255.
    const struct {
        int result;
        const char* text;
    } cases[] = {
        {0x1700, "go refused (the answer did not match the command)"},
        {0x1303, "erase refused (3 DST_ADDR_ERROR)"},
        {0x16FF, "copy or compare refused (255 no or unreadable answer)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IspResultText(c.result), c.text) << c.result;
}

} // namespace
