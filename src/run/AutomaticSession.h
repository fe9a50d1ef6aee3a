#pragma once
// An automatic run (-fw) without a display: the upload session driven
// without a window. It needs only a QCoreApplication, so no GUI platform is
// loaded. Boxes go to standard error as the window's automatic run prints
// them, and none waits.
#include "settings/CommandLine.h"
#include "settings/Settings.h"
#include "filelist/FileListModel.h"
#include "platform/UserPrompt.h"
#include "serial/SerialView.h"
#include "upload/UploadSession.h"

#include <QObject>
#include <QTimer>
#include <memory>

class Session;

class AutomaticSession : public QObject, public DeviceOptionsTarget {
    Q_OBJECT
public:
    // session holds the command line; its settings are loaded here and
    // never saved.
    explicit AutomaticSession(Session &session, QObject *parent = nullptr);
    ~AutomaticSession() override;

    // Starts the run: the start-up steps, the package, then the upload.
    void start();
    // A stop from outside (a signal): a running job cancels as after Stop
    // confirmed; otherwise the run ends with code.
    void stop(const QString &why);

    upload::UploadSession &upload() { return *m_upload; }
    upload::UploadJob &job() { return m_upload->job(); }
    upload::DeviceBoardFlows &flows() { return m_upload->flows(); }
    protocol::Identification &identification() { return m_upload->ident; }
    // Start checks that the package fits the device; force lets it go anyway.
    void installFitCheck(bool force);

signals:
    // The run has ended; the session's ending holds its code.
    void ended();

private:
    void endRun(upload::ExitCode code, const QString &text);
    void autostart();
    void terminate();
    bool loadPackage(const QString &path);

    // DeviceOptionsTarget
    void SelectModelEntry(int m) override;
    QString ModelEntryText(int m) const override;
    QStringList PortEntries() const override;
    void SelectPortEntry(int i) override;
    void ShowPortChosen(int port) override;
    void ShowLineSettings(const QString &text) override;
    void SetComponentBaudRate(int baud) override;
    void SetComponentDataBits(int code) override;
    void SetComponentParity(int code) override;
    void SetComponentStopBits(int code) override;
    void ShowErrorBox(const QString &text) override;

    Session &m_session;
    serial::SerialViewState m_view;
    SessionPortEntryStore m_store;
    FileListModel m_grid;
    upload::NoUploadView m_noWindow;
    std::unique_ptr<upload::UploadSession> m_upload;
    QTimer m_autostart;
    QTimer m_terminate;
    bool m_ended = false;
};

// Nobody can answer a box: its text goes to standard error and it counts as
// closed, which is never an OK.
class StderrPrompt : public platform::UserPrompt {
public:
    platform::PromptAnswer ask(const platform::PromptRequest &request) override;
    std::unique_ptr<platform::ModelessPrompt> show(const platform::PromptRequest &request,
                                                   std::function<void()> onClose) override;
};
