#pragma once
// The worker's progress reaches the main window as a queued event that owns
// a heap ProgressMessage; the window applies it and frees it. A null message
// is ignored. Posting is safe from any thread.
#include "isp/ProgressMessage.h"

#include <QEvent>
#include <memory>

class QObject;

class ProgressEvent : public QEvent {
public:
    explicit ProgressEvent(ProgressMessage *message);
    static QEvent::Type eventType();

    ProgressMessage *message() const { return m_message.get(); }
    std::unique_ptr<ProgressMessage> take() { return std::move(m_message); }

private:
    // Freed with the event also when the window is gone before delivery.
    std::unique_ptr<ProgressMessage> m_message;
};

// Posts the message (ownership passes on) to the window's event queue.
void PostProgressMessage(QObject *window, ProgressMessage *message);
