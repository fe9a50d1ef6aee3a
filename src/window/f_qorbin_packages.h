#pragma once
// The main window's package and file list handlers live in
// f_qorbin_packages.cpp. The file open dialog goes through this hook so that
// tests can answer it.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class Session;
class TForm_Qorbin_USB;

// Asks for a firmware file: returns the chosen path, or empty when cancelled.
// filter is in the dialog's "Description|patterns|..." form.
using OpenFileDialogFunction = std::function<QString(QWidget *parent, const QString &filter, int filterIndex)>;
void SetOpenFileDialogFunction(OpenFileDialogFunction function); // empty restores the real dialog

// "FSU Firmwares (fsu_fw*.zip;fsu*.hex)|fsu_fw*.zip;fsu*.hex|..." as Qt file
// dialog filters ("FSU Firmwares (fsu_fw*.zip fsu*.hex)", ...).
QStringList QtFileDialogFilters(const QString &filter);

// Start in the window checks that the package fits the device on its port;
// force lets a misfit go anyway.
void InstallPackageFitCheck(TForm_Qorbin_USB &window, Session &session, bool force);
