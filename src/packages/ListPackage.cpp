#include "packages/ListPackage.h"

#include "filelist/FileListModel.h"
#include "packages/PackageLoader.h"
#include "platform/ComPorts.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace packages {

QString DisplayedText(const QString &cellText)
{
    QString out;
    out.reserve(cellText.size());
    for (qsizetype i = 0; i < cellText.size(); ++i) {
        if (cellText.at(i) == u'&' && i + 1 < cellText.size()) {
            ++i; // "&&" gives "&", "&x" gives "x"
        }
        out += cellText.at(i);
    }
    return out;
}

int RunListPackage(const QStringList &arguments, bool primaryFwAsFirst, QTextStream &out, QTextStream &err, bool json)
{
    QString path;
    QString port = QStringLiteral("NONE");
    bool pathSeen = false;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("-com"), Qt::CaseInsensitive)) {
            bool ok = false;
            const int n = argument.mid(4).toInt(&ok);
            if (!ok || n < 1 || n > platform::kMaxComNumber) {
                err << "--list-package: " << argument << " is not a port; use -comN with N from 1 to "
                    << platform::kMaxComNumber << "\n";
                return 2;
            }
            port = QStringLiteral("COM%1").arg(n);
        } else if (!pathSeen) {
            path = argument;
            pathSeen = true;
        } else {
            err << "--list-package: unexpected argument " << argument << "\n";
            return 2;
        }
    }
    if (!pathSeen || path.isEmpty()) {
        err << "usage: qorbin-usb --list-package PATH [-comN]\n";
        return 2;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        err << "--list-package: no file " << path << "\n";
        return 1;
    }
    if (!info.isFile()) {
        // A FIFO would block the listing, a device never end it.
        err << "--list-package: " << path << " is not a regular file\n";
        return 1;
    }

    // A listing unpacks into a folder of its own: the port's work folder
    // may hold the files of an upload that is running on that port.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        err << "--list-package: no temporary folder to unpack into: " << scratch.errorString() << "\n";
        return 1;
    }
    PackageItems items;
    int currentItemIndex = 0;
    FileListModel rows;
    PackageLoader loader(items, currentItemIndex, rows);
    bool errorShown = false;
    loader.ShowErrorBox = [&](const QString &text) {
        err << text << "\n";
        err.flush();
        errorShown = true;
    };
    loader.ReportReason = [&](const QString &reason) {
        err << EscapedText(reason) << "\n";
        err.flush();
    };
    loader.WorkFolderOverride = scratch.path();
    loader.LoadPackage(path, LoadInput{path, port, primaryFwAsFirst});

    const int last = rows.HasSyncRow() ? rows.ItemCount() + 1 : rows.ItemCount();
    // Names come from the archive: a newline or tab in one must not make a
    // row or a column of its own.
    auto cell = [&rows](int column, int r) { return EscapedText(DisplayedText(rows.CellText(column, r))); };
    if (json) {
        // The same fields as the text, and the weight in bytes; the JSON
        // writer escapes what a name holds.
        QJsonArray list;
        for (int r = 1; r <= last; ++r) {
            QJsonObject row;
            row.insert(QStringLiteral("tick"), rows.IsRowTicked(r));
            row.insert(QStringLiteral("enabled"), !rows.IsDisabled(r));
            row.insert(QStringLiteral("item"), DisplayedText(rows.CellText(1, r)));
            row.insert(QStringLiteral("file"), DisplayedText(rows.CellText(2, r)));
            row.insert(QStringLiteral("size"), DisplayedText(rows.CellText(3, r)));
            row.insert(QStringLiteral("bytes"), r - 1 < items.FItemSizes.size() ? qint64(items.FItemSizes[r - 1]) : 0);
            list.append(row);
        }
        QJsonObject result;
        result.insert(QStringLiteral("package"), path);
        result.insert(QStringLiteral("port"), port);
        result.insert(QStringLiteral("rows"), list);
        result.insert(QStringLiteral("loaded"), !errorShown);
        out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
        out.flush();
        return errorShown ? 1 : 0;
    }
    out << "tick\tenabled\titem\tfile\tsize\n";
    for (int r = 1; r <= last; ++r) {
        out << (rows.IsRowTicked(r) ? 1 : 0) << '\t' << (rows.IsDisabled(r) ? 0 : 1) << '\t' << cell(1, r)
            << '\t' << cell(2, r) << '\t' << cell(3, r) << '\n';
    }
    out.flush();
    return errorShown ? 1 : 0;
}

} // namespace packages
