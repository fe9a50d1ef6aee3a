/*
 * Shows a small fixed-size notice and turns its ways of being dismissed into one callback: Escape
 * calls close(), which ends in closeEvent like the title bar's button, so FormClose is run from
 * one place.
 */
#include "window/f_startDevice.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

TForm_StartDevice::TForm_StartDevice(QWidget *owner)
    : QWidget(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form_StartDevice"));
    setWindowTitle(QStringLiteral("Error"));
    setAttribute(Qt::WA_DeleteOnClose, false); // its owner's handle frees it
    const auto label = [this](const char *name, const QString &text, int top) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(8, top, 320, 20);
    };
    // The rows stand 24 pixels apart; the last one ends at 56 + 20 = 76, inside the height of 86.
    label("Label1", QStringLiteral("Digital Firmware not available, please do one of the following:"), 8);
    label("Label2", QStringLiteral("- turn on the device"), 32);
    label("Label3", QStringLiteral("- restart the device (if running)"), 56);
    setFixedSize(335, 86);
}

void TForm_StartDevice::closeEvent(QCloseEvent *event)
{
    // Calling an empty std::function throws, so a dialog without a handler just closes.
    if (FormClose)
        FormClose();
    event->accept();
}

void TForm_StartDevice::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
