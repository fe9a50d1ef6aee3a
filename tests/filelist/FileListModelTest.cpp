/*
 * Checks the rules of the file list's grid model without a window: ticks, row heights, progress,
 * times and the texts drawn from them. Most tests share a fixture that builds a small list, then
 * change it through clicks and setters and read back what a cell would show. Row 0 is the header,
 * and its tick box acts on the enabled rows together. The total row's progress text is checked
 * after UpdateTotalProgress, its time directly after SetRowTime.
 */
#include "filelist/FileListModel.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatDuration, Rounding)
{
    // Rounding to whole seconds, halves up, comes before the split into units, so 59500 ms becomes
    // 60 s and reads "1 m 0 s", not "60 s". The largest value guards against overflow: adding 500
    // to it in 32 bits would wrap to 499 and give "0 s".
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "0 s"},           {499, "0 s"},          {500, "1 s"},
        {59499, "59 s"},      {59500, "1 m 0 s"},    {61000, "1 m 1 s"},
        {3599499, "59 m 59 s"}, {3599500, "1 h 0 m 0 s"}, {3600000, "1 h 0 m 0 s"},
        {3661000, "1 h 1 m 1 s"}, {7199500, "2 h 0 m 0 s"}, {0xFFFFFFFFu, "1193 h 2 m 47 s"}};
    for (const auto &[ms, text] : cases)
        EXPECT_EQ(FormatDuration(ms).toStdString(), text) << ms;
}

// Three item rows (the second disabled), the clock row and the total row.
class GridRules : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests rely on these row numbers: 1 and 3 are ticked items, 2 is disabled and
        // unticked, 4 is the clock row and 5 the total.
        m.AddRow(true, false);
        m.AddRow(false, true);
        m.AddRow(true, false);
        m.AddSyncRow();
        m.AddTotalRow();
    }
    FileListModel m;
};

TEST_F(GridRules, RowLayout)
{
    EXPECT_EQ(m.RowCount(), 6);
    EXPECT_EQ(m.ItemCount(), 3);
    EXPECT_EQ(m.TickedCount(), 3); // two items and the clock row
    EXPECT_EQ(m.CellText(1, 4), "Date && time sync. from PC");
    EXPECT_EQ(m.CellText(2, 4), "-");
    EXPECT_EQ(m.GetSizeText(4), "-");
    EXPECT_TRUE(m.IsSyncRowTicked());
    EXPECT_TRUE(m.IsTotalRow(5));
    EXPECT_FALSE(m.IsTotalRow(0));
    EXPECT_TRUE(m.IsBold(4, 5));
    EXPECT_TRUE(m.IsBold(3, 0));
    // Row 9 does not exist; queries past the end give false or an empty text.
    EXPECT_FALSE(m.IsBold(3, 9));
    EXPECT_EQ(m.GetSizeText(9), "");
    EXPECT_FALSE(m.IsRowTicked(2));
    EXPECT_TRUE(m.IsDisabled(2));
}

TEST_F(GridRules, HeaderBoxTicksAllEnabledOrNone)
{
    EXPECT_EQ(m.HeaderState(), FileListModel::HeaderTick::All); // disabled rows count as done
    m.ClickCell(0, 0);
    EXPECT_EQ(m.TickedCount(), 0);
    EXPECT_EQ(m.HeaderState(), FileListModel::HeaderTick::None);
    m.ClickCell(0, 0);
    EXPECT_EQ(m.TickedCount(), 3);
    EXPECT_FALSE(m.IsRowTicked(2));
    m.ClickCell(0, 1);
    EXPECT_EQ(m.HeaderState(), FileListModel::HeaderTick::Some);
    m.ClickCell(0, 0); // some ticked: tick all
    EXPECT_EQ(m.TickedCount(), 3);
    EXPECT_FALSE(m.IsRowTicked(2));
}

TEST_F(GridRules, DisabledRowsNeverTick)
{
    m.ClickCell(0, 2);
    EXPECT_FALSE(m.IsRowTicked(2));
    // Equality with the single bit also shows that no tick bit is set beside it.
    EXPECT_EQ(m.CellFlags(0, 2), FileListModel::DisabledBit);
    m.ClickCell(1, 1); // other columns change nothing
    EXPECT_TRUE(m.IsRowTicked(1));
}

TEST_F(GridRules, ProgressAndCancel)
{
    // Progress is kept in hundredths of a percent in the flags of column 5: 37.4 becomes 3740.
    m.SetRowProgress(1, 37.4f);
    EXPECT_EQ(m.CellFlags(5, 1), 3740);
    EXPECT_NEAR(m.GetRowProgress(1), 37.4f, 0.001f);
    // A negative value cancels by flipping the bits: 3740 becomes -3741. The sign marks the cancel
    // and the length of the bar can still be recovered.
    m.SetRowProgress(1, -1);
    EXPECT_LT(m.GetRowProgress(1), 0);
    EXPECT_EQ(m.CellFlags(5, 1), ~3740);
    m.SetRowProgress(1, -1); // cancelling again restores the value
    EXPECT_EQ(m.CellFlags(5, 1), 3740);
    EXPECT_EQ(m.GetRowProgress(0), 0.0f);
    EXPECT_EQ(m.GetRowProgress(7), 0.0f);
}

TEST_F(GridRules, TotalProgressText)
{
    // Stored as 1, the smallest step above zero, which is enough for the row to count as started
    // in "(1/3)". The 3 is the number of ticked rows, clock row included.
    m.SetRowProgress(1, 0.01f);
    m.UpdateTotalProgress(0);
    EXPECT_EQ(m.CellText(5, 5), "(1/3) 0%");
    EXPECT_TRUE(m.IsBold(5, 5));
    m.SetRowProgress(3, 50);
    m.UpdateTotalProgress(40);
    EXPECT_EQ(m.CellText(5, 5), "(2/3) 40%");
    // With the ticked rows all at 100 the text goes away; a row set back to 20 brings it back, and
    // a cancelled row removes it again.
    for (int r : {1, 3, 4})
        m.SetRowProgress(r, 100);
    m.UpdateTotalProgress(100);
    EXPECT_EQ(m.CellText(5, 5), "");
    EXPECT_FALSE(m.IsBold(5, 5));
    m.SetRowProgress(3, 20);
    m.UpdateTotalProgress(80);
    EXPECT_EQ(m.CellText(5, 5), "(3/3) 80%");
    m.SetRowProgress(3, -1);
    m.UpdateTotalProgress(80);
    EXPECT_EQ(m.CellText(5, 5), "");
    m.ClearProgress();
    EXPECT_EQ(m.CellFlags(5, 5), 0);
    EXPECT_EQ(m.GetRowProgress(1), 0.0f);
}

TEST_F(GridRules, TotalTime)
{
    m.SetRowTime(1, 1400); // rounds to 1 s
    m.SetRowTime(3, 2600); // rounds to 3 s
    EXPECT_EQ(m.CellText(4, 1), "1 s");
    EXPECT_EQ(m.CellText(4, 5), "4 s");
    EXPECT_EQ(m.CellText(1, 5), "Total");
    EXPECT_TRUE(m.IsBold(1, 5));
    m.SetRowTime(4, 1000); // the clock row counts unrounded
    EXPECT_EQ(m.CellText(4, 5), "5 s");
    // The total stays at 5 s because it is summed from the stored times, not from the cell texts.
    m.SetRowTime(1, 0); // the cell empties, the stored time stays
    EXPECT_EQ(m.CellText(4, 1), "");
    EXPECT_EQ(m.CellText(4, 5), "5 s");
    m.ClearTimes();
    // With no time left the sum is 0, which empties the "Total" label as well as the time; only
    // the bold mark remains.
    m.SetRowTime(3, 0);
    EXPECT_EQ(m.CellText(4, 5), "");
    EXPECT_EQ(m.CellText(1, 5), "");
    EXPECT_TRUE(m.IsBold(1, 5));
}

TEST_F(GridRules, LockHidesUntickedRowsAndRefusesClicks)
{
    // Unticks row 3, so the lock has both a disabled and an enabled row to hide. The total row has
    // no tick but must stay visible.
    m.ClickCell(0, 3);
    m.Lock();
    EXPECT_FALSE(m.Editable());
    EXPECT_EQ(m.RowHeight(1), 25);
    EXPECT_EQ(m.RowHeight(2), 0);
    EXPECT_EQ(m.RowHeight(3), 0);
    EXPECT_EQ(m.RowHeight(4), 25);
    EXPECT_EQ(m.RowHeight(5), 25);
    m.ClickCell(0, 1);
    EXPECT_TRUE(m.IsRowTicked(1));
    EXPECT_EQ(m.FitHeight(), 6 * 25 + 2); // hidden rows still count
    m.Unlock();
    EXPECT_TRUE(m.Editable());
    EXPECT_EQ(m.RowHeight(2), 25);
    m.ClickCell(0, 1);
    EXPECT_FALSE(m.IsRowTicked(1));
}

TEST(GridHeight, SixteenRowsAtMost)
{
    FileListModel m;
    // A list with nothing but its header has height 0, not one row's height.
    EXPECT_EQ(m.FitHeight(), 0);
    for (int i = 0; i < 20; ++i)
        m.AddRow(true, false);
    m.Unlock();
    // The header makes 21 rows, but the height stops at 16 rows: 16 * 25 + 2 = 402.
    EXPECT_EQ(m.FitHeight(), 16 * 25 + 2);
}

TEST(GridClear, KeepsTheHeader)
{
    FileListModel m;
    m.AddRow(true, false);
    m.AddSyncRow();
    m.AddTotalRow();
    m.Clear();
    EXPECT_EQ(m.RowCount(), 1);
    EXPECT_FALSE(m.HasSyncRow());
    EXPECT_FALSE(m.HasTotalRow());
    EXPECT_EQ(m.CellText(1, 0), "Item");
    // Clear must also forget where the special rows were, so that a new list can add them again.
    m.AddSyncRow();
    EXPECT_TRUE(m.HasSyncRow());
}

} // namespace
