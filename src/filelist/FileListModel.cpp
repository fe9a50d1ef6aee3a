/*
 * Holds a file list as text and flags per cell and keeps the header tick and the total row in step
 * with the rows. The header is row 0, items fill rows 1 to ItemCount() and the total row is last,
 * so items must be added before the two special rows. Setting progress or time writes the row,
 * recomputes the total row and calls changed when the picture differs. What flags mean depends on
 * the column: tick and row marks in column 0, hundredths of a percent in column 5 of an item,
 * otherwise bold.
 */
#include "filelist/FileListModel.h"

#include <cmath>
#include <limits>

FileListModel::FileListModel()
{
    Row header(kColumnCount);
    const char *titles[kColumnCount] = {"", "Item", "File", "Size", "Time", "Progress"};
    for (int c = 0; c < kColumnCount; ++c)
        header[c].text = QString::fromLatin1(titles[c]);
    m_rows.append(header);
    m_rowHeights.append(kDefaultRowHeight);
}

void FileListModel::Notify()
{
    if (changed)
        changed();
}

// Without a frame there are no columns to size; TFileListFrame overrides this, and SetRowTime and
// SetTotalTime call it.
void FileListModel::LayoutColumns(bool) {}

// Gives the same height as TFileListFrame::FitHeight, with no widget to resize; the 16 and the 2
// must follow that one.
int FileListModel::FitHeight()
{
    if (RowCount() == 1)
        return 0;
    return qMin(RowCount(), 16) * (kDefaultRowHeight + m_gridLineWidth) + 2;
}

QString FileListModel::CellText(int column, int row) const
{
    if (column < 0 || column >= kColumnCount || row < 0 || row >= RowCount())
        return {};
    return m_rows[row][column].text;
}

int32_t FileListModel::CellFlags(int column, int row) const
{
    if (column < 0 || column >= kColumnCount || row < 0 || row >= RowCount())
        return 0;
    return m_rows[row][column].flags;
}

int FileListModel::RowHeight(int row) const
{
    return row >= 0 && row < RowCount() ? m_rowHeights[row] : 0;
}

void FileListModel::Clear()
{
    m_rows.resize(1);
    m_rowHeights.resize(1);
    FHasSyncRow = false;
    FHasTotalRow = false;
    Notify();
}

void FileListModel::AddRow(bool ticked, bool disabled)
{
    m_rows.append(Row(kColumnCount));
    m_rowHeights.append(kDefaultRowHeight);
    const int r = RowCount() - 1;
    // Disabled goes first: SetTicked writes only DisabledBit for such a row, so it is not added
    // ticked. The marks come after SetTicked, because that write clears every other bit.
    if (disabled)
        SetDisabled(r, true);
    SetTicked(0, r, ticked);
    SetSyncMark(r, false);
    SetTotalMark(r, false);
    SetItemText(r, QString(), false);
    SetRowProgress(r, 0);
    SetRowTime(r, 0);
    SetFileText(r, QString());
    SetBold(3, r, false);
    SetBold(4, r, false);
    SetSizeText(r, QString());
    Notify();
}

void FileListModel::SetItemText(int row, const QString &text, bool bold)
{
    if (!InRange(row))
        return;
    m_rows[row][1].text = text;
    SetBold(1, row, bold);
    Notify();
}

void FileListModel::SetFileText(int row, const QString &text) { SetCellText(2, row, text); }

void FileListModel::SetSizeText(int row, const QString &text) { SetCellText(3, row, text); }

QString FileListModel::GetSizeText(int row) const { return InRange(row) ? m_rows[row][3].text : QString(); }

void FileListModel::SetCellText(int column, int row, const QString &text)
{
    if (column < 0 || column >= kColumnCount || !InRange(row))
        return;
    m_rows[row][column].text = text;
    Notify();
}

void FileListModel::AddSyncRow()
{
    if (FHasSyncRow)
        return;
    AddRow(true, false);
    const int r = RowCount() - 1;
    SetItemText(r, QStringLiteral("Date && time sync. from PC"), false);
    FHasSyncRow = true;
    SetSyncMark(r, true);
    SetFileText(r, QStringLiteral("-"));
    SetSizeText(r, QStringLiteral("-"));
}

void FileListModel::AddTotalRow()
{
    if (FHasTotalRow)
        return;
    // FHasTotalRow is set only after AddRow, so the setters inside it do not yet write totals into
    // the new row.
    AddRow(true, false);
    const int r = RowCount() - 1;
    SetBold(4, r, true);
    FHasTotalRow = true;
    SetTotalMark(r, true);
}

bool FileListModel::IsSyncRowTicked() const { return FHasSyncRow && IsTicked(0, SyncRow()); }

int FileListModel::ItemCount() const
{
    return RowCount() - 1 - (FHasSyncRow ? 1 : 0) - (FHasTotalRow ? 1 : 0);
}

int FileListModel::TickedCount() const
{
    int n = 0;
    for (int r = 1; r <= ItemCount(); ++r)
        if (IsTicked(0, r))
            ++n;
    if (IsSyncRowTicked())
        ++n;
    return n;
}

bool FileListModel::IsRowTicked(int row) const
{
    return row >= 0 && row < RowCount() && IsTicked(0, row);
}

namespace {
// What a progress cell draws for its value: nothing, or a bar and a whole
// percent, either plain or cancelled.
int ShownProgress(int32_t flags)
{
    // Rounds as DrawProgressCell does, so equal results mean an equal picture: 4210 and 4240 both
    // give 43. The offset of 1 keeps a cancelled 0, stored as -1, apart from an untouched 0.
    const float x = float(flags) * 0.01f;
    if (x < 0)
        return -1 - int(0.5f - x);
    return x > 0 ? 1 + int(x + 0.5f) : 0;
}
} // namespace

QString FileListModel::TotalRowShown() const
{
    if (!FHasTotalRow)
        return {};
    const Row &r = m_rows[TotalRow()];
    return r[1].text + QLatin1Char('\n') + r[4].text + QLatin1Char('\n') + r[5].text
        + QLatin1Char(IsBold(5, TotalRow()) ? 'b' : 'n');
}

void FileListModel::SetRowProgress(int row, float percent)
{
    if (!InRange(row))
        return;
    int32_t &stored = m_rows[row][5].flags;
    const int shownBefore = ShownProgress(stored);
    const bool markedBefore = !m_rows[row][5].text.isEmpty();
    m_rows[row][5].text.clear(); // a new value ends a failed mark
    // Must be tested first: NaN fails the comparison below and would end up in the cancel branch.
    if (std::isnan(percent)) {
        // Nothing sensible to show; leave the row as it is.
    } else if (percent >= 0) {
        // 42.5 becomes 4250. The cap is needed because converting a float beyond the int32_t range
        // is undefined.
        const float scaled = percent * 100.0f + 0.5f;
        stored = scaled >= float(std::numeric_limits<int32_t>::max())
            ? std::numeric_limits<int32_t>::max()
            : int32_t(scaled);
    } else {
        // The complement keeps the old value and is negative even for 0, which plain negation
        // would not be: 5000 becomes -5001 and 0 becomes -1.
        stored = ~stored; // cancelled; cancelling again restores the value
    }
    // The overall percent stays what it was until the caller gives the new
    // one; a programmer reports many values per visible step, and only a
    // change that shows is worth a repaint.
    UpdateTotalProgress(m_totalPercent);
    if (markedBefore || ShownProgress(stored) != shownBefore)
        Notify();
}

void FileListModel::SetRowFailed(int row)
{
    if (!InRange(row))
        return;
    Cell &cell = m_rows[row][5];
    // A row already cancelled keeps its flags, since a second complement would make it count as
    // running again.
    if (cell.flags >= 0)
        cell.flags = ~cell.flags; // not complete: the total row shows no success
    cell.text = QStringLiteral("failed");
    UpdateTotalProgress(0);
    Notify();
}

bool FileListModel::IsRowFailed(int row) const
{
    // The mark is the stored text itself, so this word and the one in SetRowFailed must stay
    // equal.
    return InRange(row) && m_rows[row][5].text == QLatin1String("failed");
}

float FileListModel::GetRowProgress(int row) const
{
    return InRange(row) ? float(m_rows[row][5].flags) * 0.01f : 0.0f;
}

// Runs through the total row too, whose column 5 flags hold its bold bit, so that goes as well.
void FileListModel::ClearProgress()
{
    for (int r = 1; r < RowCount(); ++r) {
        m_rows[r][5].flags = 0;
        m_rows[r][5].text.clear();
    }
    Notify();
}

// Among the ticked rows, s counts those with any progress and f those at exactly 10000, which is
// 100 %. Three ticked rows at 10000, 4200 and 0 with percent 47 read (2/3) 47%. The cell is
// emptied when f equals k, or when a ticked row was cancelled or failed.
void FileListModel::UpdateTotalProgress(int percent)
{
    if (!FHasTotalRow)
        return;
    m_totalPercent = percent;
    const QString shownBefore = TotalRowShown();
    int s = 0;
    int f = 0;
    auto visit = [&](int r) {
        if (f < 0 || !IsTicked(0, r))
            return;
        const int32_t value = m_rows[r][5].flags;
        if (value < 0) {
            f = -1;
            return;
        }
        if (value != 0)
            ++s;
        if (value == 10000)
            ++f;
    };
    for (int r = 1; r <= ItemCount(); ++r)
        visit(r);
    if (FHasSyncRow)
        visit(SyncRow());
    const int k = TickedCount();
    const int total = TotalRow();
    if (f == k || f == -1) {
        m_rows[total][5].text.clear();
        SetBold(5, total, false);
    } else {
        m_rows[total][5].text = QStringLiteral("(%1/%2) %3%").arg(s).arg(k).arg(percent);
        SetBold(5, total, true);
    }
    if (TotalRowShown() != shownBefore)
        Notify();
}

uint32_t FileListModel::RowTime(int row) const
{
    return row >= 0 && row < FRowTimes.size() ? FRowTimes[row] : 0;
}

void FileListModel::SetRowTime(int row, uint32_t milliseconds)
{
    if (!InRange(row))
        return;
    const QString before = m_rows[row][4].text;
    const QString totalBefore = TotalRowShown();
    if (milliseconds != 0) {
        m_rows[row][4].text = FormatDuration(milliseconds);
        FRowTimes.resize(RowCount(), 0);
        FRowTimes[row] = milliseconds;
    } else {
        m_rows[row][4].text.clear();
    }
    // The time column is as wide as its widest possible text: a new time
    // needs no new layout (measuring every cell again per progress report
    // was most of an automatic run's CPU time), only a new label may.
    const bool labelChanged = UpdateTotalTime();
    if (milliseconds == 0 || labelChanged)
        LayoutColumns(false);
    if (milliseconds == 0 || m_rows[row][4].text != before || TotalRowShown() != totalBefore)
        Notify();
}

// Writes the sum of the row times, or m_totalTime when that is not 0. Returns whether the label in
// column 1 changed, which tells SetRowTime that the column may need a new width.
bool FileListModel::UpdateTotalTime()
{
    if (!FHasTotalRow)
        return false;
    const QString labelBefore = m_rows[TotalRow()][1].text;
    uint32_t sum = 0;
    // Each item is rounded to whole seconds first, so that the total agrees with the times shown:
    // two items of 1400 ms show 1 s each and a total of 2 s, not 3 s.
    for (int r = 1; r <= ItemCount(); ++r)
        sum += (RowTime(r) + 500) / 1000 * 1000;
    if (FHasSyncRow)
        sum += RowTime(SyncRow());
    if (m_totalTime != 0)
        sum = m_totalTime;
    const int total = TotalRow();
    if (sum != 0) {
        m_rows[total][4].text = FormatDuration(sum);
        m_rows[total][1].text = QStringLiteral("Total");
    } else {
        m_rows[total][4].text.clear();
        m_rows[total][1].text.clear();
    }
    SetBold(1, total, true);
    return m_rows[total][1].text != labelBefore;
}

// A value other than 0 replaces the sum of the rows; 0 goes back to it.
void FileListModel::SetTotalTime(uint32_t milliseconds)
{
    m_totalTime = milliseconds;
    UpdateTotalTime();
    LayoutColumns(false);
    Notify();
}

void FileListModel::ClearTimes()
{
    m_totalTime = 0;
    FRowTimes.resize(RowCount(), 0);
    for (int r = 1; r < RowCount(); ++r) {
        FRowTimes[r] = 0;
        m_rows[r][4].text.clear();
    }
    Notify();
}

// Hides unticked rows by height 0 but leaves them in the list, so row numbers and counts stay
// valid. All heights are reset first, so a row ticked since an earlier Lock shows again. The total
// row is last and is left out.
void FileListModel::Lock()
{
    FEditable = false;
    m_gridLineWidth = 0;
    const int end = FHasTotalRow ? RowCount() - 1 : RowCount();
    for (int r = 0; r < RowCount(); ++r)
        m_rowHeights[r] = kDefaultRowHeight;
    for (int r = 1; r < end; ++r)
        if (!IsTicked(0, r))
            m_rowHeights[r] = 0;
    Notify();
}

void FileListModel::Unlock()
{
    FEditable = true;
    m_gridLineWidth = 0;
    // Every row gets the default height again, the unticked ones included.
    for (int r = 0; r < RowCount(); ++r)
        m_rowHeights[r] = kDefaultRowHeight;
    Notify();
}

bool FileListModel::IsTicked(int column, int row) const
{
    if (column != 0 || row < 0 || row >= RowCount())
        return false;
    if (row == 0)
        return HeaderState() != HeaderTick::None;
    return (m_rows[row][0].flags & TickedBit) != 0;
}

void FileListModel::SetTicked(int column, int row, bool ticked)
{
    if (column != 0 || row < 0 || row >= RowCount())
        return;
    auto tickRow = [this](int r, bool on) {
        if (IsDisabled(r))
            m_rows[r][0].flags = DisabledBit;
        else
            SetFlag(0, r, TickedBit, on);
    };
    if (row == 0) {
        // For the header the argument ticked is not used. The state is read once before the loop,
        // as ticking rows changes it. With two of three rows ticked, all become ticked; the next
        // call unticks them.
        const bool untick = HeaderState() == HeaderTick::All;
        for (int r = 1; r <= ItemCount(); ++r)
            tickRow(r, !untick);
        if (FHasSyncRow)
            tickRow(SyncRow(), !untick);
    } else {
        tickRow(row, ticked);
    }
    Notify();
}

bool FileListModel::IsDisabled(int row) const { return (CellFlags(0, row) & DisabledBit) != 0; }

void FileListModel::SetFlag(int column, int row, int32_t bit, bool on)
{
    if (column < 0 || column >= kColumnCount || row < 0 || row >= RowCount())
        return;
    int32_t &flags = m_rows[row][column].flags;
    flags = on ? (flags | bit) : (flags & ~bit);
}

void FileListModel::SetDisabled(int row, bool disabled) { SetFlag(0, row, DisabledBit, disabled); }

void FileListModel::SetSyncMark(int row, bool on) { SetFlag(0, row, SyncRowBit, on); }

bool FileListModel::IsTotalRow(int row) const
{
    return row > 0 && (CellFlags(0, row) & TotalRowBit) != 0;
}

void FileListModel::SetTotalMark(int row, bool on) { SetFlag(0, row, TotalRowBit, on); }

bool FileListModel::IsBold(int column, int row) const
{
    if (row == 0)
        return true;
    if (column < 0 || column >= kColumnCount || row < 0 || row >= RowCount())
        return false;
    return (m_rows[row][column].flags & BoldBit) != 0;
}

void FileListModel::SetBold(int column, int row, bool bold) { SetFlag(column, row, BoldBit, bold); }

FileListModel::HeaderTick FileListModel::HeaderState() const
{
    int t = 0, d = 0, n = 0;
    auto count = [&](int r) {
        ++n;
        const int32_t flags = m_rows[r][0].flags;
        if (flags & TickedBit)
            ++t;
        if (flags & DisabledBit)
            ++d;
    };
    for (int r = 1; r <= ItemCount(); ++r)
        count(r);
    if (FHasSyncRow)
        count(SyncRow());
    if (t == 0)
        return HeaderTick::None;
    // A disabled row stays unticked in SetTicked and must not hold the header at Some: of three
    // rows, two ticked and one disabled give 2 + 1 = 3, which is All.
    if (t + d < n)
        return HeaderTick::Some;
    return HeaderTick::All;
}

void FileListModel::ClickCell(int column, int row)
{
    if (!FEditable)
        return;
    SetTicked(column, row, !IsTicked(column, row));
}

// Rounds to whole seconds and carries upwards: 59600 ms gives s = 60 and so 1 m 0 s, and 3599700
// ms carries twice to 1 h 0 m 0 s.
QString FormatDuration(uint32_t ms)
{
    uint32_t h = ms / 3600000;
    const uint32_t r = ms - h * 3600000;
    uint32_t m = r / 60000;
    uint32_t s = (r - m * 60000 + 500) / 1000;
    if (s == 60) {
        ++m;
        s = 0;
        if (m == 60) {
            ++h;
            m = 0;
        }
    }
    if (h > 0)
        return QStringLiteral("%1 h %2 m %3 s").arg(h).arg(m).arg(s);
    if (m > 0)
        return QStringLiteral("%1 m %2 s").arg(m).arg(s);
    return QStringLiteral("%1 s").arg(s);
}
