#pragma once
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <stdexcept>

struct zip;

namespace packages {

// Any failure of the package reader; the load catches it and shows
// "Unable to Extract archive".
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A folder stands where a member belongs (left by an earlier package: the
// loads delete files only); the text names it so the user can remove it.
class FolderInTheWayError : public PackageError {
public:
    using PackageError::PackageError;
};

// The archive reader the window owns (one package at a time): open, member
// count and names, extract all, close. Extraction streams each member to
// disk and never writes outside the target folder.
class PackageReader {
public:
    PackageReader() = default;
    ~PackageReader();
    PackageReader(const PackageReader &) = delete;
    PackageReader &operator=(const PackageReader &) = delete;

    void Open(const QString &path); // throws PackageError
    bool IsOpen() const { return m_zip != nullptr; }
    int MemberCount() const;
    // The member's name as stored, folder separators written as "/".
    QString MemberName(int index) const;
    // Throws PackageError when the member must not be extracted: an
    // absolute name, a ".." step, a name leaving the folder, a symbolic
    // link, or a name an earlier member has already (letter case aside: on
    // a case-blind disk, and for the upload order, they are one file).
    void CheckMember(int index) const;
    // Throws PackageError, before anything is written, for an archive whose
    // members overlap (share their data: a zip bomb), or whose members
    // declare more bytes than kMaxTotalSize or than the free space of
    // folder's disk.
    void CheckArchive(const QString &folder) const;
    // Checks every member and the archive first, so a hostile archive writes
    // nothing; then writes each member below folder, creating its
    // sub-folders. A member that inflates past its declared size is stopped
    // there. A folder standing where a member belongs is left alone and the
    // member not written; the others are, then PackageError names the folder.
    void ExtractAll(const QString &folder) const;
    void Close();

    // The name rule alone (no archive needed).
    static bool IsSafeMemberName(const QString &name);

    // No package comes near this; more is an archive meant to fill the disk.
    static constexpr uint64_t kMaxTotalSize = uint64_t(2) << 30;

    // Bytes free on the disk that holds folder, -1 when unknown; the disk's
    // own figure unless set (tests).
    std::function<int64_t(const QString &folder)> FreeSpace;

private:
    uint64_t DeclaredSize(int index) const;
    // The first member whose name is index's, letter case aside.
    int FirstWithSameName(int index) const;
    mutable QHash<QString, int> m_firstByName; // read once per archive
    // False, writing nothing, when a folder stands where the member belongs.
    bool ExtractMember(int index, const QString &folder) const;
    struct zip *m_zip = nullptr;
    QString m_path;
};

} // namespace packages
