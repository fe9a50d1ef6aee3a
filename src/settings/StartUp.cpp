#include "settings/StartUp.h"

#include "platform/UserPrompt.h"
#include "serial/LineSettings.h"
#include "settings/Session.h"
#include "upload/UploadSession.h"

namespace {

// What option step B changes outside the session, through the session's
// views and port: the window and a run without a display alike.
class SessionOptionsTarget : public DeviceOptionsTarget {
public:
    SessionOptionsTarget(Session &session, upload::UploadSession &upload) : m_session(session), m_upload(upload) {}

    void SelectModelEntry(int m) override { m_upload.status().setDeviceIndex(m); }
    QString ModelEntryText(int m) const override { return serial::modelNames().value(m); }
    QStringList PortEntries() const override { return m_upload.status().portEntries(); }
    void SelectPortEntry(int i) override { m_upload.status().selectPortIndex(i); }
    void ShowPortChosen(int port) override { m_upload.status().showPortChosen(port); }
    void ShowLineSettings(const QString &text) override { m_upload.ports.ShowLineSettings(text); }
    void SetComponentBaudRate(int baud) override { m_upload.comm.setBaudRate(baud); }
    void SetComponentDataBits(int code) override { m_upload.comm.setDataBits(code); }
    void SetComponentParity(int code) override { m_upload.comm.setParity(code); }
    void SetComponentStopBits(int code) override { m_upload.comm.setStopBits(code); }
    void ShowErrorBox(const QString &text) override
    {
        // An automatic run cannot use its command line: nobody is there to fix it.
        if (m_session.automaticMode())
            m_upload.endAutomaticRun(upload::ExitCode::UnusableInput, text);
        else
            platform::showError(text);
    }

private:
    Session &m_session;
    upload::UploadSession &m_upload;
};

} // namespace

void ApplyStartUpOptions(Session &s, upload::UploadSession &upload, const std::function<void()> &afterStepA)
{
    if (s.SERIAL.FMaxPortNumber > 255)
        s.SERIAL.FMaxPortNumber = 255;
    ApplyStartOptions(s, s.startOptions());
    s.SERIAL.FComPort = Session::portIndex(s.SERIAL.FComPort); // a stored number beyond the tables: none
    if (afterStepA)
        afterStepA();
    upload.ports.BuildPortList();
    upload.ports.ApplyStartLineSettings();
    if (!NormalisedArgument(s.CommandLine, 1).isEmpty()) {
        SessionOptionsTarget target(s, upload);
        ApplyDeviceOptions(s, s.startOptions(), target);
    }
    upload.ports.ShowLineSettings(QString::number(s.FPortBaudRate[Session::portIndex(s.SERIAL.FComPort)]));
}
