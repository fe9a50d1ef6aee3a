/*
 * Pins down how package file names become display text, with exact expectations first and then a
 * sweep over generated names. The table feeds each name through DescribeItem and compares the
 * whole result. The sweep looks only at the shape of the answer, so it can cover names nobody
 * wrote down. The remaining tests call the version, language and letter helpers directly, which
 * helps tell a wrong helper from a wrong combination of them.
 */
#include "ParamName.h"
#include "packages/ItemDescription.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace packages;

namespace {
// An empty description means the name must yield no text at all, as for readme.txt.
struct Row { const char *name; const char *description; };

// Neighbouring rows differ in one detail that changes the reading. After 50904, the three letters
// slk select a language, while the single letter s stays in the version as 5.09.04s and the
// language falls back to English. In firmware names a known code such as pol is dropped, but the
// unknown xyz is kept after the version.
const Row kNames[] = {
    {"ls_fwd_290.hex", "Primary device firmware (v. 2.90)"},
    {"ls_fwa_248.hex", "Secondary device firmware (v. 2.48)"},
    {"fsu_fwd_1234.hex", "Primary device firmware (v. 1.23.4)"},
    {"ls_fw_123.zip", "Device firmware (v. 1.23)"},
    {"ls_fmt.zip", "Format device storage"},
    {"ls_fmt_100.zip", "Format device storage (v. 1.00)"},
    {"ls_gui.zip", "User interface"},
    {"ls_gui_509.zip", "English user interface (v. 5.09)"},
    {"ls_gui_50904slk.zip", "Slovak user interface (v. 5.09.04)"},
    {"ls_gui_50904_slk.zip", "Slovak user interface (v. 5.09.04)"},
    {"ls_gui_5_09_04_slk.zip", "Slovak user interface (v. 5.09.04)"},
    {"ls_gui_50904xyz.zip", "XYZ user interface (v. 5.09.04)"},
    {"ls_gui_50904s.zip", "English user interface (v. 5.09.04s)"},
    {"ls_gui_12.zip", "English user interface (v. 1)"},
    {"ls_gui_x.zip", "English user interface (v. xx)"},
    {"ls_fwd_abc.hex", "Primary device firmware (v. abc abc)"},
    {"ls_fwd_290_x.hex", "Primary device firmware (v. 2.90x)"},
    {"LS_FWD_290.HEX", "Primary device firmware (v. 2.90)"},
    {"ls_fwd_290.hex.bak", "Primary device firmware (v. 2.90)"},
    {"ls_dt.txt", ""},
    {"readme.txt", ""},
    {"ls.zip", ""},
    {"ls_.zip", ""},
    {"a_b_c_d.hex", ""},
    // Beyond the table: the other kinds and a few boundaries.
    {"ls_fw1_290.hex", "Primary device firmware (v. 2.90)"},
    {"ls_fw2.hex", "Secondary device firmware"},
    {"ls_fwz_50904ger.zip", "German user interface (v. 5.09.04)"},
    {"ls_fwx_509.zip", "English user interface (v. 5.09)"},
    {"ls_fwd_.hex", "Primary device firmware"},
    {"ls_fwd_290pol.hex", "Primary device firmware (v. 2.90)"},
    {"ls_fwd_290xyz.hex", "Primary device firmware (v. 2.90 xyz)"},
    {"ls_gui_1.zip", "English user interface (v. 1)"},
    {"x_fwd", "Primary device firmware"},
    {"", ""},
    {"_", ""},
    {"__x", ""},
    // Nothing but underscores after the second "_": nothing is left after it
    // once they are removed.
    {"ls_gui__.zip", "English user interface (v. )"},
    {"ls_fwd__.hex", "Primary device firmware (v. )"},
    {"ls_fwd___.hex", "Primary device firmware (v. )"},
    {"x___", ""},
};

class DescribeItemTable : public testing::TestWithParam<Row> {};

TEST_P(DescribeItemTable, GivesTheDescription)
{
    // Converting to std::string makes the comparison with the const char pointer one of contents,
    // and lets a failure print readable text.
    EXPECT_EQ(DescribeItem(QString::fromLatin1(GetParam().name)).toStdString(), GetParam().description)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, DescribeItemTable, testing::ValuesIn(kNames),
                         [](const auto &info) { return ParamName(info, info.param.name); });

// This test program builds the descriptions with Qt's bounds checks on, so
// a character read past the end of a name aborts it. Every short name over
// the characters the rules look at must describe without that.
TEST(DescribeItem, EveryShortNameStaysInsideTheName)
{
    // One separator, one letter, one digit and the dot. Lengths 1 to 8 give 4 + 16 + ... + 65536 =
    // 87380 names, so a longer alphabet or limit multiplies the run time quickly.
    const QString alphabet = QStringLiteral("_a1.");
    // The outer group is optional, so an empty description passes. A user interface with a version
    // must have some text for the language before it.
    static const QRegularExpression described(QStringLiteral(
        "^((Format device storage|Device firmware|Primary device firmware|Secondary device firmware|User interface)"
        "|((Format device storage|Device firmware|Primary device firmware|Secondary device firmware"
        "|.* user interface) \\(v\\. .*\\)))?$"));
    // The single empty string is the seed: without it the first pass would have nothing to extend
    // and no name would be tested.
    QStringList names = {QString()};
    for (int length = 1; length <= 8; ++length) {
        QStringList longer;
        for (const QString &name : names)
            for (QChar c : alphabet)
                longer << name + c;
        names = longer;
        for (const QString &name : names) {
            const QString d = DescribeItem(name);
            ASSERT_TRUE(described.match(d).hasMatch()) << name.toStdString() << " gave " << d.toStdString();
        }
    }
}

TEST(FormatVersion, ByLength)
{
    EXPECT_EQ(FormatVersion(""), "");
    EXPECT_EQ(FormatVersion("7"), "7");
    // With two digits the second is dropped, which is also why ls_gui_12.zip reads "v. 1" in the
    // table.
    EXPECT_EQ(FormatVersion("12"), "1");
    EXPECT_EQ(FormatVersion("290"), "2.90");
    // One digit, then two, then whatever remains: 1, 23, 4.
    EXPECT_EQ(FormatVersion("1234"), "1.23.4");
    EXPECT_EQ(FormatVersion("50904"), "5.09.04");
}

// Several codes may share a name, an empty code counts as a known English, and case does not
// matter.
TEST(LanguageName, CodesAndUnknown)
{
    const std::pair<const char *, const char *> known[] = {
        {"ind", "Indonesian"}, {"pol", "Polish"}, {"tur", "Turkish"}, {"trk", "Turkish"},
        {"rus", "Russian"}, {"slk", "Slovak"}, {"slo", "Slovak"}, {"spa", "Spanish"},
        {"por", "Portugal"}, {"ara", "Arabic"}, {"cze", "Czech"}, {"ces", "Czech"},
        {"hun", "Hungarian"}, {"ger", "German"}, {"deu", "German"}, {"fre", "French"},
        {"fra", "French"}, {"ita", "Italian"}, {"vie", "Vietnamese"}, {"", "English"},
        {"eng", "English"}, {"SLK", "Slovak"}};
    for (const auto &[code, name] : known) {
        // Starts as the opposite of the expected value, so a call that never writes the flag
        // fails.
        bool found = false;
        EXPECT_EQ(LanguageName(code, &found), name) << code;
        EXPECT_TRUE(found) << code;
    }
    bool found = true;
    // An unknown code is returned in capitals and the flag is cleared.
    EXPECT_EQ(LanguageName("xyz", &found), "XYZ");
    EXPECT_FALSE(found);
}

// The run stops at the first character from the end that is no letter, so a final digit gives
// nothing, and case is kept.
TEST(TrailingLetters, RunAtTheEnd)
{
    EXPECT_EQ(TrailingLetters("ls_fwd_abc"), "abc");
    EXPECT_EQ(TrailingLetters("ls_fwd_29"), "");
    EXPECT_EQ(TrailingLetters("AbC"), "AbC");
    EXPECT_EQ(TrailingLetters(""), "");
}
} // namespace
