// The fit of a package to a device, case by case: which packages are
// refused and why, which would downgrade, and which go.
#include "packages/PackageFit.h"
#include "ParamName.h"

#include <gtest/gtest.h>

using packages::FitReason;

namespace {

// One row describes a package, its members and a device, along with the verdict they must lead to.
// The strings are plain literals and are converted only when the test runs.
struct FitCase {
    const char *what;
    const char *package;
    std::vector<std::pair<const char *, bool>> items; // name, ticked
    // -1 means no model is known, in which case a member for some particular model cannot be
    // refused on that ground.
    int model;
    // When false, the model is merely the one selected for the device, and the refusal text has to
    // say so.
    bool identified;
    const char *digital; // nullptr: not known
    const char *analog;
    FitReason expected;
    // Matched as a substring, so a row can quote just the words that matter to it; some rows quote
    // the full sentence to fix its wording.
    const char *says; // part of the text
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as FitCase.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.what; }

// Builds the device side of a case. Versions are handed over both as numbers, which can be
// compared, and as the original text, which the messages quote.
packages::FitDevice Device(const FitCase &c)
{
    packages::FitDevice d;
    d.model = c.model;
    d.identified = c.identified;
    // Every identified device gets the same identification whatever its model, which is why the
    // expected texts repeat it in brackets.
    d.identification = c.identified ? QStringLiteral("LS 7320") : QString();
    // A null version returns early and leaves the known flag and the numbers as FitDevice
    // initialises them, which is how a row says the device did not tell.
    auto version = [](const char *t, bool *known, platform::FirmwareVersion *v, QString *text) {
        if (!t)
            return;
        *known = true;
        *text = QString::fromLatin1(t);
        // "2.48" becomes major 2 and minor 48. A one-digit minor is not padded here: "3.7" would
        // give 7 rather than 70, so rows should write both digits.
        const QStringList parts = text->split(QLatin1Char('.'));
        v->major = parts.value(0).toLong();
        // value() returns an empty string for a missing part and toLong() turns that into 0, so a
        // version without a dot does not read out of range.
        v->minor = parts.value(1).toLong();
    };
    version(c.digital, &d.digitalKnown, &d.digital, &d.digitalText);
    version(c.analog, &d.analogKnown, &d.analog, &d.analogText);
    return d;
}

class PackageFit : public ::testing::TestWithParam<FitCase> {};

// A downgrade needs a ticked member with a version below the device's: 290 reads as 2.90, under
// 3.70, while 360 against 3.60 is equal and fits. Each board is compared with its own version, so
// a newer primary image does not hide an older second-board one (2.40 against 2.48). A refusal
// outranks a downgrade when both apply. With nothing ticked, notes.txt is refused but a package
// with a real member fits, because leaving that member out is a choice.
const FitCase kCases[] = {
    {"lab standard package on a lab standard", "ls_fw_510.zip",
     {{"ls_fwd_370.hex", true}, {"ls_gui_50904slk.zip", true}}, 2, true, "3.60", "2.48", FitReason::Fits, ""},
    {"the same firmware again is no downgrade", "ls_fwd_360.hex", {{"ls_fwd_360.hex", true}}, 2, true, "3.60",
     nullptr, FitReason::Fits, ""},
    {"a lab standard 2x20 package on a 2x30", "ls_fw_510.zip", {{"ls_gui_50904slk.zip", true}}, 1, true, "3.60",
     nullptr, FitReason::Fits, ""},
    {"field service unit package on a lab standard", "fsu_fw_100.zip",
     {{"fsu_fwd_100.hex", true}, {"fsu_gui_50904slk.zip", true}}, 2, true, "3.60", nullptr, FitReason::OtherModel,
     "is a package for the Field Service Unit"},
    {"field service unit members in a neutral package", "update.zip", {{"fsu_gui_50904slk.zip", true}}, 2, true,
     "3.60", nullptr, FitReason::OtherModel, "fsu_gui_50904slk.zip is for a Field Service Unit"},
    {"a package for another model names its members once", "fsu_fw_100.zip",
     {{"fsu_fmt.zip", true}, {"fsu_fwd_100.hex", true}, {"fsu_gui_50904slk.zip", true}}, 2, true, "3.60", nullptr,
     FitReason::OtherModel,
     "fsu_fw_100.zip is a package for the Field Service Unit; the device is a Lab Standard 2x20 (LS 7320). Its "
     "members are for a Field Service Unit too: fsu_fmt.zip, fsu_fwd_100.hex and fsu_gui_50904slk.zip."},
    {"members of two other models in one line", "update.zip",
     {{"fsu_fwd_100.hex", true}, {"gs_fwd_100.hex", true}, {"fsu_gui_50904slk.zip", true}}, 2, true, "3.60", nullptr,
     FitReason::OtherModel,
     "fsu_fwd_100.hex and fsu_gui_50904slk.zip are for a Field Service Unit; gs_fwd_100.hex is for a Gauge Standard "
     "2x20; the device is a Lab Standard 2x20 (LS 7320)."},
    {"lab standard image on a vorsil", "ls_fwd_370.hex", {{"ls_fwd_370.hex", true}}, 4, true, "1.45", nullptr,
     FitReason::OtherModel, "is for a Lab Standard"},
    {"an unticked member of another model is not checked", "update.zip",
     {{"ls_gui_50904slk.zip", true}, {"gs_fwd_100.hex", false}}, 2, true, "3.60", nullptr, FitReason::Fits, ""},
    {"a device that did not answer is checked against the selected model", "vorsil_fw_100.zip",
     {{"vorsil_fwd_150.hex", true}}, 2, false, nullptr, nullptr, FitReason::OtherModel,
     "the device did not identify itself, and the model selected for it is the Lab Standard 2x20"},
    {"no model known: only what can be told", "vorsil_fw_100.zip", {{"vorsil_fwd_150.hex", true}}, -1, false,
     nullptr, nullptr, FitReason::Fits, ""},
    {"a text file sets only the clock", "notes.txt", {{"notes.txt", false}}, 2, true, "3.60", nullptr,
     FitReason::NothingToUpload, "holds nothing to upload"},
    {"an empty package", "ls_fw_510.zip", {}, 2, true, "3.60", nullptr, FitReason::NothingToUpload,
     "holds nothing to upload"},
    {"a plain file ticked by hand goes", "notes.txt", {{"notes.txt", true}}, 2, true, "3.60", nullptr,
     FitReason::Fits, ""},
    {"the clock alone from a real package is a choice", "ls_fw_510.zip", {{"ls_gui_50904slk.zip", false}}, 2, true,
     "3.60", nullptr, FitReason::Fits, ""},
    {"a second-board image on a vorsil", "vorsil_fwa_100.hex", {{"vorsil_fwa_100.hex", true}}, 4, true, "1.45",
     nullptr, FitReason::OtherBoard, "no such board"},
    // The board comes from the kind the row's description reads, with or
    // without a model prefix, whatever the case.
    {"a second-board image of no model on a vorsil", "board_fwa_100.hex", {{"board_fwa_100.hex", true}}, 4, true,
     "1.45", nullptr, FitReason::OtherBoard, "no such board"},
    {"a second-board image in capitals on a vorsil", "VORSIL_FW2_100.hex", {{"VORSIL_FW2_100.hex", true}}, 4, true,
     "1.45", nullptr, FitReason::OtherBoard, "no such board"},
    {"a second-board image on a gauge standard", "gs_fwa_250.hex", {{"gs_fwa_250.hex", true}}, 3, true, "3.60",
     nullptr, FitReason::Fits, ""},
    {"older digital firmware", "ls_fwd_290.hex", {{"ls_fwd_290.hex", true}}, 2, true, "3.70", "2.48",
     FitReason::Downgrade, "firmware 3.70 with the older 2.90"},
    {"older analog firmware", "ls_fw_510.zip", {{"ls_fwa_240.hex", true}, {"ls_fwd_370.hex", true}}, 2, true,
     "3.60", "2.48", FitReason::Downgrade, "second-board firmware 2.48 with the older 2.40"},
    {"a one-board device's firmware", "vorsil_fw_100.zip", {{"vorsil_fw_140.hex", true}}, 4, true, "1.45", nullptr,
     FitReason::Downgrade, "1.45 with the older 1.40"},
    {"an unticked older firmware is no downgrade", "ls_fw_510.zip",
     {{"ls_fwd_290.hex", false}, {"ls_gui_50904slk.zip", true}}, 2, true, "3.70", nullptr, FitReason::Fits, ""},
    {"a version the device did not tell is no downgrade", "ls_fwd_290.hex", {{"ls_fwd_290.hex", true}}, 2, false,
     nullptr, nullptr, FitReason::Fits, ""},
    {"a refusal wins over a downgrade", "update.zip", {{"ls_fwd_290.hex", true}, {"fsu_fwd_100.hex", true}}, 2,
     true, "3.70", nullptr, FitReason::OtherModel, "fsu_fwd_100.hex is for a Field Service Unit"},
};

} // namespace

TEST_P(PackageFit, VerdictAndReason)
{
    const FitCase &c = GetParam();
    QList<packages::FitItem> items;
    // The order of the members is kept, since the expected texts list them in that order.
    for (const auto &[name, ticked] : c.items)
        items.append({QString::fromLatin1(name), ticked});
    const packages::FitVerdict v = packages::CheckPackageFit(QString::fromLatin1(c.package), items, Device(c));
    // Compared as integers because gtest has no readable form for the enum; the name and text are
    // added to the message instead.
    EXPECT_EQ(int(v.reason), int(c.expected)) << packages::FitReasonName(v.reason) << ": " << v.text.toStdString();
    EXPECT_TRUE(v.text.contains(QLatin1String(c.says))) << v.text.toStdString();
    // A downgrade is reported but not refused, so callers that test only refused() will let it
    // through.
    EXPECT_EQ(v.refused(), c.expected != FitReason::Fits && c.expected != FitReason::Downgrade);
    // One line however many members are for another model.
    if (c.expected == FitReason::OtherModel) {
        EXPECT_FALSE(v.text.contains(QLatin1Char('\n'))) << v.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PackageFit, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return ParamName(info, info.param.what); });

// Only two numbers are returned, and a third part survives in the text alone: 50904 gives 5 and 9
// with the text 5.09.04. Digits may also be split by an underscore, as in 1_41, and a lone 3 has
// minor 0.
TEST(MemberVersion, DigitsAfterTheKind)
{
    const struct {
        const char *name;
        bool has;
        long major, minor;
        const char *text;
    } cases[] = {
        {"ls_fwd_290.hex", true, 2, 90, "2.90"}, {"ls_gui_50904slk.zip", true, 5, 9, "5.09.04"},
        {"ls_fwd.hex", false, 0, 0, ""},         {"vorsil_fw_1_41.hex", true, 1, 41, "1.41"},
        {"ls_fwd_abc.hex", false, 0, 0, ""},     {"fsu_fw_3.hex", true, 3, 0, "3"},
    };
    for (const auto &c : cases) {
        // Declared inside the loop, so a row cannot pass on values left by the one before.
        platform::FirmwareVersion v;
        QString text;
        EXPECT_EQ(packages::MemberVersion(QString::fromLatin1(c.name), &v, &text), c.has) << c.name;
        // Without a version the outputs are not compared, so the zeros in those rows are only
        // fillers.
        if (!c.has)
            continue;
        EXPECT_EQ(v.major, c.major) << c.name;
        EXPECT_EQ(v.minor, c.minor) << c.name;
        EXPECT_EQ(text, QLatin1String(c.text)) << c.name;
    }
}

// After an upload: the firmware members' versions against what the device
// reports; a user interface or data member carries none to check.
TEST(VersionCheck, MembersVersionsAgainstTheDevicesAnswers)
{
    // Here the versions are strings as the device answers them, and an empty string stands for no
    // answer.
    const struct {
        const char *what;
        QStringList uploaded;
        const char *digital, *analog;
        // Tells whether this device is asked for its second board's version. If not, a
        // second-board member is left out of the check instead of counting as a mismatch.
        bool asksAnalog;
        // The two flags are separate because matches stays true when nothing was compared; only
        // checked tells a confirmed upload from one that could not be confirmed.
        bool checked, matches;
        const char *says;
    } cases[] = {
        {"both boards as the package says", {"ls_fwd_370.hex", "ls_fwa_250.hex"}, "3.70", "2.50", true, true, true, ""},
        {"\"3.7\" is 3.70", {"ls_fwd_370.hex"}, "3.7", "2.48", true, true, true, ""},
        {"the digital board runs another firmware", {"ls_fwd_290.hex", "ls_fwa_248.hex"}, "3.70", "2.48", true, true,
         false, "The device reports firmware 3.70, but ls_fwd_290.hex carries 2.90."},
        {"the analog board runs another firmware", {"ls_fwa_250.hex"}, "3.60", "2.48", true, true, false,
         "The device reports second-board firmware 2.48, but ls_fwa_250.hex carries 2.50."},
        {"no answer is no match", {"ls_fwd_370.hex"}, "", "", true, true, false,
         "The device did not report its firmware version; ls_fwd_370.hex carries 3.70."},
        {"a board the device is not asked about is not checked", {"gs_fwa_250.hex"}, "3.60", "", false, false, true,
         ""},
        {"nothing with a version", {"ls_gui_50904slk.zip", "ls_fwx_509.zip", "ls_fmt.zip"}, "3.60", "2.48", true,
         false, true, ""},
    };
    for (const auto &c : cases) {
        // The rows share one test, so the trace is what names the failing row in the output.
        SCOPED_TRACE(c.what);
        // Works in two steps: the versions are first drawn from the uploaded names, then held
        // against the answers. ls_fwd_290.hex yields 2.90, which differs from an answer of 3.70,
        // while "3.7" counts as equal to the 3.70 of ls_fwd_370.hex.
        const packages::VersionCheck v =
            packages::CheckDeviceVersions(packages::ExpectedDeviceVersions(c.uploaded), QLatin1String(c.digital),
                                          QLatin1String(c.analog), c.asksAnalog);
        EXPECT_EQ(v.checked, c.checked);
        EXPECT_EQ(v.matches, c.matches);
        // The whole text is compared, unlike in the fit table, so any change of wording has to be
        // made here too.
        EXPECT_EQ(v.text, QLatin1String(c.says));
    }
}
