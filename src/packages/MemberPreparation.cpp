/*
 * Gets one ticked item ready for sending: PrepareMemberFiles clears a work folder, unpacks a zip
 * into it or copies a single file there, and returns the paths in sending order. Failures of the
 * archive, the copy or the work folder come back in the failed and failure fields.
 * NextSelectedItem chooses the item to prepare, and the window is reached only through optional
 * hooks.
 */
#include "packages/MemberPreparation.h"

#include "packages/NameRules.h"
#include "packages/UploadOrder.h"
#include "platform/UserPrompt.h"

#include <cstdio>

namespace packages {

QString FileTargetSuffixFor(const QString &itemPath)
{
    const QString name = FileNamePart(itemPath);
    const qsizetype p = name.indexOf(u'.') + 1; // 1-based, 0 when none
    // "fooslk.xml" has p = 7 and gives " SLK\". With the dot at position 3 or earlier the three
    // characters include the dot itself, so the letter test below returns an empty suffix.
    const QString letters = (p <= 3) ? name.left(3) : name.mid(p - 4, 3);
    if (letters.size() != 3)
        return {};
    for (QChar c : letters)
        if (!IsAsciiLetter(c))
            return {};
    return QChar(u' ') + letters.toUpper() + QChar(u'\\');
}

PreparedMember PrepareMemberFiles(const QString &itemPath, int currentItemIndex,
                                  const QString &portBoxText, const MemberPreparationHooks &hooks,
                                  PackageReader &reader)
{
    auto showError = [&hooks](const QString &text, const QString &reason) {
        if (hooks.ShowErrorBox)
            hooks.ShowErrorBox(text);
        else
            platform::showError(text);
        if (reason.isEmpty())
            return;
        if (hooks.ReportReason) {
            hooks.ReportReason(reason);
        } else {
            std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
            std::fflush(stderr);
        }
    };
    if (hooks.SetLineSettings8N1)
        hooks.SetLineSettings8N1();

    PreparedMember prepared;
    prepared.FileTargetSuffix = FileTargetSuffixFor(itemPath);

    QStringList list;
    try {
        const QString folder = BuildWorkFolder(portBoxText, QStringLiteral("LSUploadXML"));
        EmptyWorkFolder(folder);
        // Set only once the folder has been emptied; it stays empty when either call above throws.
        prepared.XmlWorkFolder = folder;

        if (AsciiLower(FileExtension(itemPath)) == QLatin1String(".zip")) {
            try {
                reader.Open(itemPath);
                const int count = reader.MemberCount();
                for (int i = 0; i < count; ++i) {
                    // Nothing is returned here, so a refused member can only show as an exception,
                    // which ends the loop before ExtractAll writes a file.
                    reader.CheckMember(i);
                    const QString name = reader.MemberName(i);
                    if (!name.endsWith(u'/')) // folders are made by the extraction, not sent
                        list.append(folder + u'/' + name);
                }
                SortByPredicate(list, XmlMemberComesBefore);
                reader.ExtractAll(folder);
            } catch (const std::exception &error) {
                prepared.failed = true;
                prepared.failure = QStringLiteral("Unable to Extract archive\n%1: %2")
                                       .arg(FileNamePart(itemPath), QString::fromUtf8(error.what()));
                const QString reason = QString::fromUtf8(error.what());
                // Only the user can remove a folder in the way: the box names it.
                showError(dynamic_cast<const FolderInTheWayError *>(&error)
                              ? QStringLiteral("Unable to Extract archive: %1").arg(reason)
                              : QStringLiteral("Unable to Extract archive"),
                          reason);
            }
        } else {
            const QString destination = folder + u'/' + FileNamePart(itemPath);
            if (!SamePathIgnoringCase(destination, itemPath) && CopyReplacing(itemPath, destination)) {
                list.append(destination);
            } else {
                // No error box opens for a failed copy; the caller learns of it from the result
                // alone.
                prepared.failed = true;
                prepared.failure = QStringLiteral("%1 could not be copied to %2").arg(FileNamePart(itemPath), folder);
            }
        }
    } catch (const WorkFolderError &error) {
        // Nothing is deleted or extracted through a link: nothing to send.
        const QString text = QStringLiteral("Unable to use the work folder: %1").arg(QString::fromUtf8(error.what()));
        prepared.failed = true;
        prepared.failure = QStringLiteral("%1\n%2 was not sent.").arg(text, FileNamePart(itemPath));
        showError(text, QString());
    }

    // The list may hold paths even after a failed extraction, so test failed before using it.
    prepared.FSendFiles = list;
    prepared.FSendCount = int(list.size());
    prepared.FSendIndex = 0;
    reader.Close();

    // Rows count from 1, items from 0. This runs after a failure too.
    if (hooks.SetItemProgress)
        hooks.SetItemProgress(currentItemIndex + 1, 0.01f);
    return prepared;
}

void NextSelectedItem(int &currentItemIndex, int itemCount, const std::function<bool(int)> &isSelected,
                      int &skippedItemCount)
{
    // Starts at -1 because the loop also counts the item it stops on. From index 2 with only item
    // 5 ticked it visits 3, 4 and 5 and ends with 2 skipped.
    skippedItemCount = -1;
    do {
        // The index moves before the first test, so start at -1 to include item 0. The bound is
        // checked first, so isSelected is not called with itemCount.
        ++currentItemIndex;
        ++skippedItemCount;
    } while (currentItemIndex < itemCount && !isSelected(currentItemIndex));
}

} // namespace packages
