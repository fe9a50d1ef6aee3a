#include "packages/PackageLoader.h"

#include "filelist/FileListModel.h"
#include "packages/ItemDescription.h"
#include "packages/ItemSize.h"
#include "packages/NameRules.h"
#include "packages/UploadOrder.h"
#include "platform/UserPrompt.h"

#include <QFileInfo>

namespace packages {

bool HasDescribedItems(const QStringList &paths)
{
    for (const QString &path : paths)
        if (!DescribeItem(FileNamePart(path)).isEmpty())
            return true;
    return false;
}

PackageLoader::PackageLoader(QStringList &itemPaths, QList<int32_t> &itemSizes, bool &hasDescribedItems,
                             int &currentItemIndex, FileListModel &rows)
    : FItemPaths(itemPaths), FItemSizes(itemSizes), FHasDescribedItems(hasDescribedItems),
      m_currentItemIndex(currentItemIndex), m_rows(rows)
{
    ShowErrorBox = [](const QString &text) { platform::showError(text); };
    ItemSize = [](const QString &path) { return GetItemSize(path); };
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
    } catch (const PackageError &) {
        FZipFile.Close();
        // The rows are built from what was listed; their ticks must follow
        // these items, not the flag of the previous load.
        FHasDescribedItems = HasDescribedItems(FItemPaths);
        ShowErrorBox(QString::fromLatin1(kUnableToExtract));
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
    m_currentItemIndex = 0;
    m_rows.Clear();

    const QFileInfo chosen(input.fileNameBox);
    if (input.fileNameBox.isEmpty() || !chosen.exists() || chosen.isDir()) {
        // No rows, so no items either: the previous load's paths must not
        // outlive its rows.
        FItemPaths.clear();
        FItemSizes.clear();
        if (FitHeightToList)
            FitHeightToList();
        return;
    }

    m_workFolder = BuildWorkFolder(input.portBoxText, QStringLiteral("LSUpload"));
    EmptyWorkFolder(m_workFolder);

    FItemPaths.clear();
    FItemSizes.clear();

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
            // The row stays, weighted 0; the rest of the list is still built.
            ShowErrorBox(QString::fromUtf8(error.what()));
        }
        FItemSizes.append(s);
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
