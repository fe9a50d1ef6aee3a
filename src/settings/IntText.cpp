/*
 * Converts text to 32-bit signed integers. TryStrToInt does all the parsing and reports failure by
 * its result, leaving the output untouched; StrToInt turns that failure into an exception and
 * StrToIntDef into the caller's fallback.
 */
#include "settings/IntText.h"

ConversionError::ConversionError(const QString &text)
    : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString())
{
}

bool TryStrToInt(const QString &text, int &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a prefix with no digit after it, such as "-" or "0x", is no number; nor is empty
    // text.
    if (i >= n)
        return false;
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int digit = QChar(text[i]).isDigit() && text[i].unicode() < 128 ? text[i].unicode() - '0'
                          : (base == 16 && text[i].toLower() >= u'a' && text[i].toLower() <= u'f')
                              ? text[i].toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        // Checked after every digit, so the next multiplication starts from at most 32 bits and
        // cannot overflow the 64-bit magnitude.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16) {
        // Hexadecimal numbers cover the full 32 bits (FFFFFFFF is -1).
        const auto bits = static_cast<quint32>(magnitude);
        // Negation wraps in unsigned arithmetic: "-$1" becomes FFFFFFFF, which is -1.
        value = static_cast<int>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative range reaches one further: "-2147483648" passes, "2147483648" fails.
    if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull)
        return false;
    // Widened before negating, because 0x80000000 has no positive int.
    value = negative ? static_cast<int>(-static_cast<qint64>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

int StrToInt(const QString &text)
{
    int v = 0;
    if (!TryStrToInt(text, v))
        throw ConversionError(text);
    return v;
}

int StrToIntDef(const QString &text, int fallback)
{
    int v = 0;
    return TryStrToInt(text, v) ? v : fallback;
}
