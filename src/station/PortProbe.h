#pragma once
// Does this port have a known instrument behind it? Asked of
// "qorbin-usb --identify -comN --json" in a child process, bounded, so that
// a port that never answers holds up nothing else.
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QTimer>

class PortProbe : public QObject {
    Q_OBJECT
public:
    PortProbe(const QString &program, const QString &programFolder, int com, QObject *parent = nullptr);
    void start();
    int com;
    bool known = false;     // it answered as one of the models
    QJsonObject answer;     // the identification's fields

signals:
    void finished(PortProbe *probe);

private:
    void done();
    QString m_program;
    QProcess m_process;
    QTimer m_bound;
    bool m_done = false;
};
