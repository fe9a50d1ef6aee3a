#include "packages/PackageLoader.h"

#include "filelist/FileListModel.h"
#include "packages/ItemDescription.h"
#include "packages/ItemSize.h"
#include "packages/NameRules.h"
#include "packages/UploadOrder.h"
#include "platform/UserPrompt.h"

#include <QFileInfo>

#include <cstdio>

namespace packages {

bool HasDescribedItems(const QStringList &paths)
{
    for (const QString &path : paths)
        if (!DescribeItem(FileNamePart(path)).isEmpty())
            return true;
    return false;
}

namespace {
// Whether file stands in folder or below it, links resolved; paths compared
// as the work folder rules compare them (letter case aside).
bool LiesIn(const QString &file, const QString &folder)
{
    const QString f = QFileInfo(file).canonicalFilePath();
    const QString d = QFileInfo(folder).canonicalFilePath();
    return !f.isEmpty() && !d.isEmpty() && f.startsWith(d + u'/', Qt::CaseInsensitive);
}
} // namespace

PackageLoader::PackageLoader(QStringList &itemPaths, QList<int32_t> &itemSizes, bool &hasDescribedItems,
                             int &currentItemIndex, FileListModel &rows)
    : FItemPaths(itemPaths), FItemSizes(itemSizes), FHasDescribedItems(hasDescribedItems),
      m_currentItemIndex(currentItemIndex), m_rows(rows)
{
    ShowErrorBox = [](const QString &text) { platform::showError(text); };
    ReportReason = [](const QString &reason) {
        std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    ItemSize = [](const QString &path) { return GetItemSize(path); };
}

void PackageLoader::Error(const QString &boxText, const QString &reason)
{
    ShowErrorBox(boxText);
    if (!reason.isEmpty() && ReportReason)
        ReportReason(reason);
}

void PackageLoader::CollectPackage(const LoadInput &input, bool *refused)
{
    try {
        FZipFile.Open(input.fileNameBox);
        const int count = FZipFile.MemberCount();
        for (int i = 0; i < count; ++i) {
            const QString name = FZipFile.MemberName(i);
            if (name == QLatin1String("run.exe") || name == QLatin1String("readme.txt")) {
                FZipFile.Close();
                ShowErrorBox(QString::fromLatin1(kIncompatibleFirmware));
                *refused = true;
                return;
            }
            // A member that would land outside the work folder, or a link,
            // ends the listing here: its path never becomes an item.
            FZipFile.CheckMember(i);
            // A folder entry is created by the extraction; it is nothing to upload.
            if (name.endsWith(u'/'))
                continue;
            FItemPaths.append(m_workFolder + u'/' + name);
        }
        FHasDescribedItems = HasDescribedItems(FItemPaths);
        const OrderFlags flags{input.FPrimaryFwAsFirst, FHasDescribedItems};
        SortByPredicate(FItemPaths,
                        [flags](const QString &a, const QString &b) { return ComesBefore(a, b, flags); });
        FZipFile.ExtractAll(m_workFolder);
        FZipFile.Close();
    } catch (const std::exception &error) {
        FZipFile.Close();
        // The rows are built from what was listed; their ticks must follow
        // these items, not the flag of the previous load.
        FHasDescribedItems = HasDescribedItems(FItemPaths);
        const QString reason = QString::fromUtf8(error.what());
        // Only the user can remove a folder in the way: the box names it.
        if (dynamic_cast<const FolderInTheWayError *>(&error))
            Error(QStringLiteral("%1: %2").arg(QString::fromLatin1(kUnableToExtract), reason), reason);
        else
            Error(QString::fromLatin1(kUnableToExtract), reason);
    }
}

void PackageLoader::CollectSingleFile(const LoadInput &input)
{
    const QString source = input.fileNameBox;
    const QString destination = m_workFolder + u'/' + FileNamePart(source);
    if (!SamePathIgnoringCase(destination, source) && CopyReplacing(source, destination))
        FItemPaths.append(destination);
    FHasDescribedItems = HasDescribedItems(FItemPaths);
}

void PackageLoader::LoadPackage(const QString &path, const LoadInput &input)
{
    try {
        Load(path, input);
    } catch (const std::exception &error) {
        // Nothing may leave a load half done: no rows, no items.
        FZipFile.Close();
        m_rows.Clear();
        FItemPaths.clear();
        FItemSizes.clear();
        Error(QString::fromLatin1(kUnableToExtract), QString::fromUtf8(error.what()));
        if (FitHeightToList)
            FitHeightToList();
    } catch (...) {
        FZipFile.Close();
        m_rows.Clear();
        FItemPaths.clear();
        FItemSizes.clear();
        Error(QString::fromLatin1(kUnableToExtract), QStringLiteral("unexpected error"));
        if (FitHeightToList)
            FitHeightToList();
    }
}

void PackageLoader::Load(const QString &path, const LoadInput &input)
{
    m_currentItemIndex = 0;
    m_rows.Clear();

    // Only a regular file is read: a FIFO would block, a device never end.
    const QFileInfo chosen(input.fileNameBox);
    if (input.fileNameBox.isEmpty() || !chosen.isFile()) {
        // No rows, so no items either: the previous load's paths must not
        // outlive its rows.
        FItemPaths.clear();
        FItemSizes.clear();
        if (FitHeightToList)
            FitHeightToList();
        return;
    }

    FItemPaths.clear();
    FItemSizes.clear();
    try {
        m_workFolder = WorkFolderOverride.isEmpty() ? BuildWorkFolder(input.portBoxText, QStringLiteral("LSUpload"))
                                                    : WorkFolderOverride;
        // The load empties the work folder first: a file chosen in it would
        // be gone before it is read.
        if (LiesIn(input.fileNameBox, m_workFolder)) {
            ShowErrorBox(QStringLiteral("%1 lies in the work folder %2, which every load empties: copy it to "
                                        "another folder and choose it there. Nothing was deleted.")
                             .arg(input.fileNameBox, m_workFolder));
            m_workFolder.clear();
            if (FitHeightToList)
                FitHeightToList();
            return;
        }
        EmptyWorkFolder(m_workFolder);
    } catch (const WorkFolderError &error) {
        // Never deleted or extracted through: the user must put it right.
        ShowErrorBox(QStringLiteral("%1: %2").arg(QString::fromLatin1(kWorkFolderRefused),
                                                 QString::fromUtf8(error.what())));
        m_workFolder.clear();
        if (FitHeightToList)
            FitHeightToList();
        return;
    }

    if (EnableStart)
        EnableStart();

    const bool whole = IsWholeFileName(path);
    if (!whole && AsciiLower(FileExtension(input.fileNameBox)) == QLatin1String(".zip")) {
        bool refused = false;
        CollectPackage(input, &refused);
        if (refused)
            return;
    } else {
        CollectSingleFile(input);
    }

    for (int i = 0; i < FItemPaths.size(); ++i) {
        const int r = i + 1;
        const QString &item = FItemPaths[i];
        const QString d = DescribeItem(FileNamePart(item));
        if (FHasDescribedItems)
            m_rows.AddRow(!d.isEmpty(), d.isEmpty());
        else
            m_rows.AddRow(false, false);
        m_rows.SetItemText(r, d, false);
        m_rows.SetFileText(r, FileNamePart(item));
        int32_t s = 0;
        try {
            s = ItemSize(item);
        } catch (const ImageSizeError &error) {
            // The load ends at this row. The row stays to show which file
            // failed, but it can't be ticked: a broken image is never
            // flashed. The lists keep one entry per row shown (no clock row).
            m_rows.SetTicked(0, r, false);
            m_rows.SetDisabled(r, true);
            FItemPaths.resize(r);
            FItemSizes.append(0);
            Error(QString::fromUtf8(error.what()), error.Reason());
            return;
        }
        FItemSizes.append(s);
        // Whole kilobytes, rounded: a member under 512 bytes shows "0 kB"
        // (--json carries the exact bytes).
        m_rows.SetSizeText(r, QStringLiteral("%1 kB").arg((int64_t(s) + 512) / 1024));
    }

    m_rows.AddSyncRow();
    m_rows.AddTotalRow();
    m_rows.LayoutColumns(false);
    FItemSizes.append(kClockStepSize);
    if (FitHeightToList)
        FitHeightToList();
}

} // namespace packages
