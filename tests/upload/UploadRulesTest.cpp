// The upload job's rules that need no device: routing by name, the overall
// percent, the waits' steps, the clock command and the programmer's
// arguments.
#include "upload/BoardFlows.h"
#include "upload/ItemRoutes.h"
#include "upload/Progress.h"
#include "upload/Outcome.h"
#include "upload/UploadJob.h"

#include "packages/ItemDescription.h"

#include "TestPaths.h"

#include <QFile>

#include <QDateTime>
#include <gtest/gtest.h>

using namespace upload;

// Case is ignored in the prefix but counts in the extension: GS_FWX_1.zip is still an archive sent
// by members, while ls_fwd_370.HEX drops out of the board flows. A bare "hex" without a dot is a
// plain file too.
TEST(ItemRoutes, StartHandlerComparesLowerCasePrefixesAndTheExactExtension)
{
    const struct {
        const char *name;
        StartRoute route;
    } cases[] = {
        {"ls_fwx_509.zip", StartRoute::ArchiveMember},
        {"GS_FWX_1.zip", StartRoute::ArchiveMember},
        {"LS_GUI_x.zip", StartRoute::UnzipMember},
        {"gs_gui_1.zip", StartRoute::UnzipMember},
        {"vorsil_gui_2.zip", StartRoute::UnzipMember},
        {"fsu_fwz_1.zip", StartRoute::UnzipMember},
        {"notes.txt", StartRoute::SingleFile},
        {"ls_fwd_370.HEX", StartRoute::SingleFile}, // capitals: a plain file
        {"ls_fwd_370.hex", StartRoute::BoardFlow},
        {"image.hex", StartRoute::BoardFlow},
        {"hex", StartRoute::SingleFile},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RouteForStart(QString::fromLatin1(c.name)), c.route) << c.name;
}

// The flow follows the kind the grid's description reads, whatever the
// name's case: a row shown as secondary firmware goes to the analog board.
TEST(ItemRoutes, BoardFlowIsChosenByTheKindTheDescriptionReads)
{
    // Digital is what remains when a name matches neither of the other kinds: x.hex has no known
    // prefix, and in ls_fwax_1.hex the extra letter after "fwa" breaks the match.
    const struct {
        const char *name;
        BoardFlowKind kind;
    } cases[] = {
        {"ls_fmt_1.hex", BoardFlowKind::Format},     {"vorsil_fmt_1.hex", BoardFlowKind::Format},
        {"gs_fmt_1.hex", BoardFlowKind::Format},     {"LS_FMT_1.hex", BoardFlowKind::Format},
        {"ls_fwa_1.hex", BoardFlowKind::Analog},     {"fsu_fw2_1.hex", BoardFlowKind::Analog},
        {"gs_fwa_1.hex", BoardFlowKind::Analog},     {"LS_FWA_250.hex", BoardFlowKind::Analog},
        {"Ls_Fw2_250.hex", BoardFlowKind::Analog},   {"vorsil_fwa_1.hex", BoardFlowKind::Analog},
        {"ls_fwd_370.hex", BoardFlowKind::Digital},  {"LS_FWD_370.hex", BoardFlowKind::Digital},
        {"ls_fw_1.hex", BoardFlowKind::Digital},     {"x.hex", BoardFlowKind::Digital},
        {"ls_fwax_1.hex", BoardFlowKind::Digital},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FlowForName(QString::fromLatin1(c.name)), c.kind) << c.name;
        // Comparing two booleans checks both directions: an Analog name must be described as
        // "Secondary...", and a name of another kind must not be. The same holds for "Format", so
        // a change to one module's name rules without the other fails here.
        const QString description = packages::DescribeItem(QString::fromLatin1(c.name));
        EXPECT_EQ(description.startsWith(QLatin1String("Secondary")), c.kind == BoardFlowKind::Analog) << c.name;
        EXPECT_EQ(description.startsWith(QLatin1String("Format")), c.kind == BoardFlowKind::Format) << c.name;
    }
}

TEST(ItemRoutes, TheChainsUnpackListHasNoGaugeNames)
{
    EXPECT_TRUE(ChainItemIsUnpacked(QStringLiteral("LS_GUI_1.zip")));
    EXPECT_TRUE(ChainItemIsUnpacked(QStringLiteral("fsu_fwz_1.zip")));
    // RouteForStart sends gs_gui_1.zip to UnzipMember, yet the chain's own check refuses it. The
    // two lists differ on purpose in these tests and cannot be merged into one.
    EXPECT_FALSE(ChainItemIsUnpacked(QStringLiteral("gs_gui_1.zip")));
    EXPECT_FALSE(ChainItemIsUnpacked(QStringLiteral("gs_fwz_1.zip")));
    EXPECT_EQ(UnderscoreCount(QStringLiteral("ls_dt_5_09_en.hex")), 4);
}

// The new firmware's version answer: a boot loader still running echoes the
// query (or greets its '?'); neither is the firmware answering.
TEST(BoardFlows, OnlyTheFirmwaresTextAnswersTheVersionQuery)
{
    // The echo is refused when it is the whole answer, with "\r\n" or with "\r" alone. One more
    // character, as in "SYST:VERS?x", makes it an answer, and so is "Error": the firmware spoke,
    // even if it did not know the query.
    const struct {
        QByteArray answer;
        bool isAnswer;
    } cases[] = {
        {"2.50\r\n", true},          {"Error\r\n", true},         {"", false},
        {"SYST:VERS?\r\n", false},   {"SYST:VERS?\r", false},      {"Synchronized\r\n", false},
        {"SYST:VERS?x\r\n", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsVersionAnswer(c.answer), c.isAnswer) << c.answer.toStdString();
}

TEST(OverallPercent, WeighsSelectedItemsBySize)
{
    // Adding half the total before the integer division rounds to the nearest percent: 62.5
    // becomes 63. With a percent of -1 the current row adds nothing, so 1000 of 4000 gives (100000
    // + 2000) / 4000 = 25. With nothing selected the total is 0 and the expected result is 0, so
    // the division must not be reached.
    const struct {
        const char *what;
        QList<int32_t> sizes;
        QList<bool> selected;
        int current;
        double percent;
        int expected;
    } cases[] = {
        // 1000 + 1500 of 4000: (2500 * 100 + 2000) / 4000
        {"second of two at half", {1000, 3000, 9600}, {true, true, false}, 1, 50, 63},
        {"unselected items weigh nothing", {1000, 5000, 3000, 9600}, {true, false, true, false}, 2, 50, 63},
        {"a cancelled row counts as 0", {1000, 3000, 9600}, {true, true, false}, 1, -1, 25},
        {"clock step below 100", {1000, 9600}, {true, true}, 1, 99, 99},
        {"clock step at 100", {1000, 9600}, {true, true}, 1, 100, 100},
        {"all done", {1000, 3000, 9600}, {true, true, false}, 1, 100, 100},
        {"nothing selected weighs 0", {1000, 9600}, {false, false}, 0, -1, 0},
        {"no items at all", {9600}, {false}, 0, 100, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OverallPercent(c.sizes, c.selected, c.current, c.percent), c.expected) << c.what;
    EXPECT_EQ(ProgressCaption(9, 45), QStringLiteral("QRB COM9-45%"));
}

TEST(WaitWithMessages, SleepsInStepsOfFifty)
{
    // Full steps of 50 come first and the remainder last, and the steps add up to the wait. An
    // exact multiple such as 100 gets no trailing step of 0, and a wait of 0 gives no step at all.
    EXPECT_EQ(WaitSteps(120), (QList<int>{50, 50, 20}));
    EXPECT_EQ(WaitSteps(30), (QList<int>{30}));
    EXPECT_EQ(WaitSteps(100), (QList<int>{50, 50}));
    EXPECT_TRUE(WaitSteps(0).isEmpty());
}

// A backup's name: what the device told is reduced to characters that stay
// inside the backups folder.
TEST(BackupFileName, ModelSerialBoardAndTime)
{
    // The single-digit minute and second appear in the names as 100509, so the zero padding is
    // covered as well.
    const QDateTime when(QDate(2026, 12, 18), QTime(10, 5, 9));
    // Spaces around the serial are trimmed and those inside the model become underscores. In
    // "../../etc/x" the leading dots go and the slashes turn into underscores, which leaves
    // "_.._etc_x" as one plain name part. From ".." nothing is left, so it is named like an empty
    // serial. Part 2468 is written as digital and 2138 as analog.
    const struct {
        const char *model, *serial;
        int part;
        const char *name;
    } cases[] = {
        {"Lab Standard 2x20", "LS12345", 2468, "Lab_Standard_2x20_LS12345_digital_20261218-100509.hex"},
        {"Gauge Standard 2x20", " 77-A ", 2138, "Gauge_Standard_2x20_77-A_analog_20261218-100509.hex"},
        {"", "", 2468, "unknown-model_unknown-serial_digital_20261218-100509.hex"},
        {"Vorsil 5280", "../../etc/x", 2468, "Vorsil_5280__.._etc_x_digital_20261218-100509.hex"},
        {"Vorsil 5280", "..", 2468, "Vorsil_5280_unknown-serial_digital_20261218-100509.hex"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeviceBoardFlows::BackupFileName(QString::fromUtf8(c.model), QString::fromUtf8(c.serial), c.part, when),
                  QString::fromUtf8(c.name))
            << c.serial;
}

TEST(UploadJobText, DateTimeCommandPadsAllButTheYear)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 3));
    // The double quotes belong to the command itself, so they are part of the expected bytes.
    EXPECT_EQ(UploadJob::DateTimeCommand(when), QByteArray("SYST:TIM \"2024-03-05 09:07:03\""));
}

// Outcomes are named once: the usage text, docs/exit-codes.md and the man page give
// every code with the table's words, and the first failure wins.
TEST(Outcomes, EveryExitCodeIsDocumentedWithTheTablesMeaning)
{
    // A file that cannot be opened reads as an empty string. The two assertions below catch that
    // before the loop, which would otherwise report a missing text for each code instead of the
    // missing file.
    auto read = [](const char *relative) {
        QFile f(QString::fromStdString(TestSourcePath(relative)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString readme = read("docs/exit-codes.md");
    const QString man = read("packaging/man/qorbin-usb.1.in");
    const QString usage = ExitCodeUsage();
    ASSERT_FALSE(readme.isEmpty());
    ASSERT_FALSE(man.isEmpty());
    for (const ExitCodeRow &row : kExitCodes) {
        const QString meaning = QLatin1String(row.meaning);
        EXPECT_EQ(ExitCodeMeaning(toInt(row.code)), meaning);
        // The Markdown row is matched with its exact spacing: code, exit status, meaning. Whoever
        // rewords a meaning in kExitCodes has to change this document and the man page in the same
        // words.
        EXPECT_TRUE(readme.contains(QStringLiteral("| %1 | %2 | %3 |").arg(toInt(row.code)).arg(exitStatus(row.code)).arg(meaning)))
            << "docs/exit-codes.md: " << meaning.toStdString();
        // The closing bracket is left out of the pattern, so the man page may add words after the
        // meaning.
        EXPECT_TRUE(man.contains(QStringLiteral("%1 (%2").arg(exitStatus(row.code)).arg(meaning))) << "man: " << meaning.toStdString();
        EXPECT_TRUE(usage.contains(meaning)) << "usage: " << meaning.toStdString();
    }
    EXPECT_EQ(ExitCodeMeaning(-9), QStringLiteral("unknown outcome"));
}

TEST(Outcomes, TheFirstFailureWinsAndNothingOverwritesIt)
{
    // Success passed to fail() is not a failure: it neither sets the ending nor calls onFail. In
    // the last row the later TransferFailed and Success leave Cancelled in place.
    const struct {
        QList<ExitCode> fails;
        ExitCode ending;
    } cases[] = {
        {{}, ExitCode::Success},
        {{ExitCode::Success}, ExitCode::Success},
        {{ExitCode::PortNotOpened, ExitCode::TransferFailed}, ExitCode::PortNotOpened},
        {{ExitCode::BoardFailed, ExitCode::Cancelled}, ExitCode::BoardFailed},
        {{ExitCode::Cancelled, ExitCode::TransferFailed, ExitCode::Success}, ExitCode::Cancelled},
    };
    for (const auto &c : cases) {
        RunEnding ending;
        // Counts the onFail calls: one for the failure that sets the ending, none for those that
        // follow it.
        int told = 0;
        ending.onFail = [&](ExitCode, const QString &) { ++told; };
        for (ExitCode code : c.fails)
            ending.fail(code, QStringLiteral("x"));
        EXPECT_EQ(ending.code(), c.ending);
        EXPECT_EQ(told, c.ending == ExitCode::Success ? 0 : 1);
    }
}
