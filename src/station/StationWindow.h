#pragma once
// The station as a window, readable from a metre away: one row per device
// with port, model, serial number, a progress bar and the state in words
// and colour. F9 stops every run (after the same question as the main
// window's Stop); the close button asks too while runs go.
#include "station/StationColumns.h"

#include <QHash>
#include <QWidget>

class DeviceRun;
class QGridLayout;
class QLabel;
class QProgressBar;
class Station;

class StationWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(Station &station, QWidget *parent = nullptr);
    // The station has ended with status: the window stays for reading.
    void showEnded(int status);
    bool quitWhenEnded() const { return m_quitWhenEnded; }

signals:
    void closed(); // closed after the station ended: the program may end

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Row {
        QLabel *port, *model, *serial, *state, *barText;
        QProgressBar *bar;
    };
    void addRow(DeviceRun *run);
    void updateRow(DeviceRun *run);
    bool askStop();
    void fitScreen();
    // The grid column of a column of the table (the window shows fewer).
    static int gridColumn(station::Column column);

    Station &m_station;
    QGridLayout *m_grid;
    QLabel *m_title;
    QLabel *m_footer;
    QHash<DeviceRun *, Row> m_rows;
    bool m_ended = false;
    bool m_quitWhenEnded = false;
};
