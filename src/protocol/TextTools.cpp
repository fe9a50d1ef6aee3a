/*
 * Cuts and reads byte texts: lines, tokens, leading numbers and version texts. The functions share
 * no state; the two line cutters change the text they are given, the others only read theirs.
 * ParseVersion() builds on SplitTokens() and LeadingNumber() and writes to the diagnostics log
 * when a text has an unusual form.
 */
#include "protocol/TextTools.h"

#include "platform/DiagnosticLog.h"

#include <algorithm>
#include <climits>

namespace protocol {

QByteArray TakeFirstLine(QByteArray &text)
{
    const qsizetype end = text.indexOf("\r\n");
    QByteArray line = end < 0 ? text : text.left(end);
    // Later lines go as well: "A\r\nB\r\n" returns "A", and "B" is dropped.
    text.clear();
    return line;
}

QByteArray TakeLastLine(QByteArray &text)
{
    QByteArray last;
    qsizetype end;
    // "a\r\nb\r\nc" returns "b\r\n" and leaves "c"; the line "a" is lost to the caller.
    while ((end = text.indexOf("\r\n")) >= 0) {
        last = text.left(end + 2);
        text.remove(0, end + 2);
    }
    return last;
}

QList<QByteArray> SplitTokens(const QByteArray &text, const QByteArray &delimiters)
{
    const auto isDelimiter = [&](char c) { return delimiters.contains(c); };
    const auto isQuote = [](char c) { return c == '"' || c == '`'; };
    const qsizetype len = text.size();
    const auto skipDelimiters = [&](qsizetype pos) {
        while (pos < len && isDelimiter(text[pos]))
            ++pos;
        return pos;
    };

    QList<QByteArray> tokens;
    qsizetype pos = skipDelimiters(0);
    while (pos < len) {
        qsizetype end = len;
        // With "," as delimiter, a,"b,c",d gives the tokens a then b,c then d. Without a closing
        // quote the token runs to the end of the text.
        if (isQuote(text[pos])) {
            ++pos;
            for (qsizetype i = pos; i < len; ++i)
                if (isQuote(text[i])) {
                    end = i;
                    break;
                }
        } else {
            for (qsizetype i = pos; i < len; ++i)
                if (isDelimiter(text[i])) {
                    end = i;
                    break;
                }
        }
        tokens.append(text.mid(pos, end - pos));
        // Steps over the closing quote or the delimiter. After a token that reached the end, pos
        // is len + 1, which both loops take as finished.
        pos = skipDelimiters(end + 1);
    }
    return tokens;
}

QByteArray NarrowText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // A character above U+00FF loses its high byte: U+0141 becomes 0x41, "A".
    for (const QChar c : text)
        out.append(char(c.unicode() & 0xFF));
    return out;
}

long LeadingNumber(const QByteArray &text)
{
    qsizetype i = 0;
    const qsizetype len = text.size();
    while (i < len && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < len && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. With a 32-bit long,
        // 214748364 followed by the digit 8 is over the limit of 214748363 and saturates;
        // "-2147483648" also leaves here, with LONG_MIN, its exact value.
        if (value > (LONG_MAX - digit) / 10)
            return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

Version ParseVersion(const QByteArray &text)
{
    const QList<QByteArray> tokens = SplitTokens(text, QByteArrayLiteral(".\r\n"));
    Version v;
    if (tokens.size() > 0)
        v.major = LeadingNumber(tokens[0]);
    // The minor is the decimal fraction: "3.7" is 3.70, as "3.70" is, and
    // not 3.07. Two places are kept, the places of the package names.
    QByteArray digits;
    if (tokens.size() > 1)
        for (const char c : tokens[1]) {
            if (c < '0' || c > '9')
                break;
            digits.append(c);
        }
    // "61" gives 61, "07" gives 7, and "615" gives 61, its third place dropped.
    if (!digits.isEmpty())
        v.minor = (digits[0] - '0') * 10 + (digits.size() > 1 ? digits[1] - '0' : 0);

    // A text that is not plain digits and dot is read as far as it can be;
    // the log says what was read of it.
    const QByteArray plain = text.trimmed();
    const qsizetype dot = plain.indexOf('.');
    const auto allDigits = [](const QByteArray &part) {
        return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Usual is a plain whole number, or digits, one dot and one or two digits. "3." and "1.2.3"
    // fail allDigits(), and "3.745" has too many places, so these are logged.
    const bool usual = dot < 0 ? allDigits(plain)
                               : allDigits(plain.left(dot)) && allDigits(plain.mid(dot + 1)) && plain.size() - dot - 1 <= 2;
    if (!usual)
        platform::DiagnosticLog::write("version", QStringLiteral("\"%1\" read as %2.%3")
                                                      .arg(platform::DiagnosticLog::printable(text))
                                                      .arg(v.major)
                                                      .arg(v.minor, 2, 10, QLatin1Char('0')));
    return v;
}

} // namespace protocol
