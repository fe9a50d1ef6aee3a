/*
 * Replaces control characters one by one with visible escapes, for a whole text or line by line.
 */
#include "platform/EscapedText.h"

#include <QStringList>

namespace platform {

QString EscapedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Line feed and tab are control characters too, so they must be tested before the general
        // case, which writes ESC as "\x1B".
        if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c.category() == QChar::Other_Control)
            out += QLatin1String("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}

QString EscapedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = EscapedText(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace platform
