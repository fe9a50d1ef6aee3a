#pragma once
// What the status page shows: the station's table (the columns of the text
// view and the window) as JSON for a program and for the page's own script,
// and the page itself. Every name from a device or a package is escaped in
// the HTML; the script inserts text as text only.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class Station;

namespace station {

// ended: the station's exit status once it has ended, else -1.
QJsonObject StatusJson(const Station &station, int ended);
QByteArray StatusHtml(const Station &station, int ended);
// The records of serial (newest first) as a page for a person; note: what
// could not be read, said above the table.
QByteArray HistoryHtml(const QString &serial, const QJsonArray &records, const QString &note);
// The page's Content-Security-Policy: its own inline script and style (by
// their hashes) and requests to the station itself, nothing else.
QByteArray StatusPagePolicy();
// text for an HTML element or a quoted attribute.
QString HtmlEscaped(const QString &text);

} // namespace station
