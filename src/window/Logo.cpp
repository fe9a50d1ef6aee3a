/*
 * Paints a framed two-line logo on white; the text scales with the height, the frame's line and
 * corners do not.
 */
#include "window/Logo.h"

#include <QFont>
#include <QPainter>

QPixmap MakeLogoPixmap(const QSize &size)
{
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x00, 0x60, 0x95); // the dark blue of the window's captions
    p.setPen(QPen(blue, 3));
    p.drawRoundedRect(QRectF(pm.rect()).adjusted(2, 2, -2, -2), 8, 8);
    QFont f(QStringLiteral("Arial"));
    f.setBold(true);
    // A quarter of the height, but at least 8: height 100 gives 25 pixels.
    f.setPixelSize(qMax(8, size.height() / 4));
    p.setFont(f);
    p.drawText(QRectF(0, 0, size.width(), size.height() * 0.6), Qt::AlignCenter, QStringLiteral("KX"));
    f.setPixelSize(qMax(6, size.height() / 7));
    p.setFont(f);
    // At height 100 this box runs from 50 to 90, overlapping the upper one, which ends at 60.
    p.drawText(QRectF(0, size.height() * 0.5, size.width(), size.height() * 0.4), Qt::AlignCenter,
               QStringLiteral("TECHKIT"));
    return pm;
}
