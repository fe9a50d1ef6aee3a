#pragma once
// An automatic run (-fw) without a display: the upload session with views
// that only keep what they are told, driven by the same AutomaticRun as the
// window's. It needs only a QCoreApplication, so no GUI platform is loaded.
// Boxes go to standard error through the run's report, and none waits.
#include "filelist/FileListModel.h"
#include "platform/UserPrompt.h"
#include "run/AutomaticRun.h"
#include "serial/SerialView.h"
#include "settings/Settings.h"
#include "upload/UploadSession.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class Session;

namespace run {

class HeadlessRun : public QObject {
    Q_OBJECT
public:
    // session holds the start options; its settings are loaded here and
    // never saved.
    HeadlessRun(Session &session, const RunOptions &options, QObject *parent = nullptr);
    ~HeadlessRun() override;

    // Starts the run: the settings, the start-up steps, the package, then
    // the upload.
    void start();

    AutomaticRun &automatic() { return *m_run; }
    upload::UploadSession &upload() { return *m_upload; }

signals:
    // The run has ended; automatic().exitCode() tells how.
    void ended();

private:
    void loadPackage(const QString &path);
    void terminate();

    Session &m_session;
    serial::SerialViewState m_view;
    SessionPortEntryStore m_store;
    FileListModel m_grid;
    upload::NoUploadView m_noWindow;
    std::unique_ptr<upload::UploadSession> m_upload;
    std::unique_ptr<AutomaticRun> m_run; // goes before the session it watches
    QTimer m_autostart;
    QTimer m_terminate;
    bool m_ended = false;
};

// Nobody can answer a box: its text goes to the run's report (standard
// error) and it counts as closed, which is never an OK.
class StderrPrompt : public platform::UserPrompt {
public:
    // Where the texts go; standard error until a run is there.
    std::function<void(const QString &)> sink;

    platform::PromptAnswer ask(const platform::PromptRequest &request) override;
    std::unique_ptr<platform::ModelessPrompt> show(const platform::PromptRequest &request,
                                                   std::function<void()> onClose) override;

private:
    void say(const QString &text);
};

} // namespace run
