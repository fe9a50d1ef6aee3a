/*
 * Routes the platform layer's beep to Qt and turns exceptions thrown during event delivery into
 * error boxes.
 */
#include "window/Application.h"
#include "platform/System.h"
#include "platform/UserPrompt.h"

#include <exception>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    platform::setBeepHandler([] { QApplication::beep(); });
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        platform::showError(QString::fromUtf8(e.what()));
    } catch (...) {
        platform::showError(QStringLiteral("Unexpected exception."));
    }
    // Reached only after a catch; the event then counts as not handled.
    return false;
}
