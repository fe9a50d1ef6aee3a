#include "station/TextView.h"

#include "station/DeviceRun.h"
#include "station/Station.h"
#include "station/StationColumns.h"

#include <QDateTime>
#include <sys/stat.h>

namespace {
// Standard output and error on one terminal: a line said once is enough.
bool sameFile(FILE *a, FILE *b)
{
    struct stat x {}, y {};
    return a == b || (::fstat(fileno(a), &x) == 0 && ::fstat(fileno(b), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}
} // namespace

TextView::TextView(Station &station, FILE *out, bool terminal, QObject *parent)
    : QObject(parent), m_station(station), m_terminal(terminal),
      m_out(out, [this](const NonBlockingOut::Entry &e) { return render(e); })
{
    connect(&station, &Station::runChanged, this, &TextView::onEvent);
    connect(&station, &Station::message, this, &TextView::onMessage);
    connect(&station, &Station::ledgerNote, this, &TextView::onLedgerNote);
    if (!sameFile(out, stderr))
        m_err = std::make_unique<NonBlockingOut>(stderr, [](const NonBlockingOut::Entry &e) { return e.text; });
    // A terminal is redrawn at most a few times a second, however busy the runs.
    m_redraw.setInterval(250);
    m_redraw.setSingleShot(true);
    connect(&m_redraw, &QTimer::timeout, this, [this] { m_out.frame(); });
}

namespace {
// The columns in one line, each at its width; the last takes the rest.
template <typename Cell> QString joined(Cell cell)
{
    QString line;
    for (const station::ColumnInfo &c : station::kColumns) {
        const bool last = c.textWidth == 0;
        QString text = cell(c);
        if (c.textWidth < 0)
            text = text.left(-c.textWidth);
        line += last ? QStringLiteral(" ") + text : QStringLiteral("%1 ").arg(text, c.textWidth);
    }
    return line;
}
} // namespace

QString TextView::header() const
{
    return joined([](const station::ColumnInfo &c) { return QString::fromLatin1(c.textHead); });
}

QString TextView::tableLine(const DeviceRun *r) const
{
    return joined([r](const station::ColumnInfo &c) { return station::CellText(c.column, *r); });
}

QByteArray TextView::render(const NonBlockingOut::Entry &e)
{
    if (!e.frame) {
        if (e.below) {
            m_drawnLines = 0; // the table stays above; nothing is drawn in place any more
            return e.text;
        }
        if (!m_terminal || m_drawnLines == 0)
            return e.text;
        // Above the table: the table is drawn again below the line.
        const QByteArray clear = "\x1b[" + QByteArray::number(m_drawnLines) + "F\x1b[J";
        m_drawnLines = 0;
        m_redraw.start(0);
        return clear + e.text;
    }
    QByteArray text;
    if (m_drawnLines > 0)
        text += "\x1b[" + QByteArray::number(m_drawnLines) + "F"; // back to the table's first line
    QStringList lines{header()};
    for (const DeviceRun *r : m_station.runs())
        lines << tableLine(r);
    for (const QString &l : lines)
        text += l.toLocal8Bit() + "\x1b[K\n";
    m_drawnLines = int(lines.size());
    return text;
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
    m_out.line(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toLocal8Bit() + ' ' +
               station::DeviceText(who).toLocal8Bit() + ' ' + station::DeviceText(event).toLocal8Bit() + '\n');
}

void TextView::onMessage(const QString &text)
{
    m_out.line("qorbin-station: " + station::DeviceText(text).toLocal8Bit() + '\n');
}

// A record that waits in the spool: said with the other lines, and on
// standard error, where a supervisor's script looks for trouble.
void TextView::onLedgerNote(const QString &text)
{
    onMessage(text);
    if (m_err)
        m_err->line("qorbin-station: " + station::DeviceText(text).toLocal8Bit() + '\n');
}

void TextView::finalTable()
{
    m_redraw.stop();
    if (m_terminal) {
        m_out.frame();
    } else {
        m_out.line(header().toLocal8Bit() + '\n');
        for (const DeviceRun *r : m_station.runs())
            m_out.line(tableLine(r).toLocal8Bit() + '\n');
    }
    const int status = m_station.exitStatus();
    m_out.line(QStringLiteral("qorbin-station: %1 device(s), exit status %2, ledger %3\n")
                   .arg(m_station.runs().size())
                   .arg(status)
                   .arg(station::DeviceText(m_station.ledgerPath()))
                   .toLocal8Bit(),
               true);
    m_out.finish(kFinalBoundMs);
    if (m_err)
        m_err->finish(kFinalBoundMs);
}
