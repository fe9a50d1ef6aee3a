#include "upload/ItemRoutes.h"

#include <initializer_list>

namespace upload {
namespace {

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (text.startsWith(QLatin1String(p), Qt::CaseSensitive))
            return true;
    return false;
}

} // namespace

StartRoute RouteForStart(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (startsWithAny(lower, {"ls_fwx", "gs_fwx"}))
        return StartRoute::ArchiveMember;
    if (startsWithAny(lower, {"ls_fwz", "ls_gui", "vorsil_gui", "fsu_fwz", "fsu_gui", "gs_fwz", "gs_gui"}))
        return StartRoute::UnzipMember;
    // The extension test is exact: "x.HEX" is a plain file for the device.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && fileName.mid(dot) == QLatin1String(".hex"))
        return StartRoute::BoardFlow;
    return StartRoute::SingleFile;
}

BoardFlowKind FlowForName(const QString &fileName)
{
    if (startsWithAny(fileName, {"ls_fmt", "vorsil_fmt", "fsu_fmt", "gs_fmt"}))
        return BoardFlowKind::Format;
    if (startsWithAny(fileName, {"ls_fwa", "ls_fw2", "fsu_fwa", "fsu_fw2", "gs_fwa", "gs_fw2"}))
        return BoardFlowKind::Analog;
    return BoardFlowKind::Digital;
}

bool ChainItemIsUnpacked(const QString &fileName)
{
    return startsWithAny(fileName.toLower(), {"ls_fwz", "ls_gui", "vorsil_gui", "fsu_fwz", "fsu_gui"});
}

int UnderscoreCount(const QString &fileName) { return int(fileName.count(QLatin1Char('_'))); }

} // namespace upload
