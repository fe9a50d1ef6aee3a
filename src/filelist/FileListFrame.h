#pragma once
#include "filelist/FileListModel.h"

#include <QAbstractScrollArea>
#include <QFrame>

class TFileListFrame;

// The string grid inside the frame: a fixed header row, rows that scroll
// below it, and every cell drawn by the frame's StringGrid1DrawCell.
class FileListGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit FileListGrid(TFileListFrame *frame);

    int ColumnWidth(int column) const { return m_widths[column]; }
    void SetColumnWidthPixels(int column, int width);
    // The cell under a point of the viewport, or false.
    bool CellAt(const QPoint &pos, int *column, int *row) const;
    QRect CellRect(int column, int row) const; // in viewport coordinates
    void UpdateScrollRanges();

protected:
    void paintEvent(QPaintEvent *event) override;
    // A description or file name cut by its column shows whole in a tip,
    // as plain text (a member's name may look like markup).
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int ColumnLeft(int column) const;
    int RowTop(int row) const;
    TFileListFrame *m_frame;
    int m_widths[FileListModel::kColumnCount] = {36, 64, 64, 64, 64, 50};
};

// The file list: one row per upload item with tick box, description, file
// name, size, elapsed time and progress bar, then the date and time row and
// the total row. The rest of the program drives it through the operations of
// FileListModel (inherited) and the layout operations below.
class TFileListFrame : public QFrame, public FileListModel {
    Q_OBJECT
public:
    explicit TFileListFrame(QWidget *parent = nullptr);

    void LayoutColumns(bool growOnly) override;
    void SetColumnWidth(int column, int width);
    int FitHeight() override;
    int MeasureColumn(int column) const;

    FileListGrid *StringGrid1 = nullptr;

    // Draws one cell; public so the grid can call it.
    void StringGrid1DrawCell(QPainter &painter, int column, int row, QRect rect);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void DrawTextCell(QPainter &painter, int column, int row, QRect rect);
    void DrawTickCell(QPainter &painter, int row, QRect rect);
    void DrawProgressCell(QPainter &painter, int row, QRect rect);
    void FrameResize();

    int FFixedWidths[kColumnCount] = {-1, -1, -1, -1, -1, -1};
};
