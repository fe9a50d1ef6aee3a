#include "upload/ItemRoutes.h"

#include "packages/ItemDescription.h"
#include "packages/NameRules.h"

namespace upload {

StartRoute RouteForStart(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (packages::IsArchiveMemberName(lower))
        return StartRoute::ArchiveMember;
    if (packages::IsUnzipMemberName(lower))
        return StartRoute::UnzipMember;
    // The extension test is exact: "x.HEX" is a plain file for the device.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && fileName.mid(dot) == QLatin1String(".hex"))
        return StartRoute::BoardFlow;
    return StartRoute::SingleFile;
}

BoardFlowKind FlowForName(const QString &fileName)
{
    // By the kind the grid describes, whatever the name's case: a row shown
    // as secondary firmware must never reach the digital board.
    switch (packages::KindOfItem(fileName)) {
    case packages::ItemKind::Format: return BoardFlowKind::Format;
    case packages::ItemKind::Secondary: return BoardFlowKind::Analog;
    default: return BoardFlowKind::Digital;
    }
}

bool ChainItemIsUnpacked(const QString &fileName)
{
    return packages::IsChainUnpackedName(fileName.toLower());
}

int UnderscoreCount(const QString &fileName) { return int(fileName.count(QLatin1Char('_'))); }

} // namespace upload
