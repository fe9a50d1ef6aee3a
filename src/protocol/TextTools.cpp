#include "protocol/TextTools.h"

#include <climits>

namespace protocol {

QByteArray TakeFirstLine(QByteArray &text)
{
    const qsizetype end = text.indexOf("\r\n");
    QByteArray line = end < 0 ? text : text.left(end);
    text.clear();
    return line;
}

QByteArray TakeLastLine(QByteArray &text)
{
    QByteArray last;
    qsizetype end;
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
        pos = skipDelimiters(end + 1);
    }
    return tokens;
}

QByteArray NarrowText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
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
    if (tokens.size() > 1)
        v.minor = LeadingNumber(tokens[1]);
    return v;
}

} // namespace protocol
