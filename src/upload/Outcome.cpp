/*
 * Holds the one table of exit codes and their words, from which both the lookup of a meaning and
 * the usage block are built, so a changed row reaches both. RunEnding::fail() decides a run's
 * ending: the first failure stores its code and text and is passed to onFail. Later ones go only
 * to the log until reset() clears the record.
 */
#include "upload/Outcome.h"

#include "platform/DiagnosticLog.h"

namespace upload {

// The size stands here and in the header's declaration. With fewer rows than that, the rest would
// be zero-filled and read as further Success rows with null texts.
const ExitCodeRow kExitCodes[9] = {
    {ExitCode::Success, "the upload ran to its end", "every ticked item reached the device"},
    {ExitCode::PortNotOpened, "the port could not be opened", "the port does not exist or is in use"},
    {ExitCode::TransferFailed, "writing a command or a file to the device failed",
     "a command or a YModem transfer failed, the device reported an unpack error or did not finish unpacking"},
    {ExitCode::NoVersionAnswer, "the device's digital firmware did not answer the version query",
     "no answer to the version query before a user interface"},
    {ExitCode::FileMissing, "the file given with -fw does not exist",
     "the -fw file is missing or is no regular file"},
    {ExitCode::BoardFailed, "the firmware could not be uploaded",
     "a board's programming failed or the board did not come back"},
    {ExitCode::UnusableInput, "the command line or the file given with -fw cannot be used",
     "a bad option number, a package that cannot be loaded or unpacked, or one the device refuses"},
    {ExitCode::Cancelled, "the upload was cancelled", "Stop or close confirmed, a device dialog closed, a signal"},
    {ExitCode::VersionMismatch, "the device does not report the versions the package carries",
     "--verify-versions: after the upload the device reports other firmware versions than its member names carry"},
};

QString ExitCodeMeaning(int code)
{
    // The signed code is compared: -7 finds the cancelled row, while its 8-bit form 249 finds
    // none.
    for (const ExitCodeRow &row : kExitCodes)
        if (toInt(row.code) == code)
            return QString::fromLatin1(row.meaning);
    return QStringLiteral("unknown outcome");
}

QString ExitCodeUsage()
{
    QString t = QStringLiteral("Exit status of an automatic run (-fw):\n");
    // The 8-bit status comes first, padded to three places, then the signed code: Cancelled prints
    // as "249 (-7)".
    for (const ExitCodeRow &row : kExitCodes)
        t += QStringLiteral("  %1 (%2)  %3: %4\n")
                 .arg(exitStatus(row.code), 3)
                 .arg(toInt(row.code), 2)
                 .arg(QLatin1String(row.meaning), QLatin1String(row.causes));
    return t;
}

const char *ItemOutcomeName(ItemOutcome outcome)
{
    switch (outcome) {
    case ItemOutcome::Done: return "done";
    case ItemOutcome::Failed: return "failed";
    case ItemOutcome::Cancelled: return "cancelled";
    }
    return "?";
}

bool RunEnding::fail(ExitCode code, const QString &text)
{
    // Success is refused even when nothing has failed yet, as it is the state before any failure
    // and needs no record.
    if (code == ExitCode::Success || failed()) {
        platform::DiagnosticLog::write("job", QStringLiteral("later ending %1 not taken: %2")
                                                  .arg(toInt(code))
                                                  .arg(text.trimmed()));
        return false;
    }
    m_code = code;
    m_text = text;
    platform::DiagnosticLog::write("job", QStringLiteral("ending %1: %2").arg(toInt(code)).arg(text.trimmed()));
    // Code and text are stored before the call, so a callback that reads this object sees the
    // failure, and a nested fail() is turned away.
    if (onFail)
        onFail(code, text);
    return true;
}

} // namespace upload
