#pragma once
// The main window's package and file list handlers live in
// f_qorbin_packages.cpp. The file open dialog goes through this hook so that
// tests can answer it.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Asks for a firmware file: returns the chosen path, or empty when cancelled.
// filter is in the dialog's "Description|patterns|..." form.
using OpenFileDialogFunction = std::function<QString(QWidget *parent, const QString &filter, int filterIndex)>;
void SetOpenFileDialogFunction(OpenFileDialogFunction function); // empty restores the real dialog

// "FSU Firmwares (fsu_fw*.zip;fsu*.hex)|fsu_fw*.zip;fsu*.hex|..." as Qt file
// dialog filters ("FSU Firmwares (fsu_fw*.zip fsu*.hex)", ...).
QStringList QtFileDialogFilters(const QString &filter);

// "qorbin-usb --list-package PATH [-comN]" (arguments after the switch):
// loads PATH as the window would, with PrimaryFwAsFirst from the settings
// file, and prints the rows. No window. Returns the exit status.
int ListPackageMain(const QStringList &arguments, bool json = false); // --json: one JSON object
