// libFuzzer target: a package's bytes through the window's load (the item
// list, the rows, the extraction into the work folder), as a file a user
// picked. Nothing is written or removed outside the temporary folder (the
// write guard), every file the load leaves there lies in the work folder,
// and every item is a path in the work folder.
#include "FuzzCheck.h"
#include "FuzzTemp.h"
#include "WriteGuard.h"

#include "filelist/FileListModel.h"
#include "packages/PackageLoader.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

struct Folders {
    QTemporaryDir temp{fuzz::TempFolderTemplate(QStringLiteral("package-fuzz"))};
    QString root, input;
};
Folders *folders = nullptr;

QByteArray local(const QString &text) { return text.toLocal8Bit(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static Folders f;
    folders = &f;
    f.root = QFileInfo(f.temp.path()).canonicalFilePath();
    // Deep enough that a member climbing a few folders up still lands inside
    // the temporary folder, where the walk below sees it.
    const QString program = f.root + QStringLiteral("/a/b/c/d/e/f/program");
    QDir().mkpath(program);
    QDir().mkpath(f.root + QStringLiteral("/in"));
    f.input = f.root + QStringLiteral("/in/package.zip");
    platform::setProgramFolderOverride(program);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile file(folders->input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    packages::PackageItems items;
    int currentItemIndex = 0;
    FileListModel rows;
    packages::PackageLoader loader(items, currentItemIndex, rows);
    QStringList boxes;
    loader.ShowErrorBox = [&boxes](const QString &text) { boxes << text; };
    loader.ReportReason = [](const QString &) {};
    {
        fuzz::WriteGuardScope guard(folders->root.toStdString());
        loader.LoadPackage(folders->input, packages::LoadInput{folders->input, QStringLiteral("COM3"), size % 2 == 1});
    }

    const QString work = loader.WorkFolder();
    FUZZ_CHECK(!work.isEmpty(), "no work folder");
    const QString workPrefix = work + u'/';
    for (const QString &item : items.FItemPaths) {
        FUZZ_CHECK(item.startsWith(workPrefix) && QDir::cleanPath(item).startsWith(workPrefix),
                   "item %s is not in the work folder", local(item).constData());
        if (boxes.isEmpty())
            FUZZ_CHECK(QFileInfo(item).isFile() && !QFileInfo(item).isSymLink(),
                       "item %s of a load without error is no file", local(item).constData());
    }
    if (boxes.isEmpty())
        FUZZ_CHECK(rows.ItemCount() == items.FItemPaths.size()
                       && items.FItemSizes.size() == items.FItemPaths.size() + 1,
                   "%d rows, %d items, %d sizes", rows.ItemCount(), int(items.FItemPaths.size()),
                   int(items.FItemSizes.size()));

    QDirIterator it(folders->root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool inWork = path.startsWith(workPrefix);
        const bool onTheWay = workPrefix.startsWith(path + u'/');
        // The port folder's lock file lies beside it; it holds only a process id.
        const bool portLock = path == QFileInfo(work).path() + QStringLiteral(".lock");
        FUZZ_CHECK(inWork || onTheWay || portLock || path == folders->input || path == folders->root + QStringLiteral("/in"),
                   "%s was left outside the work folder %s", local(path).constData(), local(work).constData());
        FUZZ_CHECK(!it.fileInfo().isSymLink(), "%s is a symbolic link", local(path).constData());
    }
    return 0;
}
