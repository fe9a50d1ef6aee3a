/*
 * Writes the archives and hex images that tests use as input. MakeZip hands each member to libzip
 * as a private copy and reports any failed step as false. HexImage builds its text record by
 * record, with predictable data.
 */
#include "ZipMaker.h"

#include <QFile>
#include <sys/stat.h>
#include <zip.h>

bool MakeZip(const QString &path, const QList<ZipMember> &members)
{
    QFile::remove(path);
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return false;
    for (const ZipMember &m : members) {
        // libzip copies the data at close; keep it alive until then (it
        // frees the copy; an empty member has none).
        void *copy = nullptr;
        if (!m.data.isEmpty()) {
            copy = malloc(size_t(m.data.size()));
            memcpy(copy, m.data.constData(), size_t(m.data.size()));
        }
        zip_source_t *source = zip_source_buffer(archive, copy, zip_uint64_t(m.data.size()), copy != nullptr);
        const zip_int64_t index =
            zip_file_add(archive, m.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // libzip takes over the source only when the add succeeds; until then it must be freed
        // here.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        // The Unix mode sits in the upper 16 bits: 0120777 octal gives 0xA1FF0000.
        if (m.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    return zip_close(archive) == 0;
}

QByteArray HexImage(int n)
{
    QByteArray out;
    int address = 0;
    while (address < n) {
        // The last record may be shorter: 20 bytes give records of 16 and 4.
        const int count = qMin(16, n - address);
        QByteArray record;
        record.append(char(count));
        record.append(char(address >> 8));
        record.append(char(address & 0xFF));
        record.append(char(0));
        for (int i = 0; i < count; ++i)
            record.append(char((address + i) * 7));
        unsigned sum = 0;
        for (char c : record)
            sum += unsigned(static_cast<unsigned char>(c));
        // Makes all bytes of the record add up to 0 modulo 256; a sum of 1 gives FF.
        record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        out += ':' + record.toHex().toUpper() + "\r\n";
        address += count;
    }
    out += ":00000001FF\r\n";
    return out;
}
