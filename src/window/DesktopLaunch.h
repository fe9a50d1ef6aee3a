#pragma once
// What a start from the desktop menu or a file manager needs: the window
// tied to its desktop entry (qorbin-usb.desktop) and the entry's file
// argument opened in the window.
#include <QString>
#include <QStringList>

class TForm_Qorbin_USB;

// Names the desktop entry and takes the installed icon as the windows' icon.
void ApplyDesktopIdentity();

// The file a lone argument names (the desktop entry passes "%f"): an
// existing file that is no option. Empty otherwise.
QString FileToOpen(const QStringList &args);

// Loads FileToOpen(args), if any, into the window once the message loop
// runs, as if it had been dropped on the file name box and the box left.
// Nothing is uploaded.
void OpenFileArgument(TForm_Qorbin_USB &window, const QStringList &args);
