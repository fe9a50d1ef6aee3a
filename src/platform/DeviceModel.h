#pragma once
// What the tool knows about each device model, one row per model. Every
// place that needs a model fact (the model box, the identification, the
// version queries, the file dialog, the package and image names, the digital
// flow's forced restart) reads it from here.
#include <QByteArray>
#include <QString>
#include <array>

namespace platform {

// major.minor of a firmware version; a missing part is 0.
struct FirmwareVersion {
    long major = 0;
    long minor = 0;
    bool atLeast(long maj, long min) const { return major > maj || (major == maj && minor >= min); }
    bool below(const FirmwareVersion &v) const { return !atLeast(v.major, v.minor); }
    bool isZero() const { return major == 0 && minor == 0; }
};

struct DeviceModel {
    // The model box's entry and the value of DEVICE/DeviceType.
    const char *name;
    // Lower-case beginnings of an "*IDN?" answer that select this model.
    std::array<const char *, 2> identification;
    // Lower-case first three characters of the shown identification whose
    // devices get this model's version queries (also when no model was
    // selected, such as a Lab Standard of another code).
    std::array<const char *, 2> identificationKind;
    // The version queries after "SYST:VERS?", asked when the digital
    // firmware is at least queriesFrom (0.0: whatever it is). A device that
    // answers "SYST:VFW2?" is always asked "SYST:VGUI?" too.
    bool asksVfw2;
    bool asksVgui;
    FirmwareVersion queriesFrom;
    // Lower-case beginnings of a package (first five characters of a .zip
    // name) and of an image (first two characters of a .hex name).
    const char *packagePrefix;
    const char *imagePrefix;
    // The open dialog's filter: description|pattern pairs.
    const char *dialogFilter;
    // The digital flow restarts the device by hand when the device's or the
    // package's digital firmware is below this version; 0.0: never.
    FirmwareVersion manualRestartBelow;
    // Start asks the digital firmware's version before a user interface
    // goes to the device (it must be new enough for it).
    bool checksGuiPrerequisite = false;
    // Lower-case beginning of every member of this model's packages and of
    // its image names ("ls_fwd_370.hex"); both Lab Standards share "ls_".
    const char *memberPrefix = nullptr;
    // The model has a second (analog) board that takes "fwa"/"fw2" images.
    bool hasAnalogBoard = true;

    bool asksVersionQueries(const FirmwareVersion &digital) const
    {
        return queriesFrom.isZero() || digital.atLeast(queriesFrom.major, queriesFrom.minor);
    }
    // Whether the digital flow must ask for a restart by hand.
    bool forcesManualRestart(const FirmwareVersion &device, const FirmwareVersion &package) const
    {
        return !manualRestartBelow.isZero()
            && (device.below(manualRestartBelow) || package.below(manualRestartBelow));
    }
};

inline constexpr int kDeviceModelCount = 5;
extern const std::array<DeviceModel, kDeviceModelCount> kDeviceModels;

// The row's name as text; empty for an index outside 0..4.
QString deviceModelName(int model);
// The index of the model named exactly so, -1 when none.
int deviceModelIndex(const QString &name);
// The model an "*IDN?" answer selects, -1 when it selects none.
int modelForIdentification(const QByteArray &answer);
// The model whose version queries a shown identification gets, -1 when none.
int versionQueryModel(const QByteArray &shownIdentification);
// The first model whose member prefix begins name (compared in lower case),
// -1 when none does.
int modelForMemberName(const QString &name);
// The models whose package names begin name: the first five characters of a
// .zip name compared in lower case; -1 when none.
int modelForPackageName(const QString &name);

} // namespace platform
