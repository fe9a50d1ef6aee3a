/*
 * Carries one unattended upload from start-up to shutdown on a Qt event loop. The constructor
 * wires the upload session to views that live only in memory. start() loads the settings, applies
 * the command line and checks the file, then arms a one-shot timer whose handler loads the package
 * and presses Start. Failures found here go through endRun(), while a termination request from the
 * upload session arms a second timer that releases the settings, closes the port and emits
 * ended(). The session's ending is the shared state that tells a late step not to go on.
 */
#include "run/AutomaticSession.h"

#include "run/PackageFitCheck.h"
#include "settings/Session.h"
#include "settings/Settings.h"
#include "packages/PackageLoader.h"
#include "platform/DiagnosticLog.h"
#include "platform/RegularFile.h"
#include "platform/System.h"
#include "serial/LineSettings.h"
#include "upload/YModemFileSender.h"

#include <QFileInfo>
#include <cstdio>

namespace {

void say(const QString &text) { upload::UploadSession::say(text); }

class NoDialog : public platform::ModelessPrompt {};

} // namespace

platform::PromptAnswer StderrPrompt::ask(const platform::PromptRequest &request)
{
    say(request.text);
    return platform::PromptAnswer::Closed;
}

// The close callback is dropped, so a caller must not count on it being called. The returned
// object is an empty handle, not null.
std::unique_ptr<platform::ModelessPrompt> StderrPrompt::show(const platform::PromptRequest &request,
                                                             std::function<void()>)
{
    say(request.text);
    return std::make_unique<NoDialog>();
}

AutomaticSession::AutomaticSession(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_store(session)
{
    Session &s = m_session;
    upload::UploadSession::Mode mode;
    mode.automatic = [] { return true; };
    mode.headless = [] { return true; };
    // The delays are read through the session at each call, because the settings are loaded only
    // later, in start().
    mode.delayAfterXML = [&s] { return s.FDelayAfterXML; };
    mode.delayAfterDigital = [&s] { return s.FDelayAfterDigital; };
    mode.delayAfterAnalog = [&s] { return s.FDelayAfterAnalog; };
    m_upload = std::make_unique<upload::UploadSession>(
        upload::UploadSession::Links{s, m_view, m_store, m_grid, m_noWindow, s.ending,
                                     upload::UploadJob::Items{s.FItemPaths, s.FItemSizes, s.CurrentItemIndex}},
        mode, this);
    // Going through a timer lets the code that asked for the end return before terminate() closes
    // the port. Several requests before it fires only restart it, giving one call.
    connect(m_upload.get(), &upload::UploadSession::terminateRequested, &m_terminate, qOverload<>(&QTimer::start));

    m_autostart.setSingleShot(true);
    m_autostart.setInterval(1);
    connect(&m_autostart, &QTimer::timeout, this, &AutomaticSession::autostart);
    m_terminate.setSingleShot(true);
    m_terminate.setInterval(1);
    connect(&m_terminate, &QTimer::timeout, this, &AutomaticSession::terminate);
}

AutomaticSession::~AutomaticSession() = default;

void AutomaticSession::installFitCheck(bool force)
{
    // The path is fetched when the check asks for it, so this may be installed before the command
    // line has been applied.
    InstallPackageFitCheck(job(), m_upload->engine, m_view, m_session, [this] { return m_session.AutoFirmwarePath; }, force);
}

void AutomaticSession::start()
{
    Session &s = m_session;
    // No main window, so no pinning to the first processor (a window's
    // start-up rule): runs side by side on a station use every core.
    BindAndLoadSettings(s, SettingsFilePath());
    try {
        // The model named in the settings (exact match, none otherwise).
        m_view.setDeviceIndex(int(serial::modelNames().indexOf(s.SERIAL.FDeviceType)));
        // Caps the upper end only: 300 becomes 255, while 40 stays as it is.
        if (s.SERIAL.FMaxPortNumber > 255)
            s.SERIAL.FMaxPortNumber = 255;
        ApplyStartOptions(s, s.CommandLine);
        s.SERIAL.FComPort = Session::portIndex(s.SERIAL.FComPort);
        m_upload->ports.BuildPortList();
        m_upload->ports.ApplyStartLineSettings();
        // Device options are applied only when argument 1 is not empty. They act through the
        // overrides at the end of this file, so a bad one can end the run by way of ShowErrorBox()
        // without an exception. start() then still goes on, and autostart() has to look at the
        // ending.
        if (!NormalisedArgument(s.CommandLine, 1).isEmpty())
            ApplyDeviceOptions(s, s.CommandLine, *this);
        ShowLineSettings(QString::number(s.FPortBaudRate[Session::portIndex(s.SERIAL.FComPort)]));
    } catch (const std::exception &e) {
        // Returning here leaves the autostart timer unarmed, so no package is loaded after a
        // failed start-up step.
        endRun(upload::ExitCode::UnusableInput, QString::fromUtf8(e.what()));
        return;
    }
    // An empty path fails this test too, so a run without a file ends here as FileMissing.
    if (!QFileInfo(s.AutoFirmwarePath).isFile()) {
        QString what = platform::whatIsNoFile(s.AutoFirmwarePath);
        if (what.isEmpty())
            what = QStringLiteral("%1 is not a regular file").arg(s.AutoFirmwarePath);
        endRun(upload::ExitCode::FileMissing, what);
        return;
    }
    m_view.fileNameText = s.AutoFirmwarePath;
    m_noWindow.file = s.AutoFirmwarePath;
    m_autostart.start();
}

void AutomaticSession::autostart()
{
    // A stop or a refused option may have ended the run between arming the timer and its firing.
    if (m_session.ending.failed() || job().running())
        return;
    // Both tests are needed: an exception makes loadPackage() return false, but an error told
    // through ShowErrorBox only marks the ending and can still return true.
    if (!loadPackage(m_session.AutoFirmwarePath) || m_session.ending.failed())
        return;
    job().AdvGlowButton_StartClick();
}

bool AutomaticSession::loadPackage(const QString &path)
{
    Session &s = m_session;
    packages::PackageLoader loader(s.FItemPaths, s.FItemSizes, s.FHasDescribedItems, s.CurrentItemIndex, m_grid);
    loader.ShowErrorBox = [this](const QString &text) { endRun(upload::ExitCode::UnusableInput, text); };
    // No list or Start button exists here, so both hooks do nothing.
    loader.FitHeightToList = [] {};
    loader.EnableStart = [] {};
    s.FLoadingPackage = true;
    try {
        loader.LoadPackage(path, packages::LoadInput{path, m_view.portText(), s.FPrimaryFwAsFirst});
    } catch (const std::exception &e) {
        // The loading flag is cleared on the failure path as well, before the run is ended.
        s.FLoadingPackage = false;
        endRun(upload::ExitCode::UnusableInput, QString::fromUtf8(e.what()));
        return false;
    }
    s.FLoadingPackage = false;
    return true;
}

void AutomaticSession::stop(const QString &why)
{
    // With a job running only the cancel is requested, and no code is recorded here. An idle
    // session has no job to report an end, so the run is ended directly.
    if (job().running()) {
        say(why);
        job().Cancel(why);
    } else {
        endRun(upload::ExitCode::Cancelled, why);
    }
}

void AutomaticSession::endRun(upload::ExitCode code, const QString &text)
{
    m_upload->endAutomaticRun(code, text);
}

void AutomaticSession::terminate()
{
    // Lets the shutdown happen once, so ended() is emitted at most one time. The signal comes
    // last, when the port is already closed.
    if (m_ended)
        return;
    m_ended = true;
    // An automatic run never writes the settings file.
    ReleaseSettings(m_session);
    m_upload->comm.close();
    emit ended();
}

// --- the start options' view ---------------------------------------------------

void AutomaticSession::SelectModelEntry(int m) { m_view.setDeviceIndex(m); }
// An index outside the list, such as -1 for an unknown model, gives an empty string.
QString AutomaticSession::ModelEntryText(int m) const { return serial::modelNames().value(m); }
QStringList AutomaticSession::PortEntries() const { return m_view.portItems; }
void AutomaticSession::SelectPortEntry(int i) { m_view.selectPortIndex(i); }
// Clears the status message, then shows the port as closed: port 3 gives " COM3 closed".
void AutomaticSession::ShowPortChosen(int port)
{
    m_view.setStatusMessage(serial::kImageNone, QString());
    m_view.setPortStatus(serial::kImagePortClosed, QStringLiteral(" COM%1 closed").arg(port));
}
void AutomaticSession::ShowLineSettings(const QString &text) { m_upload->ports.ShowLineSettings(text); }
void AutomaticSession::SetComponentBaudRate(int baud) { m_upload->comm.setBaudRate(baud); }
void AutomaticSession::SetComponentDataBits(int code) { m_upload->comm.setDataBits(code); }
void AutomaticSession::SetComponentParity(int code) { m_upload->comm.setParity(code); }
void AutomaticSession::SetComponentStopBits(int code) { m_upload->comm.setStopBits(code); }
void AutomaticSession::ShowErrorBox(const QString &text) { endRun(upload::ExitCode::UnusableInput, text); }
