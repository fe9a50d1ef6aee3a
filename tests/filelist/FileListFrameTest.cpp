#include "filelist/FileListFrame.h"
#include "window/PlainText.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

class FrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        frame.resize(640, 200);
        frame.AddRow(true, false);
        frame.SetItemText(1, "Primary device firmware (v. 2.90)", false);
        frame.SetFileText(1, "ls_fwd_290.hex");
        frame.AddRow(false, true);
        frame.AddRow(true, false);
        frame.AddSyncRow();
        frame.AddTotalRow();
        frame.Unlock();
        frame.LayoutColumns(false);
        frame.FitHeight();
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
    void Click(int column, int row)
    {
        const QRect cell = frame.StringGrid1->CellRect(column, row);
        QTest::mouseClick(frame.StringGrid1->viewport(), Qt::LeftButton, {}, cell.center() + QPoint(5, 3));
    }
    QImage Cell(int column, int row)
    {
        const QImage all = frame.StringGrid1->viewport()->grab().toImage();
        return all.copy(frame.StringGrid1->CellRect(column, row));
    }
    static int Count(const QImage &image, const std::function<bool(QColor)> &test)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (test(image.pixelColor(x, y)))
                    ++n;
        return n;
    }

    TFileListFrame frame;
};

TEST_F(FrameTest, ClicksTickRowsAndTheHeaderBox)
{
    Click(0, 1);
    EXPECT_FALSE(frame.IsRowTicked(1));
    Click(0, 2); // disabled
    EXPECT_FALSE(frame.IsRowTicked(2));
    Click(3, 3); // not the tick column
    EXPECT_TRUE(frame.IsRowTicked(3));
    Click(0, 0); // some ticked: all enabled rows
    EXPECT_TRUE(frame.IsRowTicked(1));
    EXPECT_FALSE(frame.IsRowTicked(2));
    EXPECT_EQ(frame.TickedCount(), 3);
    Click(0, 0); // all ticked: none
    EXPECT_EQ(frame.TickedCount(), 0);
}

TEST_F(FrameTest, LockIgnoresClicksAndHidesUntickedRows)
{
    Click(0, 3);
    frame.Lock();
    EXPECT_EQ(frame.FitHeight(), 6 * 25 + 2);
    Click(0, 1);
    EXPECT_TRUE(frame.IsRowTicked(1));
    EXPECT_EQ(frame.RowHeight(3), 0);
    frame.Unlock();
    Click(0, 1);
    EXPECT_FALSE(frame.IsRowTicked(1));
}

TEST_F(FrameTest, ProgressBarAndTextReadableOnBothSides)
{
    frame.SetRowProgress(1, 50);
    frame.StringGrid1->viewport()->repaint();
    const QImage cell = Cell(5, 1);
    auto navy = [](QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() > 100 && c.blue() < 160; };
    auto lightYellow = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 90 && c.blue() < 160; };
    auto dark = [](QColor c) { return c.red() < 80 && c.green() < 80 && c.blue() < 80; };
    // The bar covers about half of the inner width.
    int barEnd = 0;
    for (int x = 0; x < cell.width(); ++x)
        if (navy(cell.pixelColor(x, 4)))
            barEnd = x;
    const int inner = cell.width() - 1 - 4;
    EXPECT_NEAR(barEnd - 2, inner / 2, 3);
    // "50 %" straddles the bar's edge: inverted light over the bar, dark over
    // the white background.
    const QImage left = cell.copy(0, 0, barEnd, cell.height());
    const QImage right = cell.copy(barEnd + 1, 0, cell.width() - barEnd - 1, cell.height());
    EXPECT_GT(Count(left, lightYellow), 5);
    EXPECT_GT(Count(right, dark), 5);

    // Cancelled: the bar keeps its length but turns grey (a navy bar under
    // "cancelled" reads as done), the text changes.
    frame.SetRowProgress(1, -1);
    frame.StringGrid1->viewport()->repaint();
    const QImage cancelled = Cell(5, 1);
    auto grey = [](QColor c) { return c.red() > 170 && c.red() < 210 && c.red() == c.green() && c.green() == c.blue(); };
    int cancelledEnd = 0;
    for (int x = 0; x < cancelled.width() - 2; ++x) // short of the grid line
        if (grey(cancelled.pixelColor(x, 4)))
            cancelledEnd = x;
    EXPECT_EQ(cancelledEnd, barEnd);
    EXPECT_EQ(Count(cancelled, navy), 0);
    EXPECT_NE(cancelled, cell);

    // No progress: an empty white cell.
    const QImage empty = Cell(5, 3);
    EXPECT_EQ(Count(empty, navy), 0);
    EXPECT_EQ(Count(empty, dark), 0);
}

TEST_F(FrameTest, SeventeenRowsScroll)
{
    for (int i = 0; i < 12; ++i)
        frame.AddRow(true, false);
    ASSERT_GE(frame.RowCount(), 17);
    EXPECT_EQ(frame.FitHeight(), 16 * 25 + 2);
    EXPECT_EQ(frame.height(), 16 * 25 + 2);
    EXPECT_EQ(frame.StringGrid1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QApplication::processEvents();
    EXPECT_GT(frame.StringGrid1->verticalScrollBar()->maximum(), 0);
}

TEST_F(FrameTest, HeaderOnlyHidesTheFrame)
{
    frame.Clear();
    EXPECT_EQ(frame.FitHeight(), 0);
    EXPECT_FALSE(frame.isVisible());
}

TEST_F(FrameTest, ColumnsFillTheWidth)
{
    int sum = 0;
    for (int c = 0; c < FileListModel::kColumnCount; ++c)
        sum += frame.StringGrid1->ColumnWidth(c);
    EXPECT_NEAR(sum, frame.StringGrid1->width() - 8, 2);
    EXPECT_EQ(frame.StringGrid1->ColumnWidth(0), 36);
    // A fixed width of 0 hides a column.
    frame.SetColumnWidth(2, 0);
    frame.LayoutColumns(false);
    EXPECT_EQ(frame.StringGrid1->ColumnWidth(2), 0);
    // "&&" is drawn as one "&", so the measure of the Item column is that of
    // its widest text, bold header included.
    EXPECT_GT(frame.MeasureColumn(1), QFontMetrics(frame.StringGrid1->font()).horizontalAdvance("Primary device firmware (v. 2.90)"));
}

// A file name or description its column cuts shows whole in the cell's tip,
// as plain text: a member's name that looks like markup is not rendered.
TEST_F(FrameTest, ACutTextShowsWholeInAPlainTip)
{
    const QString name = QStringLiteral("<b style='font-size:40pt'>DONE</b>") + QString(120, u'x') + ".hex";
    frame.SetFileText(3, name);
    frame.SetFileText(1, QStringLiteral("<i>a</i>"));
    frame.LayoutColumns(false);
    frame.SetColumnWidth(2, 120);
    frame.LayoutColumns(false);
    QWidget *viewport = frame.StringGrid1->viewport();
    auto tipAt = [&](int column, int row) {
        QToolTip::hideText();
        const QPoint at = frame.StringGrid1->CellRect(column, row).center();
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(2, 1), QString()) << "a text shown whole has no tip";
    const QString tip = tipAt(2, 3);
    EXPECT_EQ(tip, PlainToolTip(name));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), name) << "the tip reads as the name itself";
    QToolTip::hideText();
}

} // namespace
