#pragma once
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

// The content of the file list grid: cells with their texts and per-cell
// flags, row times and heights, and every rule of ticking, progress and
// totals. No widgets: the loader and --list-package fill it headless; the
// frame (TFileListFrame) draws it.
class FileListModel {
public:
    static constexpr int kColumnCount = 6;
    static constexpr int kDefaultRowHeight = 25;

    // Per-cell flags (column 0 holds the row flags).
    static constexpr int32_t TickedBit = 1;
    static constexpr int32_t SyncRowBit = 2;
    static constexpr int32_t TotalRowBit = 4;
    static constexpr int32_t BoldBit = 8;
    static constexpr int32_t DisabledBit = 16;

    enum class HeaderTick { None, Some, All };

    FileListModel();
    virtual ~FileListModel() = default;

    // Hook for the view: the content changed.
    std::function<void()> changed;

    // Layout operations; the frame does them on screen, headless they only
    // compute what they can.
    virtual void LayoutColumns(bool growOnly);
    // The height that shows every row (at most 16); 0 for the header alone.
    virtual int FitHeight();

    int RowCount() const { return int(m_rows.size()); }
    QString CellText(int column, int row) const;
    int32_t CellFlags(int column, int row) const;
    int RowHeight(int row) const;
    bool Editable() const { return FEditable; }
    int GridLineWidth() const { return m_gridLineWidth; }
    bool HasSyncRow() const { return FHasSyncRow; }
    bool HasTotalRow() const { return FHasTotalRow; }

    void Clear();
    void AddRow(bool ticked, bool disabled);
    void SetItemText(int row, const QString &text, bool bold);
    void SetFileText(int row, const QString &text);
    void SetSizeText(int row, const QString &text);
    QString GetSizeText(int row) const;
    void SetCellText(int column, int row, const QString &text);
    void AddSyncRow();
    void AddTotalRow();
    bool IsSyncRowTicked() const;
    int ItemCount() const;
    int TickedCount() const;
    bool IsRowTicked(int row) const;
    void SetRowProgress(int row, float percent);
    float GetRowProgress(int row) const;
    // A row whose item failed: shown "failed" (not "cancelled"), its
    // progress kept; a new value or ClearProgress takes the mark away.
    void SetRowFailed(int row);
    bool IsRowFailed(int row) const;
    void ClearProgress();
    void UpdateTotalProgress(int percent);
    void SetRowTime(int row, uint32_t milliseconds);
    uint32_t RowTime(int row) const;
    void ClearTimes();
    // The total row shows milliseconds, the job's wall time from Start
    // (waits included), instead of the sum of the rows; ClearTimes goes
    // back to the sum.
    void SetTotalTime(uint32_t milliseconds);
    void Lock();
    void Unlock();

    // Cell flags.
    bool IsTicked(int column, int row) const;
    void SetTicked(int column, int row, bool ticked);
    bool IsDisabled(int row) const;
    void SetDisabled(int row, bool disabled);
    void SetSyncMark(int row, bool on);
    bool IsTotalRow(int row) const;
    void SetTotalMark(int row, bool on);
    bool IsBold(int column, int row) const;
    void SetBold(int column, int row, bool bold);
    HeaderTick HeaderState() const;

    // The click rule: toggles the tick of a column-0 cell while editable.
    void ClickCell(int column, int row);

private:
    struct Cell {
        QString text;
        int32_t flags = 0;
    };
    using Row = QList<Cell>;

    bool InRange(int row) const { return row >= 1 && row < RowCount(); }
    int SyncRow() const { return FHasSyncRow ? RowCount() - 1 - (FHasTotalRow ? 1 : 0) : -1; }
    int TotalRow() const { return FHasTotalRow ? RowCount() - 1 : -1; }
    void SetFlag(int column, int row, int32_t bit, bool on);
    // Whether the total row's label changed (it can widen the item column).
    bool UpdateTotalTime();
    void Notify();
    // What the view draws for the texts of the total row; a change that
    // alters nothing drawn costs no repaint.
    QString TotalRowShown() const;

    QList<Row> m_rows;
    QList<int> m_rowHeights;
    bool FHasSyncRow = false;
    bool FHasTotalRow = false;
    QList<uint32_t> FRowTimes;
    uint32_t m_totalTime = 0; // the job's wall time; 0: the sum of the rows
    bool FEditable = true;
    int m_gridLineWidth = 1;
    int m_totalPercent = 0; // the last overall percent shown in the total row
};

// "%d s", "%d m %d s" or "%d h %d m %d s", rounded to whole seconds.
QString FormatDuration(uint32_t milliseconds);
