/*
 * Draws a FileListModel as a scrolling grid and sizes its columns and height. The frame is itself
 * the model, by inheritance, so a change in the model runs the changed callback, which updates the
 * scroll ranges and repaints. Painting passes from the grid to the frame: the grid finds where a
 * cell lies from row heights, column widths and scroll bar values, and the frame draws it. A click
 * goes from point to cell and on to ClickCell. New texts alone do not alter column widths;
 * LayoutColumns does that, on a resize or when called.
 */
#include "filelist/FileListFrame.h"
#include "window/PlainText.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {
// FileListModel::FitHeight has the same limit as a plain 16; change both together, or the two
// report different heights.
constexpr int kVisibleRows = 16;
const QColor kSilver(192, 192, 192);
const QColor kNavy(0, 0, 128);
} // namespace

// ---------------------------------------------------------------- grid

FileListGrid::FileListGrid(TFileListFrame *frame)
    : QAbstractScrollArea(frame), m_frame(frame)
{
    setFocusPolicy(Qt::NoFocus); // no tab stop
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
}

// Stores the width only; the caller must refresh the scroll ranges and repaint, as LayoutColumns
// does. Width 0 hides the column.
void FileListGrid::SetColumnWidthPixels(int column, int width)
{
    if (column < 0 || column >= FileListModel::kColumnCount)
        return;
    m_widths[column] = qMax(0, width);
}

int FileListGrid::ColumnLeft(int column) const
{
    const int lw = m_frame->GridLineWidth();
    int x = -horizontalScrollBar()->value();
    for (int c = 0; c < column; ++c)
        x += m_widths[c] + lw;
    return x;
}

// Row 0 ignores the scroll bar and so stays at the top. The others are summed one by one because
// Lock gives unticked rows height 0, so row number times a fixed height would be wrong.
int FileListGrid::RowTop(int row) const
{
    if (row == 0)
        return 0;
    const int lw = m_frame->GridLineWidth();
    int y = m_frame->RowHeight(0) + lw - verticalScrollBar()->value();
    for (int r = 1; r < row; ++r)
        y += m_frame->RowHeight(r) + lw;
    return y;
}

QRect FileListGrid::CellRect(int column, int row) const
{
    return QRect(ColumnLeft(column), RowTop(row), m_widths[column], m_frame->RowHeight(row));
}

// Writes column and row only on a hit. A point on a grid line hits nothing, nor can a row or
// column of size 0 be hit.
bool FileListGrid::CellAt(const QPoint &pos, int *column, int *row) const
{
    const int lw = m_frame->GridLineWidth();
    int foundColumn = -1;
    for (int c = 0, x = ColumnLeft(0); c < FileListModel::kColumnCount; ++c) {
        if (pos.x() >= x && pos.x() < x + m_widths[c]) {
            foundColumn = c;
            break;
        }
        x += m_widths[c] + lw;
    }
    int foundRow = -1;
    if (pos.y() >= 0 && pos.y() < m_frame->RowHeight(0)) {
        foundRow = 0;
    } else {
        for (int r = 1; r < m_frame->RowCount(); ++r) {
            const int top = RowTop(r);
            if (top < m_frame->RowHeight(0))
                continue; // under the fixed header row
            if (pos.y() >= top && pos.y() < top + m_frame->RowHeight(r)) {
                foundRow = r;
                break;
            }
        }
    }
    if (foundColumn < 0 || foundRow < 0)
        return false;
    *column = foundColumn;
    *row = foundRow;
    return true;
}

// The header counts as content because it takes room in the viewport too; at the highest scroll
// value the last row then ends at the lower edge. Content of 500 in a view of 320 gives a range of
// 0 to 180.
void FileListGrid::UpdateScrollRanges()
{
    const int lw = m_frame->GridLineWidth();
    int contentHeight = 0;
    for (int r = 0; r < m_frame->RowCount(); ++r)
        contentHeight += m_frame->RowHeight(r) + lw;
    int contentWidth = 0;
    for (int w : m_widths)
        contentWidth += w + lw;
    const QSize view = viewport()->size();
    verticalScrollBar()->setRange(0, qMax(0, contentHeight - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(FileListModel::kDefaultRowHeight);
    horizontalScrollBar()->setRange(0, qMax(0, contentWidth - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
}

void FileListGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int lw = m_frame->GridLineWidth();
    // With real grid lines the cells leave gaps and this fill shows through them. At width 0
    // StringGrid1DrawCell draws thin lines inside each cell.
    if (lw > 0)
        painter.fillRect(viewport()->rect(), palette().color(QPalette::Mid));
    const int headerHeight = m_frame->RowHeight(0);
    // Scrolling rows first, clipped below the header, then the header.
    painter.save();
    painter.setClipRect(QRect(0, headerHeight, viewport()->width(), viewport()->height()));
    for (int r = 1; r < m_frame->RowCount(); ++r) {
        const int top = RowTop(r);
        if (top >= viewport()->height())
            break;
        if (top + m_frame->RowHeight(r) <= headerHeight)
            continue;
        for (int c = 0; c < FileListModel::kColumnCount; ++c)
            m_frame->StringGrid1DrawCell(painter, c, r, CellRect(c, r));
    }
    painter.restore();
    for (int c = 0; c < FileListModel::kColumnCount; ++c)
        m_frame->StringGrid1DrawCell(painter, c, 0, CellRect(c, 0));
}

bool FileListGrid::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    int column = 0, row = 0;
    QString text;
    if (CellAt(help->pos(), &column, &row) && row > 0 && (column == 1 || column == 2)) {
        text = m_frame->CellText(column, row);
        text.replace(QStringLiteral("&&"), QStringLiteral("&")); // as drawn
        // Measured in the weight DrawTextCell uses; a bold text measured as normal could seem to
        // fit when it is cut.
        QFont font = this->font();
        font.setBold(m_frame->IsBold(column, row));
        if (QFontMetrics(font).horizontalAdvance(text) <= CellRect(column, row).width() - 4)
            text.clear(); // shown whole already
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), PlainToolTip(text), viewport(), CellRect(column, row));
    }
    return true;
}

void FileListGrid::mousePressEvent(QMouseEvent *event)
{
    int column = 0, row = 0;
    // The column is passed on as it is; SetTicked ignores all but column 0, so a click on a name
    // changes nothing.
    if (m_frame->Editable() && CellAt(event->position().toPoint(), &column, &row))
        m_frame->ClickCell(column, row);
    QAbstractScrollArea::mousePressEvent(event);
}

void FileListGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRanges();
}

// The distances are not needed, since ColumnLeft and RowTop read the scroll bars at each paint.
// The header must stay while the rows move.
void FileListGrid::scrollContentsBy(int, int) { viewport()->update(); }

// ---------------------------------------------------------------- frame

TFileListFrame::TFileListFrame(QWidget *parent)
    : QFrame(parent)
{
    StringGrid1 = new FileListGrid(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(StringGrid1);
    // Set after the grid exists, because the callback uses StringGrid1.
    changed = [this] {
        StringGrid1->UpdateScrollRanges();
        StringGrid1->viewport()->update();
    };
}

void TFileListFrame::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    FrameResize();
}

void TFileListFrame::FrameResize() { LayoutColumns(false); }

// Widest text of the column plus 10 pixels, so 90 gives 100. Rows hidden by Lock are measured too,
// so hiding them does not narrow a column.
int TFileListFrame::MeasureColumn(int column) const
{
    if (column < 0 || column >= kColumnCount)
        return 64; // the grid's default column width
    QFont normal = StringGrid1->font();
    QFont bold = normal;
    bold.setBold(true);
    const QFontMetrics normalMetrics(normal), boldMetrics(bold);
    int widest = 0;
    for (int r = 0; r < RowCount(); ++r) {
        // Time is measured by a fixed sample, which lets SetRowTime skip a new layout while the
        // times run.
        const QString text = column == 4 ? QStringLiteral(" 59 m 59 s ") : CellText(column, r);
        const QFontMetrics &metrics = IsBold(column, r) ? boldMetrics : normalMetrics;
        widest = qMax(widest, metrics.horizontalAdvance(text));
    }
    return widest + 10;
}

void TFileListFrame::LayoutColumns(bool growOnly)
{
    int widths[kColumnCount];
    widths[0] = FFixedWidths[0] >= 0 ? FFixedWidths[0] : 36;
    for (int c = 1; c <= 4; ++c)
        widths[c] = FFixedWidths[c] >= 0 ? FFixedWidths[c] : MeasureColumn(c);
    const int base5 = FFixedWidths[5] >= 0 ? FFixedWidths[5] : 50;

    int margin = 8;
    if (StringGrid1->verticalScrollBar()->isVisible())
        margin += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // An editable grid 600 wide, with no scroll bar and columns 0 to 4 adding up to 400, leaves
    // 600 - 8 - 400 = 192 for column 5. The base width cancels out below, apart from float
    // rounding: 50 and 80 give the same result, while 0 leaves the column no width.
    const int available = Editable() ? StringGrid1->width() : StringGrid1->width() + 5 * (kColumnCount - 1);
    int sum = 0;
    for (int c = 0; c <= 4; ++c)
        sum += widths[c];
    // Column 5 takes what remains, in whole multiples as the grid did.
    widths[5] = base5 > 0 ? int(float(base5) * (float(available - margin - sum) / float(base5))) : 0;
    if (widths[5] < 0)
        widths[5] = 0;

    for (int c = 0; c < kColumnCount; ++c)
        if (!growOnly || StringGrid1->ColumnWidth(c) < widths[c])
            StringGrid1->SetColumnWidthPixels(c, widths[c]);
    StringGrid1->UpdateScrollRanges();
    StringGrid1->viewport()->update();
}

// Takes effect at the next LayoutColumns. A negative width gives the column back to automatic
// sizing.
void TFileListFrame::SetColumnWidth(int column, int width)
{
    if (column >= 0 && column < kColumnCount)
        FFixedWidths[column] = width;
}

// Makes room for up to 16 rows, header included, or hides the frame and returns 0 when only the
// header is there. Rows hidden by Lock still count, at the full default height.
int TFileListFrame::FitHeight()
{
    if (RowCount() == 1) {
        hide();
        return 0;
    }
    int counted = RowCount();
    if (counted <= kVisibleRows) {
        StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        counted = kVisibleRows;
    }
    // The 2 is the grid's one-pixel box line at top and bottom.
    const int height = counted * (kDefaultRowHeight + GridLineWidth()) + 2;
    setFixedHeight(height);
    show();
    StringGrid1->UpdateScrollRanges();
    return height;
}

void TFileListFrame::StringGrid1DrawCell(QPainter &painter, int column, int row, QRect rect)
{
    if (RowHeight(row) == 0 || StringGrid1->ColumnWidth(column) == 0)
        return;
    // The lines take the cell's last pixel column and row; the rect then shrinks so that the
    // cell's fill does not cover them. A 64 by 20 cell leaves 63 by 19.
    if (GridLineWidth() == 0) {
        painter.setPen(kSilver);
        painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
        painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
        rect.adjust(0, 0, -1, -1);
    }
    // Column 0 is tested first, so the total row gets its empty tick cell. In column 5 the header
    // and the total row hold text, not a bar.
    if (column == 0)
        DrawTickCell(painter, row, rect);
    else if (column == 5 && row != 0 && !IsTotalRow(row))
        DrawProgressCell(painter, row, rect);
    else
        DrawTextCell(painter, column, row, rect);
}

namespace {
void DrawRaisedFrame(QPainter &painter, const QRect &rect, const QPalette &palette)
{
    painter.setPen(palette.color(QPalette::Light));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}
} // namespace

// Centred text that is too wide is cut at both ends; viewportEvent offers it whole. An ampersand
// meant to be seen must be stored doubled, as AddSyncRow does.
void TFileListFrame::DrawTextCell(QPainter &painter, int column, int row, QRect rect)
{
    const QPalette &pal = StringGrid1->palette();
    QColor background = pal.color(QPalette::Base);
    QColor foreground = pal.color(QPalette::Text);
    const bool header = row == 0;
    if (IsTotalRow(row)) {
        // the grid's own colours
    } else if (header) {
        background = pal.color(QPalette::Button);
        foreground = pal.color(QPalette::ButtonText);
    } else if (column == 2 || column == 3) {
        foreground = Qt::gray;
    }
    painter.fillRect(rect, background);
    if (header)
        DrawRaisedFrame(painter, rect, pal);

    QFont font = StringGrid1->font();
    font.setBold(IsBold(column, row));
    painter.setFont(font);
    painter.setPen(foreground);
    // One line, centred both ways; "&&" shows as "&".
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, CellText(column, row));
}

void TFileListFrame::DrawTickCell(QPainter &painter, int row, QRect rect)
{
    const QPalette &pal = StringGrid1->palette();
    if (row == 0) {
        painter.fillRect(rect, pal.color(QPalette::Button));
        DrawRaisedFrame(painter, rect, pal);
    } else {
        painter.fillRect(rect, pal.color(QPalette::Base));
    }
    if (IsTotalRow(row) || (row == 0 && !Editable()))
        return;

    QStyle *style = StringGrid1->style();
    QStyleOptionButton option;
    option.initFrom(StringGrid1);
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, StringGrid1);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, StringGrid1);
    option.rect = QRect(rect.left() + (rect.width() - w) / 2, rect.top() + (rect.height() - h) / 2, w, h);
    // initFrom copied the grid's own state; starting from none makes the box show only the row's.
    option.state = QStyle::State_None;
    if (!IsDisabled(row) && Editable())
        option.state |= QStyle::State_Enabled;
    if (IsDisabled(row))
        option.state |= QStyle::State_Off;
    else if (row == 0 && HeaderState() == HeaderTick::Some)
        option.state |= QStyle::State_NoChange;
    else
        option.state |= IsTicked(0, row) ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, StringGrid1);
}

// Negative progress marks a row that stopped early, stored as the complement by SetRowProgress or
// SetRowFailed. 50 % is stored as 5000 and its complement is -5001, so x is -50.01 and b is
// int(50.51) = 50. A row stopped at 0 has x = -0.01: no bar, but the word still shows.
void TFileListFrame::DrawProgressCell(QPainter &painter, int row, QRect rect)
{
    const float x = GetRowProgress(row);
    int b = 0;
    QString text;
    if (x < 0) {
        b = int(0.5f - x);
        text = IsRowFailed(row) ? QStringLiteral("failed") : QStringLiteral("cancelled");
    } else if (x > 0) {
        b = int(x + 0.5f);
        text = QStringLiteral("%1 %").arg(b);
    }
    painter.fillRect(rect, StringGrid1->palette().color(QPalette::Base));

    QRect bar = rect.adjusted(2, 2, -2, -2);
    const int fullWidth = bar.width();
    // The limit of 100 is for the bar only; 120 fills the bar and still reads 120 %.
    bar.setWidth(qBound(0, qBound(0, b, 100) * fullWidth / 100, fullWidth));
    // A row that did not finish keeps how far it got, in grey: a navy bar
    // under "cancelled" would read as done.
    if (bar.width() > 0)
        painter.fillRect(bar, x < 0 ? kSilver : kNavy);

    if (text.isEmpty())
        return;
    // White text on black, combined by exclusive-or: the text shows inverted
    // against whatever lies beneath it, bar or background.
    QFont font = StringGrid1->font();
    font.setPointSize(10);
    const QFontMetrics metrics(font);
    const QSize textSize(qMin(100, metrics.horizontalAdvance(text)), qMin(22, metrics.height()));
    // Black pixels leave what is beneath unchanged and white ones invert it: navy (0, 0, 128)
    // becomes (255, 255, 127), a white background black.
    QImage image(textSize, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // In its own block, so that this painter has ended before the image is drawn.
        QPainter imagePainter(&image);
        imagePainter.setFont(font);
        imagePainter.setPen(Qt::white);
        imagePainter.drawText(QRect(QPoint(0, 0), textSize), Qt::AlignLeft | Qt::AlignTop, text);
    }
    const QPoint topLeft(rect.left() + (rect.width() - textSize.width()) / 2,
                         rect.top() + (rect.height() - textSize.height()) / 2);
    painter.save();
    // Intersected, not replaced: a partly scrolled row must stay within the clip that paintEvent
    // set below the header.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.drawImage(topLeft, image);
    painter.restore();
}
