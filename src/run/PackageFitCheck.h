#pragma once
// The check at Start that the loaded package fits the device on the port:
// the device is asked who it is and what it runs, then the ticked items are
// checked against that (packages/PackageFit.h). A refusal is a box in the
// window and exit -6 in an automatic run; a downgrade is a question in the
// window (closing it is No) and refused in an automatic run. --force goes on
// in both cases; every override is logged.
#include "packages/PackageFit.h"

#include <QString>
#include <functional>

class QByteArray;
class Session;
namespace protocol {
class CommandEngine;
}
namespace serial {
class SerialView;
}
namespace upload {
class UploadJob;
}

// Asks "*IDN?", "SYST:VERS?", where the model has it "SYST:VFW2?", and
// "SYST:SERN?" (each answer within a bound); fills what was answered. A device that does
// not answer (a boot loader, a silent line) gives identified = false.
packages::FitDevice AskDeviceForFit(protocol::CommandEngine &engine);

// Hooks the check into an upload job: the device asked through engine and
// shown on view; packageName gives the loaded file's path.
void InstallPackageFitCheck(upload::UploadJob &job, protocol::CommandEngine &engine, serial::SerialView &view,
                            Session &session, std::function<QString()> packageName, bool force);
