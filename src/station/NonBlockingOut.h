#pragma once
// The station's own output to a terminal or a pipe, written so that it never
// stalls the station: a terminal paused with Ctrl+S or a reader that stops
// reading must not stop the station reading its runs' progress pipes. What
// cannot be written now waits; a newer table replaces one not yet begun;
// lines beyond a bound are dropped and counted. A regular file is written
// as it comes.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <cstdio>
#include <functional>

class QSocketNotifier;

class NonBlockingOut : public QObject {
    Q_OBJECT
public:
    struct Entry {
        bool frame = false; // a whole table, drawn when its turn comes
        QByteArray text;    // a line
        bool below = false; // a line under the table, which stays as drawn
    };
    // render turns an entry into bytes when it is written, so that a table
    // drawn in place knows what is on the screen.
    NonBlockingOut(FILE *stream, std::function<QByteArray(const Entry &)> render, QObject *parent = nullptr);
    ~NonBlockingOut() override;

    void line(const QByteArray &text, bool below = false);
    void frame();
    // At the end: waits up to boundMs for the rest to be taken, then drops it.
    void finish(int boundMs);

    static constexpr qsizetype kMaxQueuedBytes = 256 * 1024;

private:
    void pump();
    bool writeSome(); // false: the output takes nothing now

    int m_fd = -1;
    bool m_ownFd = false;
    bool m_checkFirst = false; // no descriptor of its own: poll before each write
    std::function<QByteArray(const Entry &)> m_render;
    QList<Entry> m_queue;
    qsizetype m_queuedBytes = 0;
    QByteArray m_current; // begun: finished before anything else, so escape sequences stay whole
    int m_dropped = 0;
    bool m_broken = false;
    QSocketNotifier *m_writable = nullptr;
};
