#pragma once
// The station's columns, written once for the text view and the window:
// their heads, the text view's widths, and each cell's text. Device texts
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
};

// In the order shown. In the window the progress bar shows item and percent.
inline constexpr std::array<ColumnInfo, 7> kColumns{{
    {Column::Port, "PORT", -7, "Port"},
    {Column::Model, "MODEL", -20, "Model"},
    {Column::Serial, "SERIAL", -12, "Serial"},
    {Column::Item, "ITEM", -6, "Progress"},
    {Column::Percent, "%", 4, nullptr},
    {Column::Rate, "B/S", 7, nullptr},
    {Column::State, "STATE", 0, "State"},
}};

// A device's text for a terminal or a label: control characters escaped.
QString DeviceText(const QString &text);
// The cell of run in column, escaped, not cut.
QString CellText(Column column, const DeviceRun &run);

} // namespace station
