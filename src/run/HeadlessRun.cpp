/*
 * Hosts an automatic run without a window: it supplies the in-memory views, the timers and the
 * package loading, while AutomaticRun decides when to start and how to end. start() passes any
 * start-up error to begin(), which either ends the run or calls back armStart. The timer armed
 * there leads to AutomaticRun::autostart(), which calls loadPackage() here and then starts the
 * job. An end comes back through the owner's terminate, which arms the timer for the final
 * cleanup.
 */
#include "run/HeadlessRun.h"

#include "packages/PackageLoader.h"
#include "run/PackageFitCheck.h"
#include "serial/LineSettings.h"
#include "settings/Session.h"
#include "settings/StartUp.h"

namespace run {
namespace {
class NoDialog : public platform::ModelessPrompt {};
} // namespace

// A set sink takes the text alone; it is not also written by the upload session.
void StderrPrompt::say(const QString &text)
{
    if (sink) {
        sink(text);
        return;
    }
    upload::UploadSession::say(text);
}

platform::PromptAnswer StderrPrompt::ask(const platform::PromptRequest &request)
{
    say(request.text);
    return platform::PromptAnswer::Closed;
}

// The close callback is discarded and never called from here; the caller gets an empty handle.
std::unique_ptr<platform::ModelessPrompt> StderrPrompt::show(const platform::PromptRequest &request,
                                                             std::function<void()>)
{
    say(request.text);
    return std::make_unique<NoDialog>();
}

HeadlessRun::HeadlessRun(Session &session, const RunOptions &options, QObject *parent)
    : QObject(parent), m_session(session), m_store(session)
{
    Session &s = m_session;
    upload::UploadSession::Mode mode;
    mode.automatic = [] { return true; };
    mode.headless = [] { return true; };
    mode.delayAfterXML = [&s] { return s.FDelayAfterXML; };
    mode.delayAfterDigital = [&s] { return s.FDelayAfterDigital; };
    mode.delayAfterAnalog = [&s] { return s.FDelayAfterAnalog; };
    // Either the setting or the start option is enough, and both are read at call time, after
    // start() has loaded them.
    mode.ispPipeline = [&s] { return s.FIspPipeline || s.startOptions().pipeline; };
    // options is captured by copy because the constructor's reference may be gone when this is
    // called. With no backup folder given, the setting on and the log folder "/tmp/a", the result
    // is "/tmp/a/backups".
    mode.backupFolder = [&s, options] { return BackupFolder(s.FBackupBeforeFlash, options); };
    m_upload = std::make_unique<upload::UploadSession>(
        upload::UploadSession::Links{s, m_view, m_store, m_grid, m_noWindow, s.ending,
                                     upload::UploadJob::Items{s.FItemPaths, s.FItemSizes, s.CurrentItemIndex}},
        mode, this);
    InstallPackageFitCheck(m_upload->job(), m_upload->engine, m_view, s, [&s] { return s.AutoFirmwarePath; },
                           options.force);

    m_autostart.setSingleShot(true);
    m_autostart.setInterval(1);
    m_terminate.setSingleShot(true);
    m_terminate.setInterval(1);
    connect(&m_terminate, &QTimer::timeout, this, &HeadlessRun::terminate);
    AutomaticRun::Owner owner;
    owner.loadPackage = [this](const QString &path) { loadPackage(path); };
    owner.armStart = [this](const QString &path) {
        m_view.fileNameText = path;
        m_noWindow.file = path;
        m_autostart.start();
    };
    // AutomaticRun calls this from inside its own methods, so the timer lets them return before
    // ended() is emitted.
    owner.terminate = [this] { m_terminate.start(); };
    // Needs the finished m_upload, since its constructor already reads the flows and hooks into
    // the identification.
    m_run = std::make_unique<AutomaticRun>(s, *m_upload, options, owner, this);
    connect(&m_autostart, &QTimer::timeout, m_run.get(), &AutomaticRun::autostart);
}

// AutomaticRun's destructor clears a callback inside the upload session, so it must run while
// m_upload still exists.
HeadlessRun::~HeadlessRun() { m_run.reset(); }

void HeadlessRun::start()
{
    Session &s = m_session;
    // No main window, so no pinning to the first processor (a window's
    // start-up rule): runs side by side on a station use every core.
    BindAndLoadSettings(s, SettingsFilePath());
    QString startUpError;
    try {
        // The model named in the settings (exact match, none otherwise).
        m_view.setDeviceIndex(int(serial::modelNames().indexOf(s.SERIAL.FDeviceType)));
        ApplyStartUpOptions(s, *m_upload);
    } catch (const std::exception &e) {
        // The error is kept rather than acted on, so that begin() is the one place that turns it
        // into an end.
        startUpError = QString::fromUtf8(e.what());
    }
    m_run->begin(startUpError);
}

void HeadlessRun::loadPackage(const QString &path)
{
    Session &s = m_session;
    packages::PackageLoader loader(s.FItemPaths, s.FItemSizes, s.FHasDescribedItems, s.CurrentItemIndex, m_grid);
    // refuse() records the failure and returns. The caller, AutomaticRun::autostart(), sees it
    // through ended(), as nothing is returned from here.
    loader.ShowErrorBox = [this](const QString &text) { m_run->refuse(text); };
    loader.FitHeightToList = [] {};
    loader.EnableStart = [] {};
    s.FLoadingPackage = true;
    try {
        loader.LoadPackage(path, packages::LoadInput{path, m_view.portText(), s.FPrimaryFwAsFirst});
    } catch (const std::exception &e) {
        m_run->refuse(QString::fromUtf8(e.what()));
    }
    // Reached after success and after a caught exception alike, so the loading flag does not stay
    // set.
    s.FLoadingPackage = false;
}

void HeadlessRun::terminate()
{
    // A second timer shot finds the run already ended and does not emit ended() again.
    if (m_ended)
        return;
    m_ended = true;
    // An automatic run never writes the settings file.
    ReleaseSettings(m_session);
    m_upload->comm.close();
    emit ended();
}

} // namespace run
