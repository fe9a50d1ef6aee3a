#include "settings/StartUp.h"

#include "platform/UserPrompt.h"
#include "serial/SerialView.h"
#include "serial/LineSettings.h"
#include "settings/Session.h"
#include "upload/UploadSession.h"

#include <cstdio>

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
    SayIgnoredArguments(s, upload);
}

namespace {
void sayOnStatusAndStderr(upload::UploadSession &upload, const QStringList &notes)
{
    if (notes.isEmpty())
        return;
    for (const QString &note : notes)
        std::fprintf(stderr, "qorbin-usb: %s\n", note.toLocal8Bit().constData());
    std::fflush(stderr);
    upload.status().setStatusMessage(serial::kImageError, notes.join(QLatin1Char(' ')));
}
} // namespace

void SayIgnoredArguments(Session &s, upload::UploadSession &upload)
{
    const StartOptions &o = s.startOptions();
    QStringList notes;
    // -comN of a port that is not there selects no port: say so, or the
    // user sees only "NONE". (An automatic run fails on it with its reason.)
    if (!s.automaticMode() && o.comPort && *o.comPort != 0 && !o.positional &&
        s.SERIAL.FComPort != *o.comPort)
        notes << QStringLiteral("-com%1: there is no port COM%1; no port is selected.").arg(*o.comPort);
    // A file is opened from the command line only as its one argument (as a
    // desktop opens it), and uploaded with -fw: beside options it does nothing.
    if (!o.positional && o.args.size() > 1) {
        for (const QString &arg : o.args)
            if (!arg.isEmpty() && !arg.startsWith(u'-') && arg != QLatin1String("/?"))
                notes << QStringLiteral("%1: ignored; a file is uploaded with -fw<path>, or opened as the only "
                                        "argument.")
                             .arg(arg);
    }
    sayOnStatusAndStderr(upload, notes);
}
