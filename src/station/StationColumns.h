#pragma once
// The station's columns, written once for the text view, the window and the
// status page: their heads, the text view's widths, and each cell's text. Device texts
// (serial numbers, reasons) come from outside: a cell escapes control
// characters as package names are, so none can move a terminal's cursor.
#include <QString>
#include <array>

class DeviceRun;

namespace station {

enum class Column { Port, Model, Serial, Item, Percent, Rate, State };

struct ColumnInfo {
    Column column;
    const char *textHead;   // the text view's head
    int textWidth;          // negative: left aligned; 0: the rest of the line
    const char *windowHead; // the window's head; nullptr: not a column there
    const char *key;        // the status page's name of the column (status.json)
    const char *pageHead;   // the status page's head
};

// In the order shown. In the window the progress bar shows the whole
// upload's percent (by bytes, as the run's total) and the item count.
inline constexpr std::array<ColumnInfo, 7> kColumns{{
    {Column::Port, "PORT", -7, "Port", "port", "Port"},
    {Column::Model, "MODEL", -20, "Model", "model", "Model"},
    {Column::Serial, "SERIAL", -12, "Serial", "serial", "Serial"},
    {Column::Item, "ITEM", -6, "Progress", "item", "Item"},
    {Column::Percent, "%", 4, nullptr, "percent", "Progress"},
    {Column::Rate, "B/S", 7, nullptr, "rate", "Bytes/s"},
    {Column::State, "STATE", 0, "State", "state", "State"},
}};

// A device's text for a terminal or a label: control characters escaped.
QString DeviceText(const QString &text);
// The cell of run in column, escaped, not cut.
QString CellText(Column column, const DeviceRun &run);

} // namespace station
