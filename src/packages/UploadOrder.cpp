/*
 * Decides in which order files are sent. Two predicates rank a pair of names by their lower-cased
 * file name part, and a sort applies whichever predicate it is given. ComesBefore can answer true
 * for both (a, b) and (b, a), so the outcome depends on which pairs are asked and in what
 * sequence. For that reason short lists go straight through the insertion sort, while longer ones
 * are first split with a strict form of the predicate and the raw predicate settles the small
 * ranges left over.
 */
#include "packages/UploadOrder.h"

#include "packages/NameRules.h"

#include <utility>

namespace packages {
namespace {

bool Ordinal(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; }

// Positions are counted from the end: three digits, then four characters that are not checked,
// normally an extension. "ls_img001.hex" has 13 characters, so 6 to 8 are tested and hold "001".
bool HasThreeDigitEnding(const QString &x)
{
    const qsizetype n = x.size();
    return n >= 7 && IsAsciiDigit(x.at(n - 7)) && IsAsciiDigit(x.at(n - 6)) && IsAsciiDigit(x.at(n - 5));
}

// n must equal the length of all five prefixes, otherwise left(n) can match none of them. A name
// shorter than n simply fails to match.
struct Group {
    QString fmt, primaryA, primaryB, secondaryA, secondaryB;
    qsizetype n = 0;
    bool isFmt(const QString &x) const { return x.left(n) == fmt; }
    bool isPrimary(const QString &x) const { return x.left(n) == primaryA || x.left(n) == primaryB; }
    bool isSecondary(const QString &x) const { return x.left(n) == secondaryA || x.left(n) == secondaryB; }
};

// n is the length of m plus four: "ls_fmt" gives 6, "vorsil_fmt" gives 10.
Group MakeGroup(const QString &m, qsizetype n)
{
    return Group{m + QLatin1String("_fmt"), m + QLatin1String("_fwd"), m + QLatin1String("_fw1"),
                 m + QLatin1String("_fwa"), m + QLatin1String("_fw2"), n};
}

// Insertion as the order is defined: a newly visited item that comes before
// the first goes to the front, else it moves back while it comes before its
// predecessor.
void InsertionSort(QStringList &list, qsizetype lo, qsizetype hi, const LessPredicate &less)
{
    for (qsizetype i = lo + 1; i <= hi; ++i) {
        QString v = list[i];
        // Where the predicate is true both ways, the later item wins the front: ls_fw1.hex,
        // ls_fwd.hex comes out as ls_fwd.hex, ls_fw1.hex. Changing the comparisons made here
        // changes the upload order.
        if (less(v, list[lo])) {
            for (qsizetype j = i; j > lo; --j)
                list[j] = std::move(list[j - 1]);
            list[lo] = std::move(v);
        } else {
            qsizetype j = i;
            while (j > lo && less(v, list[j - 1])) {
                list[j] = std::move(list[j - 1]);
                --j;
            }
            list[j] = std::move(v);
        }
    }
}

// Root and child are offsets from lo, and count limits the heap, so items already sorted behind it
// stay untouched.
void SiftDown(QStringList &list, qsizetype lo, qsizetype root, qsizetype count, const LessPredicate &less)
{
    for (;;) {
        qsizetype child = 2 * root + 1;
        if (child >= count)
            return;
        if (child + 1 < count && less(list[lo + child], list[lo + child + 1]))
            ++child;
        if (!less(list[lo + root], list[lo + child]))
            return;
        list.swapItemsAt(lo + root, lo + child);
        root = child;
    }
}

void HeapSort(QStringList &list, qsizetype lo, qsizetype hi, const LessPredicate &less)
{
    const qsizetype count = hi - lo + 1;
    // Starts at the last node that has a child: with 10 items that is 4, whose child is 9.
    for (qsizetype root = count / 2 - 1; root >= 0; --root)
        SiftDown(list, lo, root, count, less);
    // The largest item moves behind the shrinking heap, which leaves the range ascending.
    for (qsizetype end = count - 1; end > 0; --end) {
        list.swapItemsAt(lo, lo + end);
        SiftDown(list, lo, 0, end, less);
    }
}

constexpr qsizetype kInsertionLimit = 32;

// Depth is the number of splits still allowed on this path; at zero, heap sort bounds the running
// time for inputs that split badly.
void IntroSort(QStringList &list, qsizetype lo, qsizetype hi, int depth, const LessPredicate &less,
               const LessPredicate &strict)
{
    while (hi - lo + 1 > kInsertionLimit) {
        if (depth-- == 0) {
            HeapSort(list, lo, hi, strict);
            return;
        }
        // Median of three to the end, then a Lomuto pass with the strict
        // form of the predicate: it never runs past the range and always
        // removes the pivot, whatever the predicate answers.
        const qsizetype mid = lo + (hi - lo) / 2;
        // After these three swaps the smallest of the three is at lo and the median at hi, where
        // the pass expects its pivot.
        if (strict(list[mid], list[lo]))
            list.swapItemsAt(mid, lo);
        if (strict(list[hi], list[lo]))
            list.swapItemsAt(hi, lo);
        if (strict(list[mid], list[hi]))
            list.swapItemsAt(mid, hi);
        const QString pivot = list[hi];
        qsizetype store = lo;
        for (qsizetype k = lo; k < hi; ++k)
            if (strict(list[k], pivot))
                list.swapItemsAt(k, store++);
        // The pivot lands between the two parts and belongs to neither, so each pass shrinks the
        // range by at least one item.
        list.swapItemsAt(store, hi);
        // Recursing into the smaller part and looping on the larger keeps the call stack shallow.
        if (store - lo < hi - store) {
            IntroSort(list, lo, store - 1, depth, less, strict);
            lo = store + 1;
        } else {
            IntroSort(list, store + 1, hi, depth, less, strict);
            hi = store - 1;
        }
    }
    if (hi > lo)
        InsertionSort(list, lo, hi, less);
}

} // namespace

// The group is chosen from a alone, and b is then tested against that group's prefixes. In each
// pair of tests a goes first, which is why two names of one kind give true in both directions.
bool ComesBefore(const QString &a, const QString &b, const OrderFlags &flags)
{
    const QString A = AsciiLower(FileNamePart(a));
    const QString B = AsciiLower(FileNamePart(b));

    bool vorsil = false;
    Group g;
    if (A.startsWith(QLatin1String("vo"))) {
        vorsil = true;
        g = MakeGroup(QStringLiteral("vorsil"), 10);
    } else if (A.startsWith(QLatin1String("ls"))) {
        g = MakeGroup(QStringLiteral("ls"), 6);
    } else if (A.startsWith(QLatin1String("gs"))) {
        g = MakeGroup(QStringLiteral("gs"), 6);
    } else if (A.startsWith(QLatin1String("fsu"))) {
        g = MakeGroup(QStringLiteral("fsu"), 7);
    } else {
        // With described items such a name is never moved ahead, so it keeps its place behind its
        // predecessor in the insertion sort.
        return flags.FHasDescribedItems ? false : Ordinal(A, B);
    }

    // The flag swaps the top two ranks: ls_fmt.hex precedes ls_fwd.hex without it and follows it
    // with it.
    if (flags.FPrimaryFwAsFirst) {
        if (g.isPrimary(A)) return true;
        if (g.isPrimary(B)) return false;
        if (g.isFmt(A)) return true;
        if (g.isFmt(B)) return false;
    } else {
        if (g.isFmt(A)) return true;
        if (g.isFmt(B)) return false;
        if (g.isPrimary(A)) return true;
        if (g.isPrimary(B)) return false;
    }
    if (vorsil)
        return Ordinal(A, B);
    // Ranks below the top two: ls_fwa.hex, then ls_img001.hex, then ls_abc.hex.
    if (g.isSecondary(A)) return true;
    if (g.isSecondary(B)) return false;
    if (HasThreeDigitEnding(A)) return true;
    if (HasThreeDigitEnding(B)) return false;
    return Ordinal(A, B);
}

bool XmlMemberComesBefore(const QString &a, const QString &b)
{
    const QString A = AsciiLower(FileNamePart(a));
    const QString B = AsciiLower(FileNamePart(b));
    auto imageKind = [](const QString &x) {
        return (x.startsWith(QLatin1String("ls_fw")) || x.startsWith(QLatin1String("ls_dt")))
            && FileExtension(x) == QLatin1String(".hex");
    };
    // Compares the names as passed in, so folder and letter case count here, unlike in the image
    // rules below.
    if (!imageKind(A) || !imageKind(B))
        return Ordinal(a, b);

    const bool aFw = A.startsWith(QLatin1String("ls_fw"));
    const bool bFw = B.startsWith(QLatin1String("ls_fw"));
    if (aFw && bFw)
        return Ordinal(A, B);
    // An ls_dt image goes before an ls_fw image.
    if (aFw != bFw)
        return bFw;

    // Takes the two characters before the first dot: "en" from "ls_dt01_en.hex".
    auto code = [](const QString &x) {
        const qsizetype dot = x.indexOf(u'.');
        return x.mid(qMax<qsizetype>(0, dot - 2), dot >= 2 ? 2 : dot);
    };
    // Drops the five-character prefix and the last six characters, code plus ".hex":
    // "ls_dt01_en.hex" leaves "01_". The clamp covers names too short to have a middle.
    auto middle = [](const QString &x) { return x.mid(5, qMax<qsizetype>(0, x.size() - 6 - 5)); };
    static const QStringList languages = {QStringLiteral("es"), QStringLiteral("hu"), QStringLiteral("it"),
                                          QStringLiteral("pl"), QStringLiteral("sk"), QStringLiteral("cz"),
                                          QStringLiteral("ru"), QStringLiteral("en")};
    const QString la = code(A), lb = code(B);
    if (la == lb)
        return Ordinal(middle(A), middle(B));
    // The position in the list is the rank. Codes not in it go ahead of the listed ones, in
    // ordinal order among themselves, so "de" precedes "es" and "en" comes last.
    const qsizetype ia = languages.indexOf(la), ib = languages.indexOf(lb);
    if (ia < 0 && ib < 0)
        return Ordinal(la, lb);
    if (ia >= 0 && ib < 0)
        return false;
    if (ia < 0)
        return true;
    return ia < ib;
}

void SortByPredicate(QStringList &list, const LessPredicate &less)
{
    const qsizetype n = list.size();
    if (n < 2)
        return;
    if (n <= kInsertionLimit) {
        InsertionSort(list, 0, n - 1, less);
        return;
    }
    // Names that each claim to come first count as equal here, which gives partitioning and heap
    // sort consistent answers.
    const LessPredicate strict = [&less](const QString &a, const QString &b) {
        return less(a, b) && !less(b, a);
    };
    // Allows two splits per halving of n: 100 items take six halvings, so depth is 12.
    int depth = 0;
    for (qsizetype m = n; m > 1; m >>= 1)
        depth += 2;
    IntroSort(list, 0, n - 1, depth, less, strict);
}

} // namespace packages
