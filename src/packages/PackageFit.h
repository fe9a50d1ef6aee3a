#pragma once
// Does a loaded package fit the device it is about to go to? Checked before
// anything is written: the model each member is named for, the board an
// image is for, whether there is anything to upload at all, and whether a
// firmware member would put an older version on the device.
#include "platform/DeviceModel.h"

#include <QList>
#include <QString>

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
