/*
 * Turns a member's file name into the text of its row and into the kind that decides which board
 * it goes to. KindOfItem and DescribeItem both cut the name with SplitName, so they agree on the
 * kind; DescribeItem then reads a version and a language code from what follows the second
 * underscore. No state is kept between calls. A name without an underscore gives no kind and an
 * empty text.
 */
#include "packages/ItemDescription.h"

#include "packages/NameRules.h"

namespace packages {
namespace {

// Characters at 1-based positions from..to of s (empty when to < from).
QString Span(const QString &s, qsizetype from, qsizetype to)
{
    if (from < 1)
        from = 1;
    if (to > s.size())
        to = s.size();
    // Callers may pass positions past the end. Without this test a negative length would make
    // mid() return everything up to the end of the text.
    if (to < from)
        return {};
    return s.mid(from - 1, to - from + 1);
}

bool IsUserInterfaceKind(const QString &kind)
{
    return kind == QLatin1String("gui") || kind == QLatin1String("fwz") || kind == QLatin1String("fwx");
}

} // namespace

QString FormatVersion(const QString &d)
{
    // One digit, then two, then whatever is left: "1234" gives "1.23.4". Of two digits the second
    // is dropped.
    switch (d.size()) {
    case 0:
        return {};
    case 1:
    case 2:
        return d.left(1);
    case 3:
        return QStringLiteral("%1.%2").arg(d.left(1), d.mid(1, 2));
    default:
        return QStringLiteral("%1.%2.%3").arg(d.left(1), d.mid(1, 2), d.mid(3));
    }
}

QString LanguageName(const QString &code, bool *found)
{
    struct Entry { const char *code; const char *name; };
    static const Entry table[] = {
        {"ind", "Indonesian"}, {"pol", "Polish"},    {"tur", "Turkish"},    {"trk", "Turkish"},
        {"rus", "Russian"},    {"slk", "Slovak"},    {"slo", "Slovak"},     {"spa", "Spanish"},
        {"por", "Portugal"},   {"ara", "Arabic"},    {"cze", "Czech"},      {"ces", "Czech"},
        {"hun", "Hungarian"},  {"ger", "German"},    {"deu", "German"},     {"fre", "French"},
        {"fra", "French"},     {"ita", "Italian"},   {"vie", "Vietnamese"}, {"", "English"},
        {"eng", "English"},
    };
    const QString lower = AsciiLower(code);
    for (const Entry &e : table) {
        if (lower == QLatin1String(e.code)) {
            if (found)
                *found = true;
            return QString::fromLatin1(e.name);
        }
    }
    if (found)
        *found = false;
    // Only a to z are raised; other characters stay as they are.
    QString upper = code;
    for (QChar &c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return upper;
}

QString TrailingLetters(const QString &text)
{
    qsizetype i = text.size();
    while (i > 0 && IsAsciiLetter(text.at(i - 1)))
        --i;
    return text.mid(i);
}

namespace {

// A file name cut as the naming rules read it: N (the name before its first
// "."), with the underscores after the second one removed when the name is
// versioned; u and v are the 1-based positions of the first and second "_"
// (v = len + 1 when there is no second one).
struct NameParts {
    QString n;
    qsizetype len = 0;
    qsizetype u = 0;
    qsizetype v = 0;
    bool versioned = false;
    ItemKind kind = ItemKind::None;
    QString kindText; // in lower case
};

// The comparison is exact, so the caller must pass the text in lower case.
ItemKind KindFromText(const QString &kind)
{
    if (kind == QLatin1String("fmt"))
        return ItemKind::Format;
    if (kind == QLatin1String("fw"))
        return ItemKind::Firmware;
    if (kind == QLatin1String("fw1") || kind == QLatin1String("fwd"))
        return ItemKind::Primary;
    if (kind == QLatin1String("fw2") || kind == QLatin1String("fwa"))
        return ItemKind::Secondary;
    if (IsUserInterfaceKind(kind))
        return ItemKind::UserInterface;
    return ItemKind::None;
}

// False when the name has no "_" at all.
bool SplitName(const QString &fileName, NameParts &p)
{
    // Positions below count from 1, as the naming rules are written.
    const qsizetype dot = fileName.indexOf(u'.');
    // The cut is at the first dot, not the last: "slk_fw_2.90.zip" leaves "slk_fw_2", and the
    // version is then "2".
    p.n = dot < 0 ? fileName : fileName.left(dot);
    p.len = p.n.size();

    p.u = p.n.indexOf(u'_') + 1;
    if (p.u == 0)
        return false;

    // u counts from 1, so as a 0-based index it already points just behind the first underscore.
    p.v = p.n.indexOf(u'_', p.u) + 1;
    if (p.v == 0) {
        // A single underscore at the very end of the name skips both branches: v equals len and
        // the name stays unversioned.
        p.v = p.len + 1;
    } else if (p.v < p.len) {
        p.versioned = true;
        // "slk_fw_290_eng" has u = 4 and v = 7; the rest "290_eng" becomes "290eng", so n is
        // "slk_fw_290eng" and len must be taken again (13).
        QString rest = p.n.mid(p.v);
        rest.remove(u'_');
        p.n = p.n.left(p.v) + rest;
        p.len = p.n.size();
    }
    p.kindText = AsciiLower(Span(p.n, p.u + 1, p.v - 1));
    p.kind = KindFromText(p.kindText);
    return true;
}

} // namespace

ItemKind KindOfItem(const QString &fileName)
{
    NameParts p;
    return SplitName(fileName, p) ? p.kind : ItemKind::None;
}

QString DescribeItem(const QString &fileName)
{
    NameParts p;
    if (!SplitName(fileName, p))
        return {};
    const QString &n = p.n;
    const qsizetype len = p.len;
    const qsizetype v = p.v;

    if (!p.versioned) {
        switch (p.kind) {
        case ItemKind::Format: return QStringLiteral("Format device storage");
        case ItemKind::Firmware: return QStringLiteral("Device firmware");
        case ItemKind::Primary: return QStringLiteral("Primary device firmware");
        case ItemKind::Secondary: return QStringLiteral("Secondary device firmware");
        case ItemKind::UserInterface: return QStringLiteral("User interface");
        case ItemKind::None: return {};
        }
        return {};
    }

    // Removing the later "_" may leave nothing after position v
    // ("ls_gui__.zip"): then there is no digit run either.
    qsizetype k = v;
    // k becomes the position of the last digit of the run, or len + 1 when the digits reach the
    // end; k == v means there are none. In "slk_fw_290eng" k is 10.
    if (v < len && IsAsciiDigit(n.at(v))) { // position v + 1
        qsizetype last = v + 1;
        while (last < len && IsAsciiDigit(n.at(last)))
            ++last;
        k = last < len ? last : len + 1;
    }

    // Without digits the whole rest serves as the version. qMin is needed because k may be len +
    // 1.
    QString version = k == v ? Span(n, v + 1, len) : FormatVersion(Span(n, v + 1, qMin(k, len)));

    QString code;
    QString tail;
    // A language code needs at least three characters behind the digits; with fewer, English is
    // assumed and they all go to the tail. "slk_gui_290brus" has k = 11 and len = 15, so the code
    // is "rus" and the tail "b", giving "Russian user interface (v. 2.90b)".
    if (k < len - 2) {
        if (IsAsciiLetter(n.at(len - 1)))
            code = AsciiLower(n.right(3));
        tail = Span(n, k + 1, len - 3);
    } else {
        code = QStringLiteral("eng");
        tail = Span(n, k + 1, len);
    }
    bool found = false;
    QString language = LanguageName(code, &found);
    if (found || p.kind == ItemKind::UserInterface) {
        version += tail;
    } else {
        // For firmware and format items an unknown code is taken as part of the version, with the
        // whole run of letters instead of its last three: "slk_fw_290beta" gives "2.90 beta". A
        // user interface keeps the unknown code as its language.
        version += QChar(u' ') + TrailingLetters(n);
        language.clear();
    }

    switch (p.kind) {
    case ItemKind::Format: return QStringLiteral("Format device storage (v. %1)").arg(version);
    case ItemKind::Firmware: return QStringLiteral("Device firmware (v. %1)").arg(version);
    case ItemKind::Primary: return QStringLiteral("Primary device firmware (v. %1)").arg(version);
    case ItemKind::Secondary: return QStringLiteral("Secondary device firmware (v. %1)").arg(version);
    case ItemKind::UserInterface: return QStringLiteral("%1 user interface (v. %2)").arg(language, version);
    case ItemKind::None: return {};
    }
    return {};
}

} // namespace packages
