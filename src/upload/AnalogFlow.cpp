// The analog board's firmware (LPC2138, reached through the digital
// firmware's boot command) and the storage format member (the firmware
// formats by itself, or the format image goes into the digital board).
#include "upload/BoardFlows.h"
#include "upload/StepTexts.h"

#include "upload/Progress.h"

#include "filelist/FileListModel.h"
#include "platform/System.h"
#include "protocol/CommandEngine.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QCoreApplication>

#include <algorithm>

namespace upload {
namespace {

// The analog boot loader's rate, whatever the port's own.
constexpr int kAnalogBaud = 38400;
// How long the firmware may stay quiet before its answer to SYST:FILE:FORM.
constexpr int kFormatAnswerIdleMs = 2500;

} // namespace

void DeviceBoardFlows::analogFlow(const QString &path, int &index, int count)
{
    UploadState &st = m_job.state;
    serial::VaComm &comm = m_job.links().VaComm;
    const auto elapsed = [this] { m_job.UpdateElapsed(); };

    // 1. The boot command goes with its terminating zero: 15 bytes.
    static const char bootCommand[15] = "kx:boot:wkst\r\n";
    static_assert(sizeof bootCommand == 15);

    // 2., 3.
    st.ItemStartTick = platform::tickCount();
    m_job.links().grid.SetRowTime(row(), 1);
    m_job.SetItemProgress(row(), 0.01);
    m_job.Say(EnteringBootLoaderText(Board::Analog));
    WaitWithMessages(2500, elapsed);

    // 4.
    bool written = false;
    enterBootLoader({{"the analog board's boot command",
                      [&] { written = comm.writeBuf(bootCommand, int(sizeof bootCommand)); },
                      [&] {
                          if (!written) {
                              ensurePort(ExitCode::TransferFailed);
                              // An unattended run that cannot give the command
                              // would only go on to a programmer that finds no
                              // boot loader.
                              if (automatic())
                                  throw FlowStopped{ExitCode::TransferFailed,
                                                    QStringLiteral("Unable to write the analog boot command to COM%1")
                                                        .arg(m_job.comPort())};
                          }
                          // The analog loader does not answer on this line: the
                          // programmer's synchronisation is the confirmation.
                          return 1;
                      }}});

    // 5., 6.
    comm.close();
    m_job.Say(BootLoaderSettleText(Board::Analog, 3000));
    WaitWithMessages(3000, elapsed);
    int result = 1;

    // 7., 8., 9.
    const IspResult run = RunProgrammer(Options(path, kAnalogBaud, kAnalogPart));
    if (stoppedDuringRun(run, false))
        return;
    if (!run.succeeded()) {
        result = failedRunBox(QStringLiteral("Analog firmware was not uploaded. (Abort, Retry, Ignore)."), run, false,
                              index, count);
        if (result == 2 || result == 3)
            return;
    }

    // 10., 11.
    if (result == 1)
        m_job.SetItemProgress(row(), 100.0);
    openPort(ExitCode::BoardFailed);

    // 12.
    if (result == 1 || result == 5) {
        serial::SerialView &status = m_job.links().status;
        m_job.Say(QStringLiteral("Trying to start new analog FW. Please wait... (%1)").arg(RestartWaitText(delayAfterAnalog())),
                  false, serial::kImageError);
        WaitWithMessages(delayAfterAnalog());
        status.setStatusMessage(serial::kImageNone, QString());
    }
}

void DeviceBoardFlows::formatFlow(const QString &path, int &index, int count)
{
    UploadState &st = m_job.state;
    serial::VaComm &comm = m_job.links().VaComm;
    protocol::CommandEngine &engine = m_job.links().engine;

    // 1., 2.
    st.ItemStartTick = platform::tickCount();
    engine.FRxBuffer.clear();
    engine.SendCommand(QByteArrayLiteral("SYST:FILE:FORM"));
    const QByteArray answer = readAnswer(200, kFormatAnswerIdleMs);
    if (answer.isEmpty())
        ensurePort(ExitCode::TransferFailed);

    // 3. The firmware formats the card itself. Only its "Ok" says so: an
    // "Error" or a boot loader's echo formats nothing.
    if (answer.contains("Ok\r\n")) {
        formatSteps();
        return;
    }

    // 4. Through the boot loader, the programmer on the worker thread.
    comm.setRTS(true);
    const BootLoaderEntry byHand{"a restart by the user's hands", [] {}, [this] {
                                     return restartBox(QString::fromLatin1(kRestartToBootLoaderText),
                                                       Probe::BootLoader);
                                 }};
    if (enterBootLoader({alreadyInBootLoader(), byHand}) == 2) {
        cancelRow();
        return;
    }
    st.ItemStartTick = platform::tickCount();
    comm.close();
    int result = 1;
    const IspResult run = RunProgrammer(Options(path, comm.baudRate(), kDigitalPart));
    if (stoppedDuringRun(run, true))
        return;
    if (!run.succeeded()) {
        result = failedRunBox(QStringLiteral("Digital firmware was not uploaded. (Abort, Retry, Ignore)."), run, true,
                              index, count);
        if (result == 2 || result == 3)
            return;
    }
    // A failed run shows no finished row.
    if (result == 1)
        m_job.SetItemProgress(row(), 100.0);
    openPort(ExitCode::BoardFailed);
    comm.setRTS(false);
    if (result != 1 && result != 5)
        return;
    if (!headless()) {
        m_job.links().view.bringToFront();
        if (restartBox(QString::fromLatin1(kRestartAndFormatText), Probe::Version) == 2)
            cancelRow();
        return;
    }
    // Nobody can press the keys: the format image is asked to format the
    // card as the firmware would be; only its answer counts.
    WaitWithMessages(delayAfterDigital());
    const uint32_t asked = platform::tickCount();
    for (;;) {
        if (st.CancelRequested) {
            cancelRow();
            return;
        }
        const uint32_t attempt = platform::tickCount();
        engine.FRxBuffer.clear();
        engine.SendCommand(QByteArrayLiteral("SYST:FILE:FORM"));
        if (readAnswer(200, kFormatAnswerIdleMs).contains("Ok\r\n")) {
            formatSteps();
            return;
        }
        ensurePort(ExitCode::BoardFailed);
        if (platform::tickCount() - asked >= uint32_t(formatAnswerMs))
            throw FlowStopped{ExitCode::BoardFailed,
                              QStringLiteral("The storage card was not formatted: the device needs its keys.\n") +
                                  QString::fromLatin1(kRestartAndFormatText)};
        // A device that refuses at once is asked again a second later, not
        // at once, and Stop is seen meanwhile.
        const uint32_t spent = platform::tickCount() - attempt;
        if (spent < uint32_t(kProbeIntervalMs))
            WaitWithMessages(int(uint32_t(kProbeIntervalMs) - spent));
    }
}

void DeviceBoardFlows::formatSteps()
{
    UploadState &st = m_job.state;
    protocol::CommandEngine &engine = m_job.links().engine;
    engine.FPendingQuery = 0;
    engine.FRxBuffer.clear();
    engine.SendCommand(QByteArrayLiteral("*RST"));
    m_job.Say(FormattingText());
    FileListModel &grid = m_job.links().grid;
    for (int step = 0; step < 10; ++step) {
        WaitWithMessages(500);
        QCoreApplication::processEvents();
        if (st.CancelRequested)
            break;
        m_job.SetItemProgress(row(), std::min(100.0f, grid.GetRowProgress(row()) + 10));
        m_job.UpdateElapsed();
    }
}

} // namespace upload
