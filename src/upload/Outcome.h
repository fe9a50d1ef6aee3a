#pragma once
// How a run ends, named once: the exit codes of an automatic run and the
// outcomes of its items, each with the meaning that the usage text, the
// standard error summary, --json, docs/exit-codes.md and the man page give.
#include <QString>
#include <functional>

namespace upload {

// An automatic run's exit code; negative codes leave the process as their
// 8-bit form (-7 is 249).
enum class ExitCode : int {
    Success = 0,
    PortNotOpened = -1,
    TransferFailed = -2,
    NoVersionAnswer = -3,
    FileMissing = -4,
    BoardFailed = -5,
    UnusableInput = -6,
    Cancelled = -7,
    // Only with --verify-versions: without it a mismatch is said, not failed.
    VersionMismatch = -8,
};

// How one item of the grid ended.
enum class ItemOutcome { Done, Failed, Cancelled };

struct ExitCodeRow {
    ExitCode code;
    const char *meaning; // the summary's words
    const char *causes;  // what leads to it, for the usage text and docs/exit-codes.md
};
// Every exit code, in order 0, -1 ... -8.
extern const ExitCodeRow kExitCodes[9];

inline int toInt(ExitCode code) { return static_cast<int>(code); }
inline int exitStatus(ExitCode code) { return toInt(code) & 0xFF; }
// The meaning of a code as the process returned it (0, -1 ... -7); other
// numbers are "unknown outcome".
QString ExitCodeMeaning(int code);
// The usage text's block that lists the codes.
QString ExitCodeUsage();
// "done", "failed", "cancelled".
const char *ItemOutcomeName(ItemOutcome outcome);

// The one place a run's ending is decided. The first failure wins: nothing
// overwrites it, a later success included; a confirmed Stop or close is a
// cancel wherever it happens.
class RunEnding {
public:
    // Told once, with the first failure (the text goes to standard error in
    // an automatic run in place of a box).
    std::function<void(ExitCode, const QString &)> onFail;

    // Records code (not Success) unless a failure was recorded before;
    // returns true when this one counts.
    bool fail(ExitCode code, const QString &text);
    bool failed() const { return m_code != ExitCode::Success; }
    ExitCode code() const { return m_code; }
    const QString &text() const { return m_text; }
    void reset() { m_code = ExitCode::Success; m_text.clear(); }

private:
    ExitCode m_code = ExitCode::Success;
    QString m_text;
};

} // namespace upload
