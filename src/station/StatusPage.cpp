/*
 * Turns the station's present state and a serial's ledger records into what a browser or a program
 * receives: JSON, two HTML pages and the policy sent with them. The status page arrives with its
 * table filled in; its script then polls status.json and rebuilds the rows. Both forms walk
 * station.runs() and kColumns in the same order and take their cell texts from CellText, so the
 * table does not change shape at the first poll. Apart from the policy nothing is kept between
 * calls: ended, the exit status or -1, comes from the caller.
 */
#include "station/StatusPage.h"

#include "station/DeviceRun.h"
#include "station/LedgerBackend.h"
#include "station/Station.h"
#include "station/StationColumns.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QUrl>

namespace station {

namespace {

// The page's style and script are fixed texts, so that the policy can name
// them by hash and nothing else can run or restyle the page.
const char kStyle[] = R"CSS(
:root { color-scheme: light; font-family: "DejaVu Sans", system-ui, sans-serif; font-size: 15px; color: #1d2733; background: #f3f5f8; }
body { margin: 0; }
header { background: #1f3b57; color: #fff; padding: 14px 24px 12px; }
h1 { margin: 0 0 4px; font-size: 20px; font-weight: 600; }
h1 span { font-weight: 400; opacity: .8; }
header p { margin: 2px 0; font-size: 14px; opacity: .92; }
header a { color: #fff; }
code { font-family: "DejaVu Sans Mono", monospace; font-size: 13px; }
main { padding: 16px 24px; }
#headline { font-weight: 600; margin: 0 0 12px; }
#headline.ended { color: #1f3b57; }
table { border-collapse: collapse; width: 100%; background: #fff; box-shadow: 0 1px 3px rgba(0,0,0,.15); }
th, td { text-align: left; padding: 8px 12px; border-bottom: 1px solid #e2e6eb; white-space: nowrap; }
th { background: #e8edf3; font-size: 13px; text-transform: uppercase; letter-spacing: .04em; color: #445; }
td.serial a { color: #1f5fa8; text-decoration: none; }
td.serial a:hover { text-decoration: underline; }
td.rate { text-align: right; font-variant-numeric: tabular-nums; }
td.percent { font-variant-numeric: tabular-nums; }
td.state { white-space: normal; min-width: 24em; }
progress { width: 140px; height: 12px; vertical-align: middle; margin-right: 8px; }
tr.done td.state { color: #17733a; font-weight: 600; }
tr.failed td.state { color: #b3261e; font-weight: 600; }
tr.cancelled td.state, tr.stopping td.state { color: #9a5b00; font-weight: 600; }
tr.running td.state, tr.waiting td.state { color: #1f5fa8; }
#note { color: #667; font-size: 13px; margin-top: 10px; }
#note.stale { color: #b3261e; }
)CSS";

// Polls status.json and rebuilds the table; text goes in as text only.
const char kScript[] = R"JS(
'use strict';
const runs = document.getElementById('runs');
const headline = document.getElementById('headline');
const note = document.getElementById('note');
function cell(column, device, text) {
  const td = document.createElement('td');
  td.className = column.key;
  if (column.key === 'percent') {
    const bar = document.createElement('progress');
    bar.max = 100;
    bar.value = device.upload_percent;
    td.append(bar, text + ' %');
  } else if (column.key === 'serial' && device.serial) {
    const a = document.createElement('a');
    a.href = 'history?serial=' + encodeURIComponent(device.serial);
    a.textContent = text;
    td.append(a);
  } else {
    td.textContent = text;
  }
  return td;
}
function show(status) {
  headline.textContent = status.headline;
  headline.className = status.state;
  const rows = status.devices.map(device => {
    const tr = document.createElement('tr');
    tr.className = device.phase;
    status.columns.forEach((column, i) => tr.append(cell(column, device, device.cells[i])));
    return tr;
  });
  runs.replaceChildren(...rows);
  note.className = '';
  note.textContent = 'updated ' + new Date().toLocaleTimeString();
}
async function poll() {
  try {
    const answer = await fetch('status.json', {cache: 'no-store'});
    if (!answer.ok)
      throw new Error('HTTP ' + answer.status);
    show(await answer.json());
  } catch (e) {
    note.className = 'stale';
    note.textContent = 'the station does not answer (' + new Date().toLocaleTimeString() + '): the table shows what it last said';
  }
  setTimeout(poll, 1000);
}
setTimeout(poll, 1000);
)JS";

// The form in which a policy names an inline block: base64 of the SHA-256 over the exact bytes
// between its tags, the raw string's leading newline included. The pages must therefore put the
// text straight between the tags; with one space more the hash no longer matches and the browser
// refuses the block.
QByteArray hashSource(const char *text)
{
    return "'sha256-" + QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toBase64() + "'";
}

// One word per state, used as the class of a table row and sent as phase in the JSON, from which
// the script sets the same class. The row rules in kStyle name these words, so both must change
// together.
QString phase(DeviceRun::State state)
{
    switch (state) {
    case DeviceRun::State::Waiting: return QStringLiteral("waiting");
    case DeviceRun::State::Running: return QStringLiteral("running");
    case DeviceRun::State::Stopping: return QStringLiteral("stopping");
    case DeviceRun::State::Done: return QStringLiteral("done");
    case DeviceRun::State::Failed: return QStringLiteral("failed");
    case DeviceRun::State::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

// The end outweighs a stop that led to it. Exit status 0 is an end as well, hence the comparison
// with 0 instead of a test for truth.
QString stationState(const Station &station, int ended)
{
    return ended >= 0 ? QStringLiteral("ended") : station.stopping() ? QStringLiteral("stopping") : QStringLiteral("running");
}

// "running: 3 devices, 2 done, 1 running"; the state words in the table's order.
QString headline(const Station &station, int ended)
{
    QString text = ended >= 0 ? QStringLiteral("ended with exit status %1").arg(ended) : stationState(station, ended);
    const QList<DeviceRun *> &runs = station.runs();
    text += QStringLiteral(": %1 device%2").arg(runs.size()).arg(runs.size() == 1 ? "" : "s");
    QStringList seen;
    QHash<QString, int> count;
    // seen keeps the order in which the states first turn up, as the hash has none. The test has
    // to come before the increment, because count[s] creates the entry. Runs that are done,
    // running, done give seen = done, running with the counts 2 and 1.
    for (const DeviceRun *r : runs) {
        const QString s = r->stateText();
        if (!count.contains(s))
            seen << s;
        ++count[s];
    }
    for (const QString &s : std::as_const(seen))
        text += QStringLiteral(", %1 %2").arg(count.value(s)).arg(s);
    return text;
}

QString packageName(const Station &station) { return QFileInfo(station.settings().package).fileName(); }

} // namespace

// The apostrophe is replaced last: done first, the ampersand of its entity would itself be escaped
// and the reader would see the entity's characters.
QString HtmlEscaped(const QString &text)
{
    // Qt's escaping leaves the apostrophe, which an attribute may be quoted with.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

// Serves the status page and the history page alike: both carry kStyle, and the history page
// merely has no script for the other hash to match. The texts are constants, so the first call
// works the policy out and later ones reuse it.
QByteArray StatusPagePolicy()
{
    static const QByteArray policy = "default-src 'none'; script-src " + hashSource(kScript) + "; style-src " +
                                     hashSource(kStyle) +
                                     "; connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none'; "
                                     "frame-ancestors 'none'";
    return policy;
}

// The table as data. columns and the cells of each device are filled from kColumns in the same
// order because the script pairs them by index: cells[i] belongs under columns[i]. The named
// fields beside cells spare a program from parsing the display texts.
QJsonObject StatusJson(const Station &station, int ended)
{
    QJsonArray columns;
    for (const ColumnInfo &c : kColumns)
        columns.append(QJsonObject{{QStringLiteral("key"), QLatin1String(c.key)}, {QStringLiteral("head"), QLatin1String(c.pageHead)}});
    QJsonArray devices;
    for (const DeviceRun *r : station.runs()) {
        QJsonArray cells;
        for (const ColumnInfo &c : kColumns)
            cells.append(CellText(c.column, *r));
        // exit_code is null while the run has none, which a reader can tell from an exit code of
        // 0.
        devices.append(QJsonObject{{QStringLiteral("port"), r->port},
                                   {QStringLiteral("model"), r->model},
                                   // As the ledger keeps it, so that a link finds its history.
                                   {QStringLiteral("serial"), ledger::StoredText(r->serial)},
                                   {QStringLiteral("item"), r->item},
                                   {QStringLiteral("items"), r->items},
                                   {QStringLiteral("file"), r->file},
                                   {QStringLiteral("percent"), int(r->percent)},
                                   {QStringLiteral("upload_percent"), int(r->uploadPercent())},
                                   {QStringLiteral("bytes_per_second"), r->bytesPerSecond},
                                   {QStringLiteral("state"), r->stateText()},
                                   {QStringLiteral("phase"), phase(r->state)},
                                   {QStringLiteral("reason"), r->reason},
                                   {QStringLiteral("exit_code"), r->hasExitCode ? QJsonValue(r->exitCode) : QJsonValue()},
                                   {QStringLiteral("cells"), cells}});
    }
    QJsonObject status{{QStringLiteral("station"), station.settings().station},
                       {QStringLiteral("package"), packageName(station)},
                       {QStringLiteral("sha256"), station.settings().sha256},
                       {QStringLiteral("items_in_package"), station.itemsInPackage()},
                       {QStringLiteral("state"), stationState(station, ended)},
                       {QStringLiteral("headline"), headline(station, ended)},
                       {QStringLiteral("columns"), columns},
                       {QStringLiteral("devices"), devices}};
    // The key is absent while the station goes on, so its presence alone tells a program that the
    // station has ended, with 0 too.
    if (ended >= 0)
        status.insert(QStringLiteral("exit_status"), ended);
    return status;
}

// Shows the records in the order given and does not sort them, so the caller has to pass them
// newest first, as the page's heading says. An empty array gives the table head without rows and a
// count of 0.
QByteArray HistoryHtml(const QString &serial, const QJsonArray &records, const QString &note)
{
    static const struct {
        const char *key, *head;
    } columns[] = {{"started", "Started"}, {"station", "Station"}, {"port", "Port"},     {"model", "Model"},
                   {"result", "Result"},   {"exit_code", "Exit code"}, {"seconds", "Seconds"}, {"package", "Package"},
                   {"sha256", "sha256"},   {"reason", "Reason"}};
    QString head, rows;
    for (const auto &c : columns)
        head += QStringLiteral("<th>%1</th>").arg(QLatin1String(c.head));
    for (const QJsonValue &v : records) {
        const QJsonObject r = v.toObject();
        const QString result = r.value(QLatin1String("result")).toString();
        rows += QStringLiteral("<tr class=\"%1\">")
                    .arg(result == QLatin1String("ok") ? QStringLiteral("done") : HtmlEscaped(DeviceText(result)));
        for (const auto &c : columns) {
            const QJsonValue value = r.value(QLatin1String(c.key));
            // toString() on a number gives an empty string, so numbers are converted on their own.
            // An exit code of 0 thus shows as 0, while a null or absent field leaves its cell
            // empty.
            QString text = value.isDouble() ? QString::number(value.toDouble()) : value.toString();
            // Shortening comes before the escaping below, since a cut through escaped text could
            // split an entity.
            if (QLatin1String(c.key) == QLatin1String("sha256"))
                text = text.left(12);
            else if (QLatin1String(c.key) == QLatin1String("package"))
                text = QFileInfo(text).fileName();
            rows += QStringLiteral("<td>%1</td>").arg(HtmlEscaped(DeviceText(text)));
        }
        rows += QLatin1String("</tr>\n");
    }
    const QString title = HtmlEscaped(DeviceText(serial));
    // Joined with + so that a per cent sign in a serial or a note is not taken for a place mark of
    // arg().
    const QString page =
        QLatin1String("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>History of ") + title +
        QLatin1String("</title>\n<style>") + QLatin1String(kStyle) +
        QLatin1String("</style></head>\n<body>\n<header><h1>History of <span>") + title +
        QLatin1String("</span></h1>\n<p>every record of the ledger, newest first &middot; <a href=\"./\">the station</a>"
                      " &middot; as JSON: history.json?serial=") +
        HtmlEscaped(QString::fromLatin1(QUrl::toPercentEncoding(serial))) + QLatin1String("</p></header>\n<main>") +
        (note.isEmpty() ? QString() : QLatin1String("<p id=\"note\" class=\"stale\">") + HtmlEscaped(DeviceText(note)) + QLatin1String("</p>\n")) +
        QLatin1String("<p id=\"headline\">") + QString::number(records.size()) + QLatin1String(" record(s)</p>\n<table><thead><tr>") + head +
        QLatin1String("</tr></thead>\n<tbody>\n") + rows + QLatin1String("</tbody></table></main>\n</body></html>\n");
    return page.toUtf8();
}

// Fills the table on the server, so the page can be read before the first poll. The classes and
// the ids runs, headline and note are what the script and style look for; rows made here must stay
// like those of the script's cell().
QByteArray StatusHtml(const Station &station, int ended)
{
    const QString host = HtmlEscaped(station.settings().station);
    QString head, rows;
    for (const ColumnInfo &c : kColumns)
        head += QStringLiteral("<th>%1</th>").arg(QLatin1String(c.pageHead));
    for (const DeviceRun *r : station.runs()) {
        rows += QStringLiteral("<tr class=\"%1\">").arg(phase(r->state));
        for (const ColumnInfo &c : kColumns) {
            const QString text = HtmlEscaped(CellText(c.column, *r));
            QString inner = text;
            // The two columns that hold more than text. The link carries the serial as the ledger
            // stores it, and both its values go into one arg() call: a serial A/B is encoded as
            // A%2FB, and a second, chained arg() would put the label in place of that %2 as well.
            if (c.column == Column::Percent)
                inner = QStringLiteral("<progress max=\"100\" value=\"%1\"></progress>%2 %").arg(int(r->uploadPercent())).arg(text);
            else if (c.column == Column::Serial && !r->serial.isEmpty())
                inner = QStringLiteral("<a href=\"history?serial=%1\">%2</a>")
                            .arg(HtmlEscaped(QString::fromLatin1(QUrl::toPercentEncoding(ledger::StoredText(r->serial)))), text);
            rows += QStringLiteral("<td class=\"%1\">%2</td>").arg(QLatin1String(c.key), inner);
        }
        rows += QLatin1String("</tr>\n");
    }
    // Joined, not filled in with arg(): a name holding "%1" stays as it is.
    const QString sha = station.settings().sha256;
    const int items = station.itemsInPackage();
    // The script stands at the end of the body because it looks up runs, headline and note as soon
    // as it runs, and they must exist by then.
    const QString page =
        QLatin1String("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>qorbin-station on ") +
        host + QLatin1String("</title>\n<style>") + QLatin1String(kStyle) +
        QLatin1String("</style></head>\n<body>\n<header><h1>qorbin-station <span>on ") + host +
        QLatin1String("</span></h1>\n<p>package <b>") + HtmlEscaped(DeviceText(packageName(station))) +
        QLatin1String("</b> &middot; ") + QString::number(items) + (items == 1 ? QLatin1String(" item") : QLatin1String(" items")) +
        QLatin1String(" &middot; sha256 <code title=\"") + HtmlEscaped(sha) + QLatin1String("\">") + HtmlEscaped(sha.left(16)) +
        QLatin1String("&hellip;</code></p></header>\n<main><p id=\"headline\" class=\"") + stationState(station, ended) +
        QLatin1String("\">") + HtmlEscaped(headline(station, ended)) +
        QLatin1String("</p>\n<table><thead><tr>") + head + QLatin1String("</tr></thead>\n<tbody id=\"runs\">\n") + rows +
        QLatin1String("</tbody></table>\n<p id=\"note\">the table updates itself every second</p></main>\n<script>") +
        QLatin1String(kScript) + QLatin1String("</script>\n</body></html>\n");
    // kStyle and kScript are plain ASCII, so they leave toUtf8() as the same bytes that were
    // hashed. A character beyond ASCII in either would be read as Latin-1 above, encoded anew here
    // and no longer match the policy.
    return page.toUtf8();
}

} // namespace station
