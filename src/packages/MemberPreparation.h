#pragma once
#include "packages/PackageReader.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace packages {

// What the sending chain needs for one item.
struct PreparedMember {
    QString FileTargetSuffix;   // " SLK\" or empty
    QStringList FSendFiles;     // files in sending order
    int FSendCount = 0;
    int FSendIndex = 0;
    QString XmlWorkFolder;
    // The item could not be prepared (its archive cannot be read or
    // unpacked, the work folder cannot be used): nothing of it may be
    // reported as sent. failure says what and why, naming the item.
    bool failed = false;
    QString failure;
};

// The window's parts that the preparation touches.
struct MemberPreparationHooks {
    std::function<void()> SetLineSettings8N1;                 // port to 8 data bits, 1 stop bit, no parity
    std::function<void(const QString &)> ShowErrorBox;        // default: platform::showError
    std::function<void(const QString &)> ReportReason;        // why the box came; default: standard error
    std::function<void(int row, float percent)> SetItemProgress;
};

// " ABC\" from the three letters before the first "." of the item's file
// name (the first three when the dot stands at position 3 or earlier, or
// there is none); empty unless all three are letters.
QString FileTargetSuffixFor(const QString &itemPath);

// Steps 2 to 7 of Timer_XMLFileTimer for item currentItemIndex: line
// settings, target suffix, the XML work folder, listing (and unpacking) the
// item's files in sending order, and the row's first progress. The caller
// stores the result, empties its receive buffer, detaches the receiver and
// enables Timer_XMLUpload.
PreparedMember PrepareMemberFiles(const QString &itemPath, int currentItemIndex,
                                  const QString &portBoxText, const MemberPreparationHooks &hooks,
                                  PackageReader &reader);

// Moves currentItemIndex to the next ticked item, or to itemCount when none
// is left; skippedItemCount tells how many unticked items were passed.
void NextSelectedItem(int &currentItemIndex, int itemCount, const std::function<bool(int)> &isSelected,
                      int &skippedItemCount);

} // namespace packages
