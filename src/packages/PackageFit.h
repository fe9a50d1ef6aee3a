#pragma once
// Does a loaded package fit the device it is about to go to? Checked before
// anything is written: the model each member is named for, the board an
// image is for, whether there is anything to upload at all, and whether a
// firmware member would put an older version on the device.
#include "platform/DeviceModel.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace packages {

// What the device told about itself (or, when it did not answer, what the
// model box says it is).
struct FitDevice {
    int model = -1;          // the device's model, -1 unknown
    bool identified = false; // the model comes from the device's own answer
    QString identification;  // the "*IDN?" answer as shown
    QString serial;          // "SYST:SERN?"
    bool digitalKnown = false;
    platform::FirmwareVersion digital; // "SYST:VERS?"
    QString digitalText;
    bool analogKnown = false;
    platform::FirmwareVersion analog;  // "SYST:VFW2?"
    QString analogText;
};

struct FitItem {
    QString fileName; // without folder
    bool ticked = false;
};

enum class FitReason {
    Fits,
    OtherModel,      // a member or the package is named for another model
    NothingToUpload, // no ticked item, and nothing in the file this tool knows
    OtherBoard,      // an image for a board the device does not have
    Downgrade,       // a firmware member older than what the device runs
};
const char *FitReasonName(FitReason reason);

struct FitVerdict {
    FitReason reason = FitReason::Fits;
    QString text; // one or more lines, for a box or standard error
    bool fits() const { return reason == FitReason::Fits; }
    // A refusal; a downgrade is a question instead (refused where nobody
    // can answer it).
    bool refused() const { return reason != FitReason::Fits && reason != FitReason::Downgrade; }
};

// The version a member's name carries ("ls_fwd_290.hex" -> 2.90); false when
// it carries none.
bool MemberVersion(const QString &fileName, platform::FirmwareVersion *version, QString *text = nullptr);

// packageName is the file name (without folder) that was loaded; items are
// the upload items in order. The first refusal found wins over a downgrade.
FitVerdict CheckPackageFit(const QString &packageName, const QList<FitItem> &items, const FitDevice &device);

} // namespace packages

namespace packages {

// The firmware versions a package puts on the device, read from its
// members' names as the fit check reads them: the last digital (fw, fwd,
// fw1) and analog (fwa, fw2) member that carries one.
struct ExpectedVersion {
    bool known = false;
    platform::FirmwareVersion version;
    QString text;   // "2.90"
    QString member; // "ls_fwd_290.hex"
};
struct ExpectedVersions {
    ExpectedVersion digital, analog;
    bool any() const { return digital.known || analog.known; }
};
ExpectedVersions ExpectedDeviceVersions(const QStringList &uploadedNames);

// After the upload: do the versions the device reports match the expected
// ones? A reported text that is empty or "-" is no answer; reportsAnalog
// false: the device is not asked for its second board's version, which is
// then not checked.
struct VersionCheck {
    bool checked = false; // there was an expected version to compare
    bool matches = true;
    ExpectedVersions expected;
    QString reportedDigital, reportedAnalog;
    QString text; // one sentence per mismatch; empty when they match
};
VersionCheck CheckDeviceVersions(const ExpectedVersions &expected, const QString &reportedDigital,
                                 const QString &reportedAnalog, bool reportsAnalog);

} // namespace packages
