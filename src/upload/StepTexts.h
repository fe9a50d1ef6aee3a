#pragma once
// What the upload is doing or waiting for, in one line each: the window's
// status bar and the unattended report both say these texts, so a person
// at the window and one reading a run's output see the same words.
#include <QString>

namespace upload {

enum class Board { Digital, Analog };

QString LanguageText(int waitMs);                  // "KX:SET:LNG ENG" and its pause
QString SendingText(const QString &file, int k, int n); // a file (k of n of an archive's files)
QString UnpackingText(const QString &file);        // the device unpacks an archive
QString ClosingFileModeText(int waitMs);           // the last "SYST:FILE" and its pause
QString ClockText();                               // "SYST:TIM"
QString IdentifyingText();                         // the closing identification
QString EnteringBootLoaderText(Board board);
QString BootLoaderSettleText(Board board, int waitMs);
QString ProgrammingText(Board board, int sector, int sectors); // sectors 0: not known
QString RestartWaitText(int waitMs);               // new firmware starting
QString FormattingText();                          // the device formats its storage

} // namespace upload
