#pragma once
#include <QString>
#include <stdexcept>

struct zip;

namespace packages {

// Any failure of the package reader; the load catches it and shows
// "Unable to Extract archive".
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    // absolute name, a ".." step, a name leaving the folder, or a symbolic
    // link.
    void CheckMember(int index) const;
    // Checks every member first, so a hostile archive writes nothing; then
    // writes each member below folder, creating its sub-folders.
    void ExtractAll(const QString &folder) const;
    void Close();

    // The name rule alone (no archive needed).
    static bool IsSafeMemberName(const QString &name);

private:
    void ExtractMember(int index, const QString &folder) const;
    struct zip *m_zip = nullptr;
    QString m_path;
};

} // namespace packages
