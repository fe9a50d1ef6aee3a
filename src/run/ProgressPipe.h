#pragma once
// An automatic run's progress for a program that watches it (the station,
// a user's script): with --progress-fd N one JSON object per line on file
// descriptor N; the events and their fields are platform/ProgressEvents.h.
//
// A reader that stops reading never stalls the run: the pipe is written
// without blocking, lines the reader has no room for wait in a short queue
// where a newer progress line replaces an older one, and when the queue is
// full the oldest lines go (said once in the diagnostics log). The queue
// drains whenever the reader takes lines again; at the end the final line
// gets a bounded wait.
#include "platform/OutputChannel.h"
#include "platform/ProgressEvents.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

class Session;
namespace upload {
class UploadJob;
}

// Why fd cannot take the progress lines, empty when it can: it is not open,
// is open only for reading, or (with --json) is standard output, which
// carries the one JSON document.
QString ProgressFdRefusal(int fd, bool json);

class ProgressPipe {
public:
    // Lines waiting for a reader that does not keep up.
    static constexpr int kQueuedLines = 64;
    // How long the final line may wait for the reader at the end.
    static constexpr int kFinalWaitMs = 2000;

    // fd stays open after the pipe goes (the process ends soon after).
    ProgressPipe(int fd, const upload::UploadJob &job, const Session &session);
    ~ProgressPipe();

    // What the automatic report saw, in its words.
    void jobStarted();
    void jobEnded(); // the closing identification is done
    // uploadBytes of uploadSize: the whole upload's bytes sent so far.
    void itemStarted(int row, const QString &file, qint64 size, qint64 uploadBytes = 0, qint64 uploadSize = 0);
    void itemProgress(int row, const QString &file, qint64 size, double percent, double seconds,
                      qint64 uploadBytes = 0, qint64 uploadSize = 0);
    void itemEnded(int row, const QString &file, const QString &outcome, double seconds);
    // A board's backup before its flash was erased (a Kind::Backup event).
    void backup(const platform::progress::Event &event) { send(event); }
    // expected: the version check's object (AutomaticReport), null when none.
    void finished(int code, const QString &meaning, const QJsonValue &expected = {});

    // The device as the last identification told it; null when it told nothing.
    static QJsonValue deviceObject(const Session &session);

private:
    void send(const platform::progress::Event &event);
    // Writes what waits, as far as the reader has room; true when nothing waits.
    bool flush();
    void identified(bool after);
    // k of n: the row's place among the ticked rows, and their count.
    int place(int row) const;
    int count() const;

    struct Queued {
        platform::progress::Kind kind;
        QByteArray line;
    };

    std::unique_ptr<platform::OutputChannel> m_channel; // written without blocking
    const upload::UploadJob &m_job;
    const Session &m_session;
    bool m_started = false;
    bool m_broken = false; // the reader has gone: nothing more is written
    int m_lastPercent = -1;
    QByteArray m_rest;     // the unwritten end of a line begun: it goes first
    QList<Queued> m_queue; // whole lines the reader had no room for yet
    qint64 m_dropped = 0;
};
