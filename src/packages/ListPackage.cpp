#include "packages/ListPackage.h"

#include "filelist/FileListModel.h"
#include "packages/PackageLoader.h"
#include "platform/ComPorts.h"

#include <QFileInfo>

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

int RunListPackage(const QStringList &arguments, bool primaryFwAsFirst, QTextStream &out, QTextStream &err)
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
    if (!info.exists() || info.isDir()) {
        err << "--list-package: no file " << path << "\n";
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
    loader.LoadPackage(path, LoadInput{path, port, primaryFwAsFirst});

    out << "tick\tenabled\titem\tfile\tsize\n";
    const int last = rows.HasSyncRow() ? rows.ItemCount() + 1 : rows.ItemCount();
    for (int r = 1; r <= last; ++r) {
        out << (rows.IsRowTicked(r) ? 1 : 0) << '\t' << (rows.IsDisabled(r) ? 0 : 1) << '\t'
            << DisplayedText(rows.CellText(1, r)) << '\t' << DisplayedText(rows.CellText(2, r)) << '\t'
            << DisplayedText(rows.CellText(3, r)) << '\n';
    }
    out.flush();
    return errorShown ? 1 : 0;
}

} // namespace packages
