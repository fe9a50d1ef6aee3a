/*
 * Holds the table of device models and the lookups that find a row by name, device answer or file
 * name. A row's index is the model number that the lookups return, with -1 for no match. They take
 * the first row that fits, so the order of the rows decides between models that share a prefix.
 * Input is lowered before a prefix is compared but the table is not, so its prefixes must be lower
 * case.
 */
#include "platform/DeviceModel.h"

namespace platform {

// The fields are positional, and a row may leave out the last ones to get their defaults. With {2,
// 60} the version queries start at 2.60: 2.59 is too old, 3.0 is new enough.
const std::array<DeviceModel, kDeviceModelCount> kDeviceModels{{
    {"Field Service Unit", {"fsu", nullptr}, {"fsu", nullptr}, true, true, {0, 0}, "fsu_f", "fs",
     "FSU Firmwares (fsu_fw*.zip;fsu*.hex)|fsu_fw*.zip;fsu*.hex|Zip Files (*.zip)|*.zip|Hex File (fsu*.hex)|fsu*.hex|All Files (*.*)|*.*",
     {0, 0}, false, "fsu_"},
    // A "dox" answer selects no model but is shown as "Vox" and asked like a
    // Lab Standard.
    {"Lab Standard 2x30", {"ls 7330", "ls 7130"}, {"ls ", "vox"}, true, true, {2, 60}, "ls2x3", "ls",
     "LS Firmwares (ls2x3*.zip;ls*.hex)|ls2x3*.zip;ls*.hex|Zip Files (*.zip)|*.zip|Hex File (ls*.hex)|ls*.hex|All Files (*.*)|*.*",
     {0, 0}, true, "ls_"},
    {"Lab Standard 2x20", {"ls 7320", "ls 7120"}, {"ls ", "vox"}, true, true, {2, 60}, "ls_fw", "ls",
     "LS Firmwares (ls_*.zip;ls*.hex)|ls_*.zip;ls*.hex|Zip Files (*.zip)|*.zip|Hex File (ls*.hex)|ls*.hex|All Files (*.*)|*.*",
     {3, 53}, true, "ls_"},
    {"Gauge Standard 2x20", {"gs ", nullptr}, {"gs ", nullptr}, false, false, {0, 0}, "gs2x2", "gs",
     "GS2x20 Firmwares (gs2x20_fw*.zip;gs*.hex)|gs2x20_fw*.zip;gs*.hex|Zip Files (*.zip)|*.zip|Hex File (gs*.hex)|gs*.hex|All Files (*.*)|*.*",
     {3, 53}, true, "gs_"},
    {"Vorsil 5280", {"vor", nullptr}, {"vor", nullptr}, false, true, {0, 0}, "vorsi", "vo",
     "VORSIL Firmwares (vorsil_fw*.zip;vo*.hex)|vorsil_fw*.zip;vo*.hex|Zip Files (*.zip)|*.zip|Hex File (vo*.hex)|vo*.hex|All Files (*.*)|*.*",
     {1, 41}, false, "vorsil_", false},
}};

namespace {
// Only "A" to "Z" change case: answers are 8-bit texts.
QByteArray asciiLower(QByteArray text)
{
    // Bytes above 0x7F stay as they are, whatever the locale.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    return text;
}

bool startsWithAny(const QByteArray &lower, const std::array<const char *, 2> &prefixes)
{
    // A model with a single prefix leaves the second slot null, which must be skipped before the
    // comparison.
    for (const char *p : prefixes)
        if (p && lower.startsWith(p))
            return true;
    return false;
}
} // namespace

QString deviceModelName(int model)
{
    return model >= 0 && model < kDeviceModelCount ? QString::fromLatin1(kDeviceModels[model].name) : QString();
}

int deviceModelIndex(const QString &name)
{
    for (int m = 0; m < kDeviceModelCount; ++m)
        if (name == QLatin1String(kDeviceModels[m].name))
            return m;
    return -1;
}

int modelForIdentification(const QByteArray &answer)
{
    // "LS 7120" becomes "ls 7120", misses both prefixes of row 1 and selects row 2.
    const QByteArray lower = asciiLower(answer);
    for (int m = 0; m < kDeviceModelCount; ++m)
        if (startsWithAny(lower, kDeviceModels[m].identification))
            return m;
    return -1;
}

int versionQueryModel(const QByteArray &shownIdentification)
{
    // The three characters must match in full, so a shorter text finds nothing. An unlisted "LS
    // 7400" still gets row 1 here through "ls ", though modelForIdentification() returns -1 for
    // it.
    const QByteArray kind = asciiLower(shownIdentification.left(3));
    for (int m = 0; m < kDeviceModelCount; ++m)
        for (const char *k : kDeviceModels[m].identificationKind)
            if (k && kind == k)
                return m;
    return -1;
}

int modelForMemberName(const QString &name)
{
    // Both Lab Standard rows have "ls_", so such a name yields 1 and never 2.
    const QByteArray lower = asciiLower(name.toLatin1());
    for (int m = 0; m < kDeviceModelCount; ++m)
        if (lower.startsWith(kDeviceModels[m].memberPrefix))
            return m;
    return -1;
}

int modelForPackageName(const QString &name)
{
    // Unlike the member prefixes, these tell the two Lab Standards apart: "ls2x30_fw.zip" gives 1,
    // "ls_fw.zip" gives 2.
    const QByteArray lower = asciiLower(name.toLatin1());
    for (int m = 0; m < kDeviceModelCount; ++m)
        if (lower.startsWith(kDeviceModels[m].packagePrefix))
            return m;
    return -1;
}

} // namespace platform
