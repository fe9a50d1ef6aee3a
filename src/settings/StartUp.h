#pragma once
// The start-up's option steps, the same for the window and the automatic
// run without a display: option step A (-max, -com, -fw), the port list,
// the port's line settings, option step B (-dev, -b, -dat, -p, -s or the
// positional form) and the line settings shown.
#include "settings/CommandLine.h"

#include <functional>

class Session;
namespace upload {
class UploadSession;
}

// Runs the steps on session's start options with upload's port and views.
// afterStepA runs between step A and the port list (the window's splash
// line names the port being scanned). Throws ConversionError where the
// options hold a bad number, after the steps before it; a port that the
// positional form names but the list lacks is said as the start says any
// error (a box, or the end of an automatic run).
void ApplyStartUpOptions(Session &session, upload::UploadSession &upload,
                         const std::function<void()> &afterStepA = {});

// Says on the status bar and standard error what the command line asked
// that did nothing: a -comN port that is not there, a file beside options.
void SayIgnoredArguments(Session &session, upload::UploadSession &upload);
