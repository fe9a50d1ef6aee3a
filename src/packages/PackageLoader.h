#pragma once
#include "packages/PackageReader.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class FileListModel;

namespace packages {

// The upload item list: item i is grid row i + 1.
struct PackageItems {
    QStringList FItemPaths;     // full paths in the work folder, upload order
    QList<int32_t> FItemSizes;  // progress weights, then 9600 for the clock
    bool FHasDescribedItems = false;
};

// What a load reads from the window besides the path argument.
struct LoadInput {
    QString fileNameBox;        // text of Edit_FileName
    QString portBoxText;        // text of ComboBox_ComTest
    bool FPrimaryFwAsFirst = false;
};

inline constexpr int32_t kClockStepSize = 9600;

// Turns the chosen file into the upload item list and the grid's rows. The
// window supplies the error box, the height fit and the Start button; the
// state it fills may live anywhere (the window's session).
class PackageLoader {
public:
    // The item state may live anywhere, for example in the window's session.
    PackageLoader(QStringList &itemPaths, QList<int32_t> &itemSizes, bool &hasDescribedItems,
                  int &currentItemIndex, FileListModel &rows);
    PackageLoader(PackageItems &items, int &currentItemIndex, FileListModel &rows)
        : PackageLoader(items.FItemPaths, items.FItemSizes, items.FHasDescribedItems, currentItemIndex, rows)
    {
    }

    std::function<void(const QString &)> ShowErrorBox; // default: platform::showError
    std::function<void(const QString &)> ReportReason; // why an error box came; default: standard error
    std::function<void()> FitHeightToList;             // default: nothing
    std::function<void()> EnableStart;                 // default: nothing
    std::function<int32_t(const QString &)> ItemSize;  // default: GetItemSize
    // Where to unpack instead of the port's work folder (a listing's own
    // temporary folder, which no upload uses); empty: the port's.
    QString WorkFolderOverride;

    // path is used only for the whole-file test; the file is the one named
    // in input.fileNameBox. No exception leaves a load: every failure ends
    // in an error box, with its reason reported beside it.
    void LoadPackage(const QString &path, const LoadInput &input);

    // The folder of the last load.
    QString WorkFolder() const { return m_workFolder; }

    PackageReader FZipFile;

private:
    void Load(const QString &path, const LoadInput &input);
    void CollectPackage(const LoadInput &input, bool *refused);
    void CollectSingleFile(const LoadInput &input);
    void Error(const QString &boxText, const QString &reason);

    QStringList &FItemPaths;
    QList<int32_t> &FItemSizes;
    bool &FHasDescribedItems;
    int &m_currentItemIndex;
    FileListModel &m_rows;
    QString m_workFolder;
};

inline const char kIncompatibleFirmware[] = "Incompatible Firmware, please choose correct Firmware";
inline const char kUnableToExtract[] = "Unable to Extract archive";
// Shown when a folder of the work path is a link or no folder; the reason
// that follows names it.
inline const char kWorkFolderRefused[] = "Unable to use the work folder";

// True when some item's file name has a description, testing in list order.
bool HasDescribedItems(const QStringList &paths);

} // namespace packages
