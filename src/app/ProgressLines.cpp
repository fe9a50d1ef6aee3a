/*
 * Polls the window's file list every 200 ms and prints a line to standard output when a row
 * reaches another ten percent step or is cancelled. m_shown keeps what was last printed for each
 * row, so unchanged rows stay silent.
 */
#include "app/ProgressLines.h"

#include "app/f_qorbin.h"
#include "filelist/FileListFrame.h"

#include <cstdio>

ProgressLines::ProgressLines(TForm_Qorbin_USB &window) : QObject(&window), m_window(window)
{
    connect(&m_timer, &QTimer::timeout, this, &ProgressLines::poll);
    m_timer.start(200);
}

void ProgressLines::poll()
{
    const TFileListFrame &grid = *m_window.FileList;
    const int rows = grid.ItemCount() + 1; // the items and the clock row
    // A changed row count means another list, so the memory of what was printed starts afresh.
    if (m_shown.size() != rows)
        m_shown = QVector<int>(rows, -1);
    for (int row = 1; row <= rows; ++row) {
        const float p = grid.GetRowProgress(row);
        // 37 % gives 3 and 0.5 % gives 0, while exactly 0 gives -1 and prints nothing.
        const int tenth = p < 0 ? -2 : p <= 0 ? -1 : int(p) / 10;
        int &shown = m_shown[row - 1];
        // An empty row is no news (a row's first report may read 0 again).
        if (tenth == shown || tenth == -1)
            continue;
        {
            const QString state = tenth == -2 ? QStringLiteral("cancelled") : QStringLiteral("%1 %").arg(int(p));
            QString item = grid.CellText(1, row);
            item.replace(QStringLiteral("&&"), QStringLiteral("&")); // the grid's escape of "&"
            const QString line = QStringLiteral("[%1] %2 %3: %4\n")
                                     .arg(m_window.windowTitle(), item, grid.CellText(2, row), state);
            std::fputs(line.toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        }
        shown = tenth;
    }
}
