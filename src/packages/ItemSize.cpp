#include "packages/ItemSize.h"

#include <QFile>
#include <QFileInfo>

#include "isp/IspHost.h"
#include "isp/IspImage.h"

namespace packages {

int32_t HexImageSize(const QString &path)
{
    try {
        return int32_t(IspImageSize(QFile::encodeName(path).constData()));
    } catch (const IspError &error) {
        throw ImageSizeError(error.what());
    }
}

int32_t GetItemSize(const QString &path)
{
    if (path.endsWith(QLatin1String(".hex"))) {
        // A member the extraction could not write is simply missing; only a
        // file that is there and cannot be read as an image is an error.
        if (!QFileInfo::exists(path))
            return 0;
        return HexImageSize(path);
    }
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return 0;
    return int32_t(uint32_t(quint64(info.size()) & 0xFFFFFFFFu));
}

} // namespace packages
