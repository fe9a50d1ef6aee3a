/*
 * Builds the one-line status texts from their arguments alone, with no state kept between calls.
 * Waits arrive in milliseconds and are shown in seconds through one helper, and board names come
 * from another, so the wording stays alike across the steps.
 */
#include "upload/StepTexts.h"

namespace upload {
namespace {
// Rounds up, so a short wait never reads as 0 s: 100 gives 1, 1500 gives 2 and 2000 stays 2. Only
// 0 itself gives 0.
QString seconds(int ms) { return QString::number((ms + 999) / 1000); }
QString boardName(Board b) { return b == Board::Digital ? QStringLiteral("digital") : QStringLiteral("analog"); }
} // namespace

QString LanguageText(int waitMs)
{
    return QStringLiteral("setting the device's language to English, waiting %1 s").arg(seconds(waitMs));
}

QString SendingText(const QString &file, int k, int n)
{
    // The file count shows only from two files on. k is printed as given, so the caller passes it
    // counted from 1.
    return n > 1 ? QStringLiteral("sending %1 to the device, file %2 of %3").arg(file).arg(k).arg(n)
                 : QStringLiteral("sending %1 to the device").arg(file);
}

QString UnpackingText(const QString &file) { return QStringLiteral("the device unpacks the archive %1").arg(file); }

QString ClosingFileModeText(int waitMs)
{
    return QStringLiteral("waiting %1 s for the device to close its file mode").arg(seconds(waitMs));
}

QString ClockText() { return QStringLiteral("setting the device's date and time"); }

QString IdentifyingText() { return QStringLiteral("asking the device which versions it runs now"); }

QString EnteringBootLoaderText(Board board)
{
    return QStringLiteral("bringing the %1 board into its boot loader").arg(boardName(board));
}

QString BootLoaderSettleText(Board board, int waitMs)
{
    return QStringLiteral("waiting %1 s for the %2 board's boot loader").arg(seconds(waitMs), boardName(board));
}

QString ProgrammingText(Board board, int sector, int sectors)
{
    // A sector count of 0 or less drops the sector part, and the sector argument is then ignored.
    return sectors > 0 ? QStringLiteral("programming the %1 board, sector %2 of %3").arg(boardName(board)).arg(sector).arg(sectors)
                       : QStringLiteral("programming the %1 board").arg(boardName(board));
}

QString RestartWaitText(int waitMs)
{
    return QStringLiteral("waiting %1 s for the device to restart").arg(seconds(waitMs));
}

QString FormattingText() { return QStringLiteral("the device formats its storage"); }

} // namespace upload
