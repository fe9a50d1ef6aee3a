// libFuzzer target: the command engine's receive event fed device answers,
// in chunks as the port delivers them, during the identification chain or
// the upload job's unpack report. The chain's state stays in range, it ends
// at most once per start, what it stores about the device is in range, a box
// is asked for only when the device answered from its boot loader or failed
// the unpack, and the job stays in the steps of its unpack wait.
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "platform/DeviceModel.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "serial/PortController.h"
#include "filelist/FileListModel.h"
#include "upload/FileSender.h"
#include "upload/UploadJob.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <iterator>

// The chain's pauses are plain sleeps; here no time needs to pass.
void QThread::msleep(unsigned long) {}

namespace {

using ChainEnd = protocol::Identification::ChainEnd;

// The port number in the session, as a settings file may leave it.
constexpr int kPorts[] = {7, 0, 1, 256, 257, -3, 32};


class NoSender : public upload::FileSender {
public:
    void sendFile(const QString &) override {}
    void cancel() override {}
    bool busy() const override { return false; }
    void clearFiles() override {}
    QString describeExitCode(int) const override { return {}; }
};

struct Rig {
    serial::SerialState session;
    serial::VaComm comm; // never opened: commands go nowhere
    serial::SerialViewState view;
    serial::MemoryPortEntryStore store{session};
    serial::PortController ports{session, comm, view, store};
    protocol::CommandEngine engine{comm, view};
    protocol::Identification ident{engine, ports, store};
    platform::ScriptedPrompt prompt;
    FileListModel grid;
    upload::NoUploadView window;
    NoSender sender;
    QStringList paths{QStringLiteral("ls_gui_50904slk.zip")};
    QList<int32_t> sizes{1000, 9600};
    int current = 0;
    upload::UploadJob job{{comm, engine, ident, ports, view, grid, window, sender}, {paths, sizes, current}};
    int chainEnds = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "identification_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t choice = in.byte();
    const int mode = choice & 3;
    const int port = kPorts[(choice >> 2) % std::size(kPorts)];
    const bool promptOk = choice & 0x20;
    const bool cancel = choice & 0x40;

    Rig r;
    platform::setUserPrompt(&r.prompt);
    r.view.portItems = {QStringLiteral("NONE"), QStringLiteral("COM%1").arg(port)};
    r.view.portSel = 1;
    r.session.SERIAL.FComPort = port;
    r.ident.onChainEnd = [&r](ChainEnd) { ++r.chainEnds; };
    r.prompt.onAsk = [&r, promptOk](const platform::PromptRequest &) {
        r.prompt.answers << (promptOk ? platform::PromptAnswer::Ok : platform::PromptAnswer::Closed);
    };
    if (mode < 2) {
        r.ident.StartIdentification();
    } else {
        // The archive has gone; the job awaits the device's unpack report.
        r.grid.AddRow(true, false);
        r.grid.AddSyncRow();
        r.job.state.FSelectedItems = {true, false};
        r.job.state.UnpackOnDevice = true;
        r.job.state.FSendCount = int(choice >> 7) - 1 + int(choice & 3);
        r.job.state.FSendIndex = r.job.state.FSendCount;
        r.engine.DetachReceiver(); // as the chain lends the port to the transfer
        r.job.VaYModem1TransferEnd(0);
        if (cancel)
            r.job.Cancel(QStringLiteral("cancelled"));
        if (mode == 3)
            r.engine.VaCommRxBuf("unz\r\n");
    }

    int starts = mode < 2 ? 1 : 0;
    while (!in.atEnd()) {
        const int before = r.chainEnds;
        const QByteArray bytes = in.chunk();
        r.comm.rxHandler()(bytes);
        // The chain's next member is not this target's.
        r.job.Timer_XMLUpload->stop();
        QCoreApplication::processEvents();
        FUZZ_CHECK(r.engine.FPendingQuery >= 0 && r.engine.FPendingQuery <= 5, "pending query %d",
                   r.engine.FPendingQuery);
        const upload::Step step = r.job.step();
        FUZZ_CHECK(mode < 2 ? step == upload::Step::Idle
                            : step == upload::Step::AwaitingUnpack || step == upload::Step::AwaitingDelete
                                  || step == upload::Step::MemberArrived || step == upload::Step::Idle,
                   "job step %s", upload::StepName(step));
        const float row = r.grid.GetRowProgress(1);
        FUZZ_CHECK(mode < 2 || std::isfinite(row), "unpack progress %f", double(row));
        FUZZ_CHECK(r.chainEnds <= starts, "%d chain ends for %d starts", r.chainEnds, starts);
        // A chain that ended may be started again, as the device check key does.
        if (r.chainEnds > before && mode == 1 && r.engine.FPendingQuery == 0) {
            r.ident.StartIdentification();
            ++starts;
        }
    }

    const serial::DeviceInfo &device = r.session.Device;
    FUZZ_CHECK(device.DetectedModel >= -1 && device.DetectedModel < platform::kDeviceModelCount,
               "model %d", device.DetectedModel);
    FUZZ_CHECK(device.VersionQueryModel >= -1 && device.VersionQueryModel < platform::kDeviceModelCount,
               "version query model %d", device.VersionQueryModel);
    for (const platform::PromptRequest &request : r.prompt.asked)
        FUZZ_CHECK(request.text == QLatin1String(protocol::Identification::kProgrammableModeText)
                       || (mode >= 2 && request.text.startsWith(QLatin1String("Error on LS side"))),
                   "unexpected box");
    platform::setUserPrompt(nullptr);
    return 0;
}
