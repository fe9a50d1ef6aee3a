#pragma once
// Program option --progress: the rows' progress as lines on standard
// output while a job runs, for a run that nobody watches on a screen (a
// script, the demo). A line each time a row moves by ten percent or ends.
#include <QObject>
#include <QTimer>
#include <QVector>

class TForm_Qorbin_USB;

class ProgressLines : public QObject {
public:
    explicit ProgressLines(TForm_Qorbin_USB &window);

private:
    void poll();

    TForm_Qorbin_USB &m_window;
    QTimer m_timer;
    QVector<int> m_shown; // per row: the last tenth printed, -1 none, -2 cancelled
};
