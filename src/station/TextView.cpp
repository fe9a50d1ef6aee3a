#include "station/TextView.h"

#include "station/DeviceRun.h"
#include "station/Station.h"

#include <QDateTime>

TextView::TextView(Station &station, FILE *out, bool terminal, QObject *parent)
    : QObject(parent), m_station(station), m_out(out), m_terminal(terminal)
{
    connect(&station, &Station::runChanged, this, &TextView::onEvent);
    connect(&station, &Station::message, this, &TextView::onMessage);
    // A terminal is redrawn at most a few times a second, however busy the runs.
    m_redraw.setInterval(250);
    m_redraw.setSingleShot(true);
    connect(&m_redraw, &QTimer::timeout, this, &TextView::redraw);
}

QString TextView::header() const
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6  %7")
        .arg(QStringLiteral("PORT"), -7)
        .arg(QStringLiteral("MODEL"), -20)
        .arg(QStringLiteral("SERIAL"), -12)
        .arg(QStringLiteral("ITEM"), -6)
        .arg(QStringLiteral("%"), 4)
        .arg(QStringLiteral("B/S"), 7)
        .arg(QStringLiteral("STATE"));
}

QString TextView::tableLine(const DeviceRun *r) const
{
    QString state = r->stateText();
    if (!r->reason.isEmpty() && r->state != DeviceRun::State::Running)
        state += QStringLiteral(": ") + r->reason;
    if (r->hasExitCode && r->ended())
        state += QStringLiteral(" (exit code %1)").arg(r->exitCode);
    return QStringLiteral("%1 %2 %3 %4 %5 %6  %7")
        .arg(r->port, -7)
        .arg(r->model.left(20), -20)
        .arg(r->serial.left(12), -12)
        .arg(r->items > 0 ? QStringLiteral("%1/%2").arg(r->item).arg(r->items) : QStringLiteral("-"), -6)
        .arg(int(r->percent), 4)
        .arg(r->state == DeviceRun::State::Running ? QString::number(r->bytesPerSecond) : QString(), 7)
        .arg(state);
}

void TextView::redraw()
{
    if (!m_terminal)
        return;
    QByteArray text;
    if (m_drawnLines > 0)
        text += "\x1b[" + QByteArray::number(m_drawnLines) + "F"; // back to the table's first line
    QStringList lines{header()};
    for (const DeviceRun *r : m_station.runs())
        lines << tableLine(r);
    for (const QString &l : lines)
        text += l.toLocal8Bit() + "\x1b[K\n";
    m_drawnLines = int(lines.size());
    std::fputs(text.constData(), m_out);
    std::fflush(m_out);
}

void TextView::onEvent(DeviceRun *run, const QString &event)
{
    if (m_terminal) {
        if (!m_redraw.isActive())
            m_redraw.start();
        return;
    }
    if (event.isEmpty())
        return;
    const QString who = run->serial.isEmpty() ? run->port : run->port + QLatin1Char(' ') + run->serial;
    std::fprintf(m_out, "%s %s %s\n", QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLocal8Bit().constData(),
                 who.toLocal8Bit().constData(), event.toLocal8Bit().constData());
    std::fflush(m_out);
}

void TextView::onMessage(const QString &text)
{
    if (m_terminal && m_drawnLines > 0) {
        // Above the table: the table is drawn again below the line.
        std::fprintf(m_out, "\x1b[%dF\x1b[J", m_drawnLines);
        m_drawnLines = 0;
    }
    std::fprintf(m_out, "qorbin-station: %s\n", text.toLocal8Bit().constData());
    std::fflush(m_out);
    if (m_terminal)
        redraw();
}

void TextView::finalTable()
{
    m_redraw.stop();
    if (m_terminal) {
        redraw();
    } else {
        std::fprintf(m_out, "%s\n", header().toLocal8Bit().constData());
        for (const DeviceRun *r : m_station.runs())
            std::fprintf(m_out, "%s\n", tableLine(r).toLocal8Bit().constData());
    }
    const int status = m_station.exitStatus();
    std::fprintf(m_out, "qorbin-station: %lld device(s), exit status %d, ledger %s\n",
                 static_cast<long long>(m_station.runs().size()), status,
                 m_station.ledgerPath().toLocal8Bit().constData());
    std::fflush(m_out);
}
