#pragma once
// The station on a terminal: a live table, one line per device, redrawn in
// place, and the final table; into a pipe or file: one line per event. The
// output never holds the station up (NonBlockingOut).
#include "station/NonBlockingOut.h"

#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>

class DeviceRun;
class Station;

class TextView : public QObject {
    Q_OBJECT
public:
    TextView(Station &station, FILE *out, bool terminal, QObject *parent = nullptr);
    // The final table (also in a pipe: the reader's summary in words).
    void finalTable();

    // How long the end waits for a paused terminal to take the final table.
    static constexpr int kFinalBoundMs = 3000;

private:
    void onEvent(DeviceRun *run, const QString &event);
    void onMessage(const QString &text);
    void onLedgerNote(const QString &text);
    QByteArray render(const NonBlockingOut::Entry &entry);
    QString tableLine(const DeviceRun *run) const;
    QString header() const;

    Station &m_station;
    bool m_terminal;
    int m_drawnLines = 0;
    QTimer m_redraw;
    NonBlockingOut m_out;
    // Standard error, when the table goes to standard output.
    std::unique_ptr<NonBlockingOut> m_err;
};
