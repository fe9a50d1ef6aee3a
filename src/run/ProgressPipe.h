#pragma once
// An automatic run's progress for a program that watches it (the station,
// a user's script): with --progress-fd N one JSON object per line on file
// descriptor N, written whole with one write() each.
//
//   {"event":"identified","when":"before|after","port":"COM3","model":...,"idn":...,"versions":...,"serial":...}
//      (before: only when the device was identified before the upload; an
//      automatic run identifies it at the end of its upload: after)
//   {"event":"item-start","item":k,"items":n,"file":...,"size":...}
//   {"event":"progress","item":k,"items":n,"file":...,"percent":...,"bytes":...,"size":...,"seconds":...}
//   {"event":"item-end","item":k,"items":n,"file":...,"outcome":"done|failed|cancelled","seconds":...}
//   {"event":"final","exit_code":c,"exit_status":s,"meaning":...,"after":{...}|null}
#include <QJsonObject>
#include <QString>

class Session;
namespace upload {
class UploadJob;
}

class ProgressPipe {
public:
    // fd stays open after the pipe goes (the process ends soon after).
    ProgressPipe(int fd, const upload::UploadJob &job, const Session &session);

    // What the automatic report saw, in its words.
    void jobStarted();
    void jobEnded(); // the closing identification is done
    void itemStarted(int row, const QString &file, qint64 size);
    void itemProgress(int row, const QString &file, qint64 size, double percent, double seconds);
    void itemEnded(int row, const QString &file, const QString &outcome, double seconds);
    void finished(int code, const QString &meaning);

    // The device as the last identification told it; null when it told nothing.
    static QJsonValue deviceObject(const Session &session);

private:
    void send(QJsonObject object);
    void identified(const char *when);
    // k of n: the row's place among the ticked rows, and their count.
    int place(int row) const;
    int count() const;

    int m_fd;
    const upload::UploadJob &m_job;
    const Session &m_session;
    bool m_started = false;
    bool m_broken = false; // the reader has gone: nothing more is written
    int m_lastPercent = -1;
};
