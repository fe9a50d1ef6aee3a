// The digital board's firmware (LPC2468): into the boot loader by command
// or by the user's hands, programmed on the worker thread, retried until a
// run succeeds, then the wait for the new firmware's version answer.
#include "upload/BoardFlows.h"

#include "upload/Progress.h"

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

constexpr int kDigitalPart = 2468;
constexpr int kCommandBaud = 57600; // the firmware's command rate
// Results of the go command whose answer carried boot loader result 0 but
// not the expected echo: the firmware was written and started.
constexpr int kGoWithoutEcho = 5888;

// The package's primary firmware version from its member names ("ls_fwd_353.hex"
// is 3.53); 6.00 when the package has none.
platform::FirmwareVersion PackageVersion(const QStringList &paths)
{
    platform::FirmwareVersion v{6, 0};
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (!packages::DescribeItem(name).startsWith(QLatin1String("Primary")))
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

void DeviceBoardFlows::digitalFlow(QStringList args, int &index, int count)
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
        const QList<QByteArray> f = protocol::SplitTokens(answer, ".\r\n");
        const platform::FirmwareVersion device{f.size() > 0 ? protocol::LeadingNumber(f[0]) : 0,
                                               f.size() > 1 ? protocol::LeadingNumber(f[1]) : 0};
        const platform::FirmwareVersion package = PackageVersion(m_job.items().FItemPaths);
        const int model = platform::deviceModelIndex(m_job.links().status.deviceText());
        m_device.ForceManualRestart =
            model >= 0 && platform::kDeviceModels[size_t(model)].forcesManualRestart(device, package);
    }

    int failedRuns = 0;
    for (;;) {
        // 5. Boot loader entry. A Stop confirmed in a box ends the job here;
        // after an error of the run the port is closed and opens again.
        if (st.CancelRequested) {
            cancelRow();
            return;
        }
        ensurePort(ExitCode::TransferFailed);
        comm.purgeRead();
        comm.setBaudRate(savedBaud);
        comm.setRTS(true);
        if (!noVersion) {
            const int baud = comm.baudRate();
            comm.setBaudRate(kCommandBaud);
            engine.SendCommand(QByteArrayLiteral("KX:BOOT:PDMB"));
            const QByteArray ok = readAnswer(15, 1000);
            if (ok.isEmpty())
                ensurePort(ExitCode::TransferFailed);
            if (ok.isEmpty() || !ok.contains("Ok\r\n") || m_device.ForceManualRestart)
                result = restartBox(QString::fromLatin1(kRestartToBootLoaderText), Probe::BootLoader);
            comm.purgeRead();
            comm.setBaudRate(baud);
        } else {
            result = startDeviceDialog();
        }
        comm.close();
        if (result == 2) {
            cancelRow();
            return;
        }

        // 6. The run.
        try {
            const int code = RunOnWorkerThread(args, kDigitalPart);
            if (st.CancelRequested) {
                // A stopped run (NxpAborted) is the cancel; the run's last
                // reports must not cover the row's mark.
                cancelRow();
                return;
            }
            if (code == 0 || code == kGoWithoutEcho)
                break;
            // Failure: the flow asks the device what runs now and enters again.
            ++failedRuns;
            if (automatic() && failedRuns >= automaticRunAttempts)
                throw FlowStopped{ExitCode::BoardFailed, QStringLiteral("Digital firmware was not uploaded: %1 runs failed, the last "
                                                     "with result %2: %3")
                                          .arg(failedRuns)
                                          .arg(code)
                                          .arg(QString::fromStdString(IspResultText(code)))};
            comm.setBaudRate(kCommandBaud);
            openPort(ExitCode::BoardFailed);
            engine.SendCommand(QByteArray());
            engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
            comm.setBaudRate(savedBaud);
            noVersion = readAnswer(15, 500).isEmpty();
            comm.purgeRead();
            comm.setBaudRate(savedBaud);
        } catch (const FlowStopped &) {
            throw;
        } catch (const std::exception &e) {
            // 9.
            const QString why = FailureText(e);
            if (deviceGone())
                throw FlowStopped{ExitCode::BoardFailed, portGoneText(why)};
            result = failureBox(QStringLiteral("Digital firmware was not uploaded. (Abort, Retry, Ignore)."), why,
                                index, count);
            if (result == 2)
                return;
        }
    }

    // 7. The new firmware starts.
    serial::SerialView &status = m_job.links().status;
    if (result == 1) {
        status.setStatusMessage(serial::kImageError, QStringLiteral("Trying to start new digital FW. Please wait..."));
        WaitWithMessages(delayAfterDigital());
        status.setStatusMessage(serial::kImageNone, QString());
    }

    // 8. Its version answer, with the user's help when it does not come.
    openPort(ExitCode::BoardFailed);
    comm.setRTS(false);
    engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
    for (;;) {
        const QByteArray version = readAnswer(15, 500);
        if (!version.isEmpty() || (result != 1 && result != 5)) {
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
