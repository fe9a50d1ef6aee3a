// The main window's handlers for the file name box, the file open dialog,
// the package load and the file list grid.
#include "window/f_qorbin_packages.h"

#include "settings/Session.h"
#include "settings/Settings.h"
#include "window/f_qorbin.h"
#include "filelist/FileListFrame.h"
#include "packages/ListPackage.h"
#include "packages/NameRules.h"
#include "packages/PackageFit.h"
#include "packages/PackageLoader.h"
#include "platform/UserPrompt.h"
#include "run/PackageFitCheck.h"
#include "serial/SerialView.h"
#include "upload/UploadSession.h"

#include <QFileDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <cstdio>

namespace {
OpenFileDialogFunction &openFileDialog()
{
    static OpenFileDialogFunction function;
    return function;
}
} // namespace

void SetOpenFileDialogFunction(OpenFileDialogFunction function) { openFileDialog() = std::move(function); }

QStringList QtFileDialogFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const qsizetype open = description.indexOf(u'(');
        if (open > 0)
            description = description.left(open).trimmed();
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*"); // names without a dot are files too
        out << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return out;
}

void TForm_Qorbin_USB::SetFileDialogFilter(int model)
{
    const QString filter = packages::FileDialogFilter(model + 1);
    if (!filter.isEmpty())
        OpenDialog_FWFileName_Filter = filter;
}

bool TForm_Qorbin_USB::IsFileForSelectedModel() const
{
    return packages::IsFileForSelectedModel(Edit_FileName->text(), ComboBox_Device->currentText());
}

void TForm_Qorbin_USB::AdvGlowButton_LoadFileClick()
{
    // Another package during a job would mix two packages in one upload.
    if (RefusedWhileJob(QStringLiteral("The file dialog")))
        return;
    ClearStatusPanel(1);
    QString chosen;
    if (openFileDialog()) {
        chosen = openFileDialog()(this, OpenDialog_FWFileName_Filter, OpenDialog_FWFileName_FilterIndex);
    } else {
        const QStringList filters = QtFileDialogFilters(OpenDialog_FWFileName_Filter);
        QString selected = filters.value(OpenDialog_FWFileName_FilterIndex - 1);
        chosen = QFileDialog::getOpenFileName(this, QString(), QString(), filters.join(QStringLiteral(";;")),
                                              &selected);
        const qsizetype index = filters.indexOf(selected);
        if (index >= 0)
            OpenDialog_FWFileName_FilterIndex = int(index) + 1;
    }
    if (chosen.isEmpty())
        return;
    OpenDialog_FWFileName_FileName = chosen;
    Edit_FileName->setText(chosen);
    FileList->Unlock();
    LoadPackage(chosen);
}

void TForm_Qorbin_USB::Edit_FileNameCheck()
{
    // An error box of a load takes the focus from the box; that must not
    // start the same load again.
    if (m_session.FLoadingPackage || RefusedWhileJob(QStringLiteral("Another file")))
        return;
    AdvGlowButton_Start->setEnabled(IsFileForSelectedModel());
    FileList->Unlock();
    LoadPackage(Edit_FileName->text());
}

void TForm_Qorbin_USB::LoadPackage(const QString &path)
{
    Session &s = m_session;
    if (s.FLoadingPackage)
        return;
    s.FLoadingPackage = true;
    packages::PackageLoader loader(s.FItemPaths, s.FItemSizes, s.FHasDescribedItems, s.CurrentItemIndex, *FileList);
    loader.ShowErrorBox = [this](const QString &text) {
        // An automatic run cannot use what it was given: say why and end,
        // on one line (the text may carry a member's name).
        if (m_automatic)
            m_automatic->refuse(text);
        else
            platform::showError(text);
    };
    loader.FitHeightToList = [this] { FitHeightToList(); };
    loader.EnableStart = [this] { AdvGlowButton_Start->setEnabled(true); };
    try {
        loader.LoadPackage(path, packages::LoadInput{Edit_FileName->text(), ComboBox_ComTest->currentText(),
                                                     s.FPrimaryFwAsFirst});
    } catch (...) {
        s.FLoadingPackage = false;
        throw;
    }
    s.FLoadingPackage = false;
    if (!m_automatic)
        SayOtherModelOnLoad();
}

void TForm_Qorbin_USB::SayOtherModelOnLoad()
{
    const Session &s = m_session;
    // What an earlier load said goes with the next one.
    if (!m_otherModelSaid.isEmpty() && StatusBar1->PanelText(1) == m_otherModelSaid)
        Upload->status().setStatusMessage(serial::kImageNone, QString());
    m_otherModelSaid.clear();
    // Only a model the device told counts: the model box of a port that has
    // none of its own stored shows the first model, which says nothing.
    const int model = s.Device.DetectedModel;
    if (s.FItemPaths.isEmpty() || model < 0)
        return;
    // What the fit check at Start would refuse is said now, and nothing of
    // it stays ticked: an Enter on Start must not be the first to find it.
    packages::FitDevice device;
    device.model = model;
    device.identified = true;
    device.identification = s.Device.DevType;
    QList<packages::FitItem> items;
    for (int i = 0; i < s.FItemPaths.size(); ++i)
        items.append({packages::FileNamePart(s.FItemPaths[i]), FileList->IsRowTicked(i + 1)});
    const packages::FitVerdict verdict =
        packages::CheckPackageFit(packages::FileNamePart(Edit_FileName->text()), items, device);
    if (verdict.reason != packages::FitReason::OtherModel)
        return;
    for (int r = 1; r <= FileList->ItemCount(); ++r)
        FileList->SetTicked(0, r, false);
    m_otherModelSaid = verdict.text + QStringLiteral(" Its rows are not ticked.");
    Upload->status().setStatusMessage(serial::kImageError, m_otherModelSaid);
}

void TForm_Qorbin_USB::FitHeightToList()
{
    int h = FileList->FitHeight();
    if (h > 0)
        h += 10;
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    // The list stands right below the first item of the central column.
    QWidget *central = centralWidget();
    int listTop = FileList->y();
    if (central && central->layout() && central->layout()->count() > 0) {
        central->layout()->activate();
        listTop = central->layout()->itemAt(0)->geometry().bottom() + 1;
        listTop = central->mapTo(this, QPoint(0, listTop)).y();
    }
    resize(width(), h + listTop + StatusBar1->sizeHint().height());
    setMinimumHeight(height());
    setMaximumHeight(height());
}

void TForm_Qorbin_USB::FileList_Unlock() { FileList->Unlock(); }

void TForm_Qorbin_USB::FileList_SetElapsedTime(int row, int ms) { FileList->SetRowTime(row, uint32_t(ms)); }

void TForm_Qorbin_USB::FileList_ShowColumns23(bool show)
{
    FileList->SetColumnWidth(2, show ? -1 : 0);
    FileList->SetColumnWidth(3, show ? -1 : 0);
    FileList->LayoutColumns(false);
}

void InstallPackageFitCheck(TForm_Qorbin_USB &window, Session &session, bool force)
{
    InstallPackageFitCheck(window.Upload->job(), window.Upload->engine, window.Upload->status(), session,
                           [&window] { return window.Edit_FileName->text(); }, force);
}
