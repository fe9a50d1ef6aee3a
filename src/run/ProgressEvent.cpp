/*
 * Carries a heap ProgressMessage to the window as a Qt event, under an event type registered at
 * run time.
 */
#include "run/ProgressEvent.h"

#include <QCoreApplication>

ProgressEvent::ProgressEvent(ProgressMessage *message) : QEvent(eventType()), m_message(message) {}

QEvent::Type ProgressEvent::eventType()
{
    // Registered once, at the first call; initialising a local static is thread-safe.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostProgressMessage(QObject *window, ProgressMessage *message)
{
    QCoreApplication::postEvent(window, new ProgressEvent(message));
}
