#include "run/AutomaticRun.h"
#include "platform/ProgramFolder.h"

#include "platform/SignalStop.h"
#include "packages/ListPackage.h"
#include "platform/RegularFile.h"
#include "settings/Session.h"
#include "upload/UploadSession.h"

#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace run {

using upload::ExitCode;

AutomaticRun::AutomaticRun(Session &session, upload::UploadSession &upload, const RunOptions &options, Owner owner,
                           QObject *parent)
    : QObject(parent), m_session(session), m_upload(upload), m_owner(std::move(owner))
{
    // The session's own ends of a run (a port that cannot be opened, a
    // refused package, the version watchdog) and the job's end.
    connect(&upload, &upload::UploadSession::automaticEndRequested, this,
            [this](ExitCode code, const QString &text) { end(code, text); });
    connect(&upload, &upload::UploadSession::terminateRequested, this, [this] { m_owner.terminate(); });

    AutomaticReport::Options o;
    o.quiet = options.quiet;
    o.json = options.json;
    o.terminal = isatty(fileno(stderr)) == 1;
    o.progressFd = options.progressFd;
    o.waitLimitMs = upload.flows().probeLimitMs;
    m_report = std::make_unique<AutomaticReport>(upload.job(), session, o);
    upload.job().verifyVersions = options.verifyVersions;
    // The closing identification's answers make the last lines.
    protocol::Identification &ident = upload.ident;
    auto previous = ident.onChainEnd;
    AutomaticReport *report = m_report.get();
    ident.onChainEnd = [previous, report](protocol::Identification::ChainEnd how) {
        if (previous)
            previous(how);
        report->identificationEnded(how == protocol::Identification::ChainEnd::Identified);
    };
    // A signal is a confirmed Stop: the device is told, the run ends with
    // its summary; a second signal ends at once.
    m_signals = std::make_unique<platform::SignalStop>(upload::exitStatus(ExitCode::Cancelled), [this](const char *name) {
        stop(QStringLiteral("%1: the upload is stopped").arg(QLatin1String(name)));
    });
}

AutomaticRun::~AutomaticRun() { m_upload.ident.onChainEnd = nullptr; }

void AutomaticRun::begin(const QString &startUpError)
{
    if (!startUpError.isEmpty()) {
        end(ExitCode::UnusableInput, startUpError);
        return;
    }
    if (const QString why = WhyNoAutomaticFile(m_session.AutoFirmwarePath); !why.isEmpty()) {
        end(ExitCode::FileMissing, why);
        return;
    }
    m_owner.armStart(m_session.AutoFirmwarePath);
}

void AutomaticRun::autostart()
{
    // A run that has ended already (a signal, a bad option) starts nothing.
    if (ended() || m_upload.job().running())
        return;
    m_owner.loadPackage(m_session.AutoFirmwarePath);
    if (ended())
        return; // the package could not be loaded
    m_upload.job().AdvGlowButton_StartClick();
}

void AutomaticRun::refuse(const QString &text)
{
    // On one line: the text may carry a member's name.
    end(ExitCode::UnusableInput, packages::EscapedText(text.trimmed()));
}

void AutomaticRun::say(const QString &text) { m_report->report(text); }

void AutomaticRun::stop(const QString &why)
{
    upload::UploadJob &job = m_upload.job();
    if (job.running()) {
        m_report->stopping(why);
        job.Cancel(why);
    } else {
        end(ExitCode::Cancelled, why);
    }
}

bool AutomaticRun::ended() const { return m_session.ending.failed(); }

int AutomaticRun::exitCode() const { return upload::toInt(m_session.ending.code()); }

void AutomaticRun::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_report->finish(exitCode());
}

QString WhyNoAutomaticFile(const QString &path)
{
    if (QFileInfo(path).isFile())
        return {};
    // Say what stands there: "does not exist" alone misleads for a folder,
    // a device or a path that cannot be searched.
    const QString what = platform::whatIsNoFile(path);
    return what.isEmpty() ? QStringLiteral("%1 is not a regular file").arg(path) : what;
}

void AutomaticRun::end(ExitCode code, const QString &text)
{
    m_report->report(text.trimmed());
    m_session.ending.fail(code, text); // the first failure is the one to report
    m_owner.terminate();
}

QString BackupFolder(bool backupBeforeFlash, const RunOptions &options)
{
    if (!options.backupFolder.isEmpty())
        return options.backupFolder;
    if (!backupBeforeFlash)
        return {};
    return (options.logFolder.isEmpty() ? platform::workFolderRoot() : options.logFolder) + QStringLiteral("/backups");
}

} // namespace run
