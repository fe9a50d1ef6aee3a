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

QString DescribeItem(const QString &fileName)
{
    // Positions below count from 1, as the naming rules are written.
    const qsizetype dot = fileName.indexOf(u'.');
    QString n = dot < 0 ? fileName : fileName.left(dot);
    qsizetype len = n.size();

    const qsizetype u = n.indexOf(u'_') + 1;
    if (u == 0)
        return {};

    bool versioned = false;
    qsizetype v = n.indexOf(u'_', u) + 1;
    if (v == 0) {
        v = len + 1;
    } else if (v < len) {
        versioned = true;
        QString rest = n.mid(v);
        rest.remove(u'_');
        n = n.left(v) + rest;
        len = n.size();
    }

    const QString kind = AsciiLower(Span(n, u + 1, v - 1));

    if (!versioned) {
        if (kind == QLatin1String("fmt"))
            return QStringLiteral("Format device storage");
        if (kind == QLatin1String("fw"))
            return QStringLiteral("Device firmware");
        if (kind == QLatin1String("fw1") || kind == QLatin1String("fwd"))
            return QStringLiteral("Primary device firmware");
        if (kind == QLatin1String("fw2") || kind == QLatin1String("fwa"))
            return QStringLiteral("Secondary device firmware");
        if (IsUserInterfaceKind(kind))
            return QStringLiteral("User interface");
        return {};
    }

    // Removing the later "_" may leave nothing after position v
    // ("ls_gui__.zip"): then there is no digit run either.
    qsizetype k = v;
    if (v < len && IsAsciiDigit(n.at(v))) { // position v + 1
        qsizetype last = v + 1;
        while (last < len && IsAsciiDigit(n.at(last)))
            ++last;
        k = last < len ? last : len + 1;
    }

    QString version = k == v ? Span(n, v + 1, len) : FormatVersion(Span(n, v + 1, qMin(k, len)));

    QString code;
    QString tail;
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
    if (found || IsUserInterfaceKind(kind)) {
        version += tail;
    } else {
        version += QChar(u' ') + TrailingLetters(n);
        language.clear();
    }

    if (kind == QLatin1String("fmt"))
        return QStringLiteral("Format device storage (v. %1)").arg(version);
    if (kind == QLatin1String("fw"))
        return QStringLiteral("Device firmware (v. %1)").arg(version);
    if (kind == QLatin1String("fw1") || kind == QLatin1String("fwd"))
        return QStringLiteral("Primary device firmware (v. %1)").arg(version);
    if (kind == QLatin1String("fw2") || kind == QLatin1String("fwa"))
        return QStringLiteral("Secondary device firmware (v. %1)").arg(version);
    if (IsUserInterfaceKind(kind))
        return QStringLiteral("%1 user interface (v. %2)").arg(language, version);
    return {};
}

} // namespace packages
