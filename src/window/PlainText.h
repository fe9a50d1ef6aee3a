#pragma once
// Texts that come from a device or a package (identifications, serials,
// member names) are shown as they stand: Qt takes a text that looks like
// markup for rich text, so a serial "<img src=...>" would load an image.
#include <QLabel>
#include <QString>

// A label that never reads its text as markup.
inline void ShowPlainText(QLabel *label) { label->setTextFormat(Qt::PlainText); }

// A tip shows rich text when its text looks like markup: escaped, with its
// line ends kept, it shows the text itself.
inline QString PlainToolTip(const QString &text)
{
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
