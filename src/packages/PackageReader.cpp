#include "packages/PackageReader.h"

#include "packages/ZipLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

#include <zip.h>

#include <vector>

namespace packages {
namespace {

QString ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void Fail(const QString &text) { throw PackageError(text.toStdString()); }

} // namespace

PackageReader::~PackageReader() { Close(); }

void PackageReader::Open(const QString &path)
{
    Close(); // also forgets the names of the archive before
    int code = 0;
#ifdef Q_OS_WIN
    // Wide, so that a name outside the ANSI code page opens.
    zip_error_t error;
    zip_error_init(&error);
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    if (zip_source_t *source = zip_source_win32w_create(wide.c_str(), 0, -1, &error)) {
        m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!m_zip)
            zip_source_free(source);
    }
    code = zip_error_code_zip(&error);
    zip_error_fini(&error);
#else
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
#endif
    if (!m_zip)
        Fail(QStringLiteral("cannot open %1: %2").arg(path, ZipErrorText(code)));
    m_path = path;
}

int PackageReader::MemberCount() const
{
    if (!m_zip)
        Fail(QStringLiteral("no archive open"));
    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    if (n < 0 || n > INT32_MAX)
        Fail(QStringLiteral("cannot count the members of %1").arg(m_path));
    return int(n);
}

QString PackageReader::MemberName(int index) const
{
    if (!m_zip)
        Fail(QStringLiteral("no archive open"));
    const char *name = zip_get_name(m_zip, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    if (!name)
        Fail(QStringLiteral("cannot read member %1 of %2").arg(index).arg(m_path));
    QString text = QString::fromUtf8(name);
    // Archives made on Windows may separate folders with "\".
    text.replace(u'\\', u'/');
    return text;
}

bool PackageReader::IsSafeMemberName(const QString &rawName)
{
    QString name = rawName;
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.startsWith(u'/'))
        return false;
    if (name.size() >= 2 && name.at(1) == u':') // drive letter
        return false;
    if (name.contains(QChar(0)))
        return false;
    const QStringList steps = name.split(u'/');
    for (const QString &step : steps)
        if (step == QLatin1String(".."))
            return false;
    // Whatever the steps, the result must stay inside the folder.
    const QString base = QStringLiteral("/w");
    const QString joined = QDir::cleanPath(base + u'/' + name);
    return joined.startsWith(base + u'/');
}

// A Unix member's mode (the high half of its attributes) is the same on
// every system that reads the archive.
constexpr zip_uint32_t kUnixFileType = 0170000;
constexpr zip_uint32_t kUnixLink = 0120000;

void PackageReader::CheckMember(int index) const
{
    const QString name = MemberName(index);
    if (!IsSafeMemberName(name))
        Fail(QStringLiteral("member \"%1\" would be written outside the work folder").arg(name));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_zip, zip_uint64_t(index), 0, &system, &attributes) == 0
        && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixFileType) == kUnixLink)
        Fail(QStringLiteral("member \"%1\" is a symbolic link").arg(name));
    if (const int first = FirstWithSameName(index); first != index)
        Fail(QStringLiteral("member \"%1\" has the name of member \"%2\" (letter case aside): which of them "
                            "is meant cannot be told; a package holds each file once")
                 .arg(name, MemberName(first)));
}

namespace {
// One key for names that name one file on a case-blind disk.
QString NameKey(const QString &name) { return QDir::cleanPath(name).toCaseFolded(); }
} // namespace

int PackageReader::FirstWithSameName(int index) const
{
    const QString name = MemberName(index);
    if (name.endsWith(u'/'))
        return index; // a folder entry is made, not written: twice is harmless
    if (m_firstByName.isEmpty()) {
        // From the end: the last insert of a key wins, so each name keeps
        // its first member.
        for (int i = MemberCount() - 1; i >= 0; --i) {
            const QString other = MemberName(i);
            if (!other.endsWith(u'/'))
                m_firstByName.insert(NameKey(other), i);
        }
    }
    return m_firstByName.value(NameKey(name), index);
}

uint64_t PackageReader::DeclaredSize(int index) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        Fail(QStringLiteral("cannot read the size of member %1 of %2").arg(index).arg(m_path));
    return st.size;
}

void PackageReader::CheckArchive(const QString &folder) const
{
    const int count = MemberCount();
    const ZipLayout layout = ReadZipLayout(m_path);
    if (layout.members.size() != size_t(count))
        Fail(QStringLiteral("%1: the central directory lists %2 members, the archive reader %3")
                 .arg(m_path).arg(layout.members.size()).arg(count));
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0
            || (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) != (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
            Fail(QStringLiteral("cannot read the sizes of member %1 of %2").arg(i).arg(m_path));
        const ZipMemberSpan &span = layout.members[size_t(i)];
        if (span.size != st.size || span.compressedSize != st.comp_size)
            Fail(QStringLiteral("%1: the sizes of member \"%2\" do not match its directory entry")
                     .arg(m_path, MemberName(i)));
        // Summed with a cap, so that no sum of 64-bit sizes can wrap around.
        total = std::min<uint64_t>(total + std::min<uint64_t>(st.size, kMaxTotalSize + 1), kMaxTotalSize + 1);
    }
    if (const auto overlap = FindOverlap(layout)) {
        if (overlap->first == overlap->second)
            Fail(QStringLiteral("%1: member \"%2\" overlaps the central directory")
                     .arg(m_path, MemberName(overlap->first)));
        Fail(QStringLiteral("%1: members \"%2\" and \"%3\" overlap (they share their data)")
                 .arg(m_path, MemberName(overlap->first), MemberName(overlap->second)));
    }
    if (total > kMaxTotalSize)
        Fail(QStringLiteral("%1: the members declare more than %2 bytes together")
                 .arg(m_path).arg(kMaxTotalSize));
    int64_t free = -1;
    if (FreeSpace) {
        free = FreeSpace(folder);
    } else {
        const QStorageInfo disk(folder);
        if (disk.isValid())
            free = disk.bytesAvailable();
    }
    if (free >= 0 && total > uint64_t(free))
        Fail(QStringLiteral("%1: the members declare %2 bytes, more than the %3 bytes free for %4")
                 .arg(m_path).arg(total).arg(free).arg(folder));
}

void PackageReader::ExtractAll(const QString &folder) const
{
    const int count = MemberCount();
    for (int i = 0; i < count; ++i)
        CheckMember(i);
    CheckArchive(folder);
    // A folder left from an earlier package blocks its member only: the
    // others are written, then the folder is named so the user can remove it.
    QStringList blocked;
    for (int i = 0; i < count; ++i) {
        if (!ExtractMember(i, folder))
            blocked << QStringLiteral("%1 is a folder where the member \"%2\" belongs")
                           .arg(QDir::cleanPath(folder + u'/' + MemberName(i)), MemberName(i));
    }
    if (!blocked.isEmpty())
        throw FolderInTheWayError(
            (blocked.join(QStringLiteral("; ")) + QStringLiteral(": remove it and try again")).toStdString());
}

namespace {

// Creates the folders of relative path steps below base, refusing to go
// through a symbolic link that something else left there.
void MakeFolders(const QString &base, const QStringList &steps)
{
    QString path = base;
    for (const QString &step : steps) {
        if (step.isEmpty() || step == QLatin1String("."))
            continue;
        path += u'/' + step;
        const QFileInfo info(path);
        if (info.isSymLink())
            Fail(QStringLiteral("%1 is a symbolic link").arg(path));
        if (!info.isDir() && !QDir().mkdir(path))
            Fail(QStringLiteral("cannot create folder %1").arg(path));
    }
}

} // namespace

bool PackageReader::ExtractMember(int index, const QString &folder) const
{
    const QString name = MemberName(index);
    QStringList steps = name.split(u'/');
    if (name.endsWith(u'/')) { // a folder entry
        MakeFolders(folder, steps);
        return true;
    }
    steps.removeLast();
    MakeFolders(folder, steps);
    const QString target = QDir::cleanPath(folder + u'/' + name);
    const QFileInfo standing(target);
    if (standing.isDir() && !standing.isSymLink())
        return false;

    const uint64_t declared = DeclaredSize(index);
    zip_file_t *member = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!member)
        Fail(QStringLiteral("cannot read member \"%1\": %2").arg(name, QString::fromUtf8(zip_strerror(m_zip))));

    if (QFileInfo(target).isSymLink())
        QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        zip_fclose(member);
        Fail(QStringLiteral("cannot write %1").arg(target));
    }
    // Stream in blocks: memory stays the same whatever the member's size.
    std::vector<char> buffer(256 * 1024);
    QString failure;
    uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(member, buffer.data(), buffer.size());
        if (got < 0) {
            failure = QStringLiteral("damaged member \"%1\": %2")
                          .arg(name, QString::fromUtf8(zip_file_strerror(member)));
            break;
        }
        if (got == 0)
            break;
        // The free space was checked against the declared sizes: no member
        // may write more than it declared.
        if (uint64_t(got) > declared - written) {
            failure = QStringLiteral("member \"%1\" inflates past its declared size of %2 bytes")
                          .arg(name).arg(declared);
            break;
        }
        written += uint64_t(got);
        if (out.write(buffer.data(), got) != got) {
            failure = QStringLiteral("cannot write %1").arg(target);
            break;
        }
    }
    zip_fclose(member);
    out.close();
    if (failure.isEmpty() && out.error() != QFileDevice::NoError)
        failure = QStringLiteral("cannot write %1").arg(target);
    if (!failure.isEmpty()) {
        // A half-written member must not be uploaded as if it were whole.
        QFile::remove(target);
        Fail(failure);
    }
    return true;
}

void PackageReader::Close()
{
    m_firstByName.clear();
    if (m_zip) {
        zip_discard(m_zip);
        m_zip = nullptr;
    }
}

} // namespace packages
