// The digital board's firmware (LPC2468): into the boot loader by command
// or by the user's hands, programmed on the worker thread, then the wait
// for the new firmware's version answer. A failed run ends the item with
// the programmer's reason; the user chooses what follows.
#include "upload/BoardFlows.h"

#include "upload/Progress.h"
#include "upload/StepTexts.h"

#include "packages/ItemDescription.h"
#include "platform/DeviceModel.h"
#include "platform/System.h"
#include "protocol/CommandEngine.h"
#include "protocol/TextTools.h"
#include "serial/SerialSession.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QFileInfo>

namespace upload {
namespace {

constexpr int kCommandBaud = 57600; // the firmware's command rate

// The package's primary firmware version from its member names ("ls_fwd_353.hex"
// is 3.53); 6.00 when the package has none.
platform::FirmwareVersion PackageVersion(const QStringList &paths)
{
    platform::FirmwareVersion v{6, 0};
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (packages::KindOfItem(name) != packages::ItemKind::Primary)
            continue;
        const QList<QByteArray> fields = protocol::SplitTokens(name.toLatin1(), "_");
        if (fields.size() > 2) {
            v.major = protocol::LeadingNumber(fields[2].left(1));
            v.minor = protocol::LeadingNumber(fields[2].mid(1, 2));
        }
    }
    return v;
}

} // namespace

void DeviceBoardFlows::digitalFlow(const QString &path, int &index, int count)
{
    UploadState &st = m_job.state;
    serial::VaComm &comm = m_job.links().VaComm;
    protocol::CommandEngine &engine = m_job.links().engine;

    // 1.
    st.ItemStartTick = platform::tickCount();
    int result = 1;
    bool noVersion = false;
    const int savedBaud = comm.baudRate();
    comm.setBaudRate(kCommandBaud);

    // 2. The firmware's version.
    engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
    const QByteArray answer = readAnswer(15, 3000);
    if (answer.isEmpty())
        ensurePort(ExitCode::TransferFailed);
    if (answer.isEmpty() || protocol::LeadingNumber(answer) == 0) {
        noVersion = true;
    } else {
        // 3., 4. Older firmware or an older package restarts by hand.
        const platform::FirmwareVersion device = protocol::ParseVersion(answer);
        const platform::FirmwareVersion package = PackageVersion(m_job.items().FItemPaths);
        const int model = platform::deviceModelIndex(m_job.links().status.deviceText());
        m_device.ForceManualRestart =
            model >= 0 && platform::kDeviceModels[size_t(model)].forcesManualRestart(device, package);
    }

    // 5. Boot loader entry. A Stop confirmed in a box ends the job here.
    if (st.CancelRequested) {
        cancelRow();
        return;
    }
    ensurePort(ExitCode::TransferFailed);
    comm.purgeRead();
    comm.setBaudRate(savedBaud);
    comm.setRTS(true);
    m_job.Say(EnteringBootLoaderText(Board::Digital));
    if (!noVersion) {
        // The running firmware restarts into its boot loader by itself,
        // unless it is too old to be trusted with it; else the user's hands.
        const int baud = comm.baudRate();
        const BootLoaderEntry bootCommand{
            "the firmware's boot command",
            [&] {
                comm.setBaudRate(kCommandBaud);
                engine.SendCommand(QByteArrayLiteral("KX:BOOT:PDMB"));
            },
            [&] {
                const QByteArray ok = readAnswer(15, 1000);
                if (ok.isEmpty())
                    ensurePort(ExitCode::TransferFailed);
                return ok.contains("Ok\r\n") && !m_device.ForceManualRestart ? 1 : 0;
            }};
        const BootLoaderEntry byHand{"a restart by the user's hands", [] {}, [&] {
                                         return restartBox(QString::fromLatin1(kRestartToBootLoaderText),
                                                           Probe::BootLoader);
                                     }};
        result = enterBootLoader({bootCommand, byHand});
        comm.purgeRead();
        comm.setBaudRate(baud);
    } else {
        // No firmware answers: a boot loader may already listen (a device
        // left there by a stopped run); else the device is switched on or
        // restarted while the flow probes.
        const BootLoaderEntry switchedOn{"the device switched on or restarted by hand", [] {},
                                         [this] { return startDeviceDialog(); }};
        result = enterBootLoader({alreadyInBootLoader(), switchedOn});
    }
    comm.close();
    if (result == 2) {
        cancelRow();
        return;
    }

    // 6. The run.
    const IspResult run = RunProgrammer(Options(path, savedBaud, kDigitalPart));
    if (stoppedDuringRun(run, true))
        return;
    if (!run.succeeded()) {
        // 9. The programmer's own reason ends the item at once; on a wrong
        // part the digital board was not touched.
        result = failedRunBox(QStringLiteral("Digital firmware was not uploaded. (Abort, Retry, Ignore)."), run, true,
                              index, count);
        // Abort and a closed box have ended the job; Retry and Ignore go on
        // with the port open for the job.
        if (result == 4 || result == 5)
            openPort(ExitCode::BoardFailed);
        return;
    }

    // 7. The new firmware starts.
    serial::SerialView &status = m_job.links().status;
    if (result == 1) {
        m_job.Say(QStringLiteral("Trying to start new digital FW. Please wait... (%1)").arg(RestartWaitText(delayAfterDigital())),
                  false, serial::kImageError);
        WaitWithMessages(delayAfterDigital());
        status.setStatusMessage(serial::kImageNone, QString());
    }

    // 8. Its version answer, with the user's help when it does not come.
    openPort(ExitCode::BoardFailed);
    comm.setRTS(false);
    engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
    for (;;) {
        const QByteArray version = readAnswer(15, 500);
        if (IsVersionAnswer(version) || (result != 1 && result != 5)) {
            m_job.SetItemProgress(row(), 100.0);
            return;
        }
        ensurePort(ExitCode::BoardFailed);
        m_job.links().view.bringToFront();
        result = restartBox(QString::fromLatin1(kRestartAfterProgrammingText), Probe::Version);
        if (result == 2) {
            cancelRow();
            return;
        }
        engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
    }
}

} // namespace upload
