/*
 * Checks the order in which package members are uploaded, at two levels. The pair tables put two
 * names straight to ComesBefore or XmlMemberComesBefore, while the list tests run the same
 * predicates through SortByPredicate and compare whole lists. Both levels are needed because
 * ComesBefore can answer true for a pair in either direction, so the final order also depends on
 * how the sort asks. The last two tests give SortByPredicate long lists, one with a strict
 * predicate and one with ComesBefore.
 */
#include "ParamName.h"
#include "packages/UploadOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace packages;

namespace {

// Takes the list by value, so the caller's table entry keeps its archive order.
QStringList Sorted(QStringList list, OrderFlags flags)
{
    SortByPredicate(list, [flags](const QString &a, const QString &b) { return ComesBefore(a, b, flags); });
    return list;
}

QStringList SortedXml(QStringList list)
{
    SortByPredicate(list, XmlMemberComesBefore);
    return list;
}

struct OrderCase {
    // Used twice: as the failure message and, through ParamName, as the test's name. The index in
    // front keeps names apart, as in 0_lab_standard_package.
    const char *what;
    QStringList archive;
    // Moves the primary image ahead of the fmt zip: in the first two examples ls_fwd_290.hex goes
    // from second place to first and the others keep their order.
    bool primaryFirst;
    // Decides about names without a known prefix. When true, ComesBefore answers false for them
    // both ways and they stay as archived; when false they sort by name.
    bool described;
    QStringList expected;
};

class PackageOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PackageOrder, FollowsTheRules)
{
    const OrderCase &c = GetParam();
    EXPECT_EQ(Sorted(c.archive, {c.primaryFirst, c.described}), c.expected) << c.what;
}

const QString W = QStringLiteral("/tmp/Tech_tmp/COM03/LSUpload/");

// Two primaries swap because ComesBefore is true both ways within a group: ls_fw1_2.hex, the later
// one, also counts as coming before ls_fwd_1.hex and moves ahead of it. The same happens to
// gs_gui_509.zip and gs_dt_100.zip, which leave the sort as 100, 509. A sort that kept equal
// groups in place would fail these examples.
INSTANTIATE_TEST_SUITE_P(
    Examples, PackageOrder,
    testing::Values(
        OrderCase{"lab standard package",
                  {"ls_fmt.zip", "ls_fwa_248.hex", "ls_fwd_290.hex", "ls_gui_50904slk.zip", "ls_gui_50904.zip"},
                  false, true,
                  {"ls_fmt.zip", "ls_fwd_290.hex", "ls_fwa_248.hex", "ls_gui_50904.zip", "ls_gui_50904slk.zip"}},
        OrderCase{"primary first",
                  {"ls_fmt.zip", "ls_fwa_248.hex", "ls_fwd_290.hex", "ls_gui_50904slk.zip", "ls_gui_50904.zip"},
                  true, true,
                  {"ls_fwd_290.hex", "ls_fmt.zip", "ls_fwa_248.hex", "ls_gui_50904.zip", "ls_gui_50904slk.zip"}},
        OrderCase{"two primaries reverse", {"ls_fwd_1.hex", "ls_fw1_2.hex"}, false, true,
                  {"ls_fw1_2.hex", "ls_fwd_1.hex"}},
        OrderCase{"vorsil has no secondary step", {"vorsil_fwa_1.hex", "vorsil_fw2_1.hex"}, false, true,
                  {"vorsil_fw2_1.hex", "vorsil_fwa_1.hex"}},
        OrderCase{"upper case like lower case",
                  {"LS_GUI_50904.ZIP", "LS_FWA_248.HEX", "LS_FWD_290.HEX", "LS_FMT.ZIP"}, false, true,
                  {"LS_FMT.ZIP", "LS_FWD_290.HEX", "LS_FWA_248.HEX", "LS_GUI_50904.ZIP"}},
        OrderCase{"full paths compare by file name",
                  {W + "ls_gui_509.zip", W + "ls_fwd_290.hex"}, false, true,
                  {W + "ls_fwd_290.hex", W + "ls_gui_509.zip"}},
        OrderCase{"three-digit endings before other names, groups reversed",
                  {"gs_gui_1.zip", "gs_fwd_2.hex", "gs_gui_509.zip", "gs_dt_100.zip", "gs_fmt.zip"}, false,
                  true, {"gs_fmt.zip", "gs_fwd_2.hex", "gs_dt_100.zip", "gs_gui_509.zip", "gs_gui_1.zip"}},
        OrderCase{"fsu prefix length seven", {"fsu_fw2_1.hex", "fsu_fw1_1.hex", "fsu_fmt_1.zip"}, false, true,
                  {"fsu_fmt_1.zip", "fsu_fw1_1.hex", "fsu_fw2_1.hex"}},
        OrderCase{"foreign names keep archive order when described", {"zeta.bin", "alpha.bin", "mid.txt"},
                  false, true, {"zeta.bin", "alpha.bin", "mid.txt"}},
        OrderCase{"foreign names ascending otherwise", {"zeta.bin", "alpha.bin", "mid.txt"}, false, false,
                  {"alpha.bin", "mid.txt", "zeta.bin"}}),
    [](const auto &info) { return ParamName(info, info.param.what); });

// One pair per rule step, both flag settings.
TEST(ComesBefore, PairRules)
{
    struct P { const char *a; const char *b; bool primaryFirst; bool described; bool expected; };
    // The flags stand in the order of OrderFlags, primaryFirst and then described. With
    // primaryFirst the fmt zip loses only to the primary image: fmt against fwd turns from true to
    // false, while fmt against fwa stays true. A name even comes before itself, as the ls_fmt.zip
    // pair shows, so this predicate is no strict ordering.
    const P pairs[] = {
        {"ls_fmt.zip", "ls_fwd_1.hex", false, true, true},
        {"ls_fwd_1.hex", "ls_fmt.zip", false, true, false},
        {"ls_fmt.zip", "ls_fwd_1.hex", true, true, false},
        {"ls_fwd_1.hex", "ls_fmt.zip", true, true, true},
        {"ls_fmt.zip", "ls_fwa_1.hex", true, true, true},
        {"ls_fwa_1.hex", "ls_fmt.zip", true, true, false},
        {"ls_fw1_1.hex", "ls_fwa_1.hex", false, true, true},
        {"ls_fw2_1.hex", "ls_fwd_1.hex", false, true, false},
        {"ls_fwd_1.hex", "ls_fw1_2.hex", false, true, true},    // one group: true both ways
        {"ls_fw1_2.hex", "ls_fwd_1.hex", false, true, true},
        {"ls_fmt.zip", "ls_fmt.zip", false, true, true},
        {"ls_fwa_1.hex", "ls_gui_509.zip", false, true, true},
        {"ls_gui_509.zip", "ls_fw2_1.hex", false, true, false},
        {"ls_gui_509.zip", "ls_a.zip", false, true, true},       // three-digit ending first
        {"ls_a.zip", "ls_gui_509.zip", false, true, false},
        {"ls_gui_50904slk.zip", "ls_gui_50904.zip", false, true, false},
        {"ls_gui_50904.zip", "ls_gui_50904slk.zip", false, true, true},
        {"ls_b.zip", "ls_c.zip", false, true, true},             // then by name
        {"ls_c.zip", "ls_b.zip", false, true, false},
        {"gs_x.bin", "ls_fmt.zip", false, true, true},           // B read with A's prefix
        {"ls_x.bin", "gs_fmt.zip", false, true, false},
        {"fsu_fmt.zip", "fsu_fwd_1.hex", false, true, true},
        {"fsu_fwa_1.hex", "fsu_fw1_1.hex", false, true, false},
        {"vorsil_gui_509.zip", "vorsil_a.zip", false, true, false}, // no three-digit step
        {"vorsil_fwa_1.hex", "vorsil_fw2_1.hex", false, true, false}, // no secondary step
        {"vorsil_fw1_1.hex", "vorsil_fmt.zip", true, true, true},
        {"vo.hex", "vorsil_fmt.zip", false, true, false},
        {"abc.bin", "ls_fmt.zip", false, true, false},           // other names
        {"abc.bin", "ls_fmt.zip", false, false, true},
        {"zz.bin", "abc.bin", false, false, false},
        {"LS_FMT.ZIP", "ls_fwd_1.hex", false, true, true},
        {"C:\\w\\ls_gui_509.zip", "/w/ls_fmt.zip", false, true, false},
    };
    for (const P &p : pairs)
        EXPECT_EQ(ComesBefore(p.a, p.b, {p.primaryFirst, p.described}), p.expected)
            << p.a << " vs " << p.b << " primaryFirst " << p.primaryFirst << " described " << p.described;
}

TEST(XmlMemberOrder, LanguageImagesFirst)
{
    EXPECT_EQ(SortedXml({"ls_fw_1.hex", "ls_dt_5_09_en.hex", "ls_dt_5_09_es.hex"}),
              QStringList({"ls_dt_5_09_es.hex", "ls_dt_5_09_en.hex", "ls_fw_1.hex"}));
}

TEST(XmlMemberOrder, PairRules)
{
    struct P { const char *a; const char *b; bool expected; };
    // For ls_ hex images the language code decides first: xx, which is not in the list, comes
    // before es, and es before en. Equal codes fall back to the middle part, so 5_08 precedes
    // 5_09. LS_FW_2.HEX must not precede ls_fw_1.hex, though a plain comparison would put 'L'
    // before 'l'; case does not count there. In the full path comparison it does, and 'B' sorts
    // before 'a'.
    const P pairs[] = {
        {"ls_dt_5_09_es.hex", "ls_dt_5_09_en.hex", true},
        {"ls_dt_5_09_en.hex", "ls_dt_5_09_es.hex", false},
        {"ls_dt_5_09_xx.hex", "ls_dt_5_09_es.hex", true},  // codes outside the list first
        {"ls_dt_5_09_es.hex", "ls_dt_5_09_xx.hex", false},
        {"ls_dt_5_09_ab.hex", "ls_dt_5_09_xx.hex", true},
        {"ls_dt_5_08_en.hex", "ls_dt_5_09_en.hex", true},  // same code: by the middle part
        {"ls_dt_5_09_en.hex", "ls_fw_1.hex", true},
        {"ls_fw_1.hex", "ls_dt_5_09_en.hex", false},
        {"ls_fw_1.hex", "ls_fw_2.hex", true},
        {"LS_FW_2.HEX", "ls_fw_1.hex", false},
        {"gs_dt_5_09_en.hex", "gs_dt_5_09_es.hex", true},   // other models: by full path
        {"ls_dt_5_09_es.bin", "ls_dt_5_09_en.bin", false},
        {"/w/B.hex", "/w/a.hex", true},                     // case kept for full paths
    };
    for (const P &p : pairs)
        EXPECT_EQ(XmlMemberComesBefore(p.a, p.b), p.expected) << p.a << " vs " << p.b;
}

TEST(SortByPredicate, LongListsAreSortedByAStrictPredicate)
{
    QStringList list;
    // 7919 shares no factor with 1000, so the 500 numbers are all different and well mixed: 0,
    // 919, 838 and so on. Padding to four digits makes text order equal number order. Without
    // duplicates there is just one right result, which std::sort can supply.
    for (int i = 0; i < 500; ++i)
        list << QStringLiteral("item%1").arg(i * 7919 % 1000, 4, 10, QChar(u'0'));
    QStringList expected = list;
    std::sort(expected.begin(), expected.end());
    SortByPredicate(list, [](const QString &a, const QString &b) { return a < b; });
    EXPECT_EQ(list, expected);
}

TEST(SortByPredicate, LongListsSurviveANonStrictPredicate)
{
    // The package predicate answers true for equal groups; long lists must
    // still end as a permutation in group order, never out of range.
    std::mt19937 rng(7);
    const char *kinds[] = {"ls_fmt_%1.zip", "ls_fwd_%1.hex", "ls_fwa_%1.hex", "ls_gui_%1.zip", "ls_x%1.bin"};
    QStringList list;
    for (int i = 0; i < 300; ++i)
        list << QString::fromLatin1(kinds[rng() % 5]).arg(rng() % 1000);
    // Forty equal names in a row, for which the predicate is true in both directions; a scan that
    // relies on an equal element to stop it would run past the end here.
    list << QStringList(40, QStringLiteral("ls_fwd_1.hex"));
    QStringList sorted = list;
    const OrderFlags flags{false, true};
    SortByPredicate(sorted, [flags](const QString &a, const QString &b) { return ComesBefore(a, b, flags); });
    // Sorting copies of both lists and comparing them shows that no entry was lost, doubled or
    // invented, whatever order the sort chose.
    QStringList a = list, b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // Follows the group order for primaryFirst false. The gui and x names share rank 3, since
    // their order among themselves is not checked here.
    auto rank = [](const QString &x) {
        return x.startsWith("ls_fmt") ? 0 : x.startsWith("ls_fwd") ? 1 : x.startsWith("ls_fwa") ? 2 : 3;
    };
    // Equal ranks may stand side by side, so only a step down to a lower rank fails.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        EXPECT_LE(rank(sorted[i - 1]), rank(sorted[i])) << i;
}

} // namespace
