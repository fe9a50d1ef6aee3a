/*
 * Ties a desktop start to the window: FileToOpen filters the arguments and OpenFileArgument queues
 * the accepted path for the file name box.
 */
#include "window/DesktopLaunch.h"

#include "window/f_qorbin.h"

#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QIcon>
#include <QLineEdit>
#include <QTimer>

void ApplyDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(QStringLiteral("qorbin-usb"));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("qorbin-usb"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

QString FileToOpen(const QStringList &args)
{
    if (args.size() != 1 || args.first().isEmpty() || args.first().startsWith(QLatin1Char('-')))
        return {};
    const QFileInfo fi(args.first());
    // A directory or missing file gives an empty string; a relative name becomes absolute.
    return fi.isFile() ? fi.absoluteFilePath() : QString();
}

void OpenFileArgument(TForm_Qorbin_USB &window, const QStringList &args)
{
    const QString path = FileToOpen(args);
    if (path.isEmpty() || !window.StartUpCompleted())
        return;
    // With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, &window, [&window, path] {
        window.Edit_FileName->setText(path);
        QFocusEvent left(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(window.Edit_FileName, &left);
    });
}
