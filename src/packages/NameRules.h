#pragma once
#include <QString>
#include <stdexcept>

namespace packages {

// Names are compared as 8-bit texts: only "A" to "Z" change case.
QString AsciiLower(const QString &text);
bool IsAsciiLetter(QChar c);
bool IsAsciiDigit(QChar c);

// What follows the last folder separator ("/", "\" or ":") of a path.
QString FileNamePart(const QString &path);

// The part of the file name from its last "." (empty when there is none).
QString FileExtension(const QString &path);

// A name that stays one item even when it is a .zip: the device unpacks it.
bool IsWholeFileName(const QString &path);

// The member names that route an item, by their beginnings (each model
// family's prefix and kind), compared as given. A new model's members join
// these lists.
bool IsArchiveMemberName(const QString &name);   // its files go to the device one by one
bool IsUnzipMemberName(const QString &name);     // a user interface archive the device unpacks
bool IsChainUnpackedName(const QString &name);   // the transfer chain's list of those: no "gs_" names

// Device model index 0..4 and their names as the model box lists them (the
// model table's names; empty outside 0..4).
QString ModelName(int model);

// The open dialog's filter for model number 1..5 (model index + 1); empty
// for any other number, which leaves the dialog's filter unchanged.
QString FileDialogFilter(int modelNumber);

// Whether fileNameBox names a file that fits the model named deviceText.
bool IsFileForSelectedModel(const QString &fileNameBox, const QString &deviceText);

// The folder named after the port: "COM3" gives "COM03", any other text is
// used as it stands.
QString PortFolderName(const QString &portBoxText);

// A folder of the work path that is a symbolic link or no folder at all.
// Nothing is deleted or written through it; the text says which and why.
class WorkFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// <work folder root>/Tech_tmp/<port folder>/<lastPart>; creates the root and
// the port folder when missing (not the last part). The port folder then
// belongs to this process until it ends (a lock file beside it). Throws
// WorkFolderError when the root or the port folder is a link or not a
// folder, or when another live process holds the port folder.
QString BuildWorkFolder(const QString &portBoxText, const QString &lastPart);

// Deletes the files directly in folder, and the links there (removed, never
// followed); its sub-folders and what they hold stay. Creates the folder
// when it does not exist. Throws WorkFolderError when folder itself is a
// link or not a folder.
void EmptyWorkFolder(const QString &folder);

// Copies source to destination, replacing the destination. False on failure.
bool CopyReplacing(const QString &source, const QString &destination);

// Paths compared without regard to letter case, as the work folder rules do.
bool SamePathIgnoringCase(const QString &a, const QString &b);

} // namespace packages
