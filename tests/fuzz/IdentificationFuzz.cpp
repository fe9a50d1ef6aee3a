// libFuzzer target: the command engine's receive event fed device answers,
// in chunks as the port delivers them, during the identification chain or
// a transfer's unpack report. The chain's state stays in range, it ends at
// most once per start, what it stores about the device is in range, and a
// box is asked for only when the device answered from its boot loader.
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "platform/DeviceModel.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "serial/PortController.h"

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

struct Rig {
    serial::SerialState session;
    serial::VaComm comm; // never opened: commands go nowhere
    serial::SerialViewState view;
    serial::MemoryPortEntryStore store{session};
    serial::PortController ports{session, comm, view, store};
    protocol::CommandEngine engine{comm, view};
    protocol::Identification ident{engine, ports, store};
    platform::ScriptedPrompt prompt;
    int chainEnds = 0;
    int progressCalls = 0;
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
    protocol::TransferHooks &hooks = r.engine.transfer;
    hooks.cancelRequested = [cancel] { return cancel; };
    hooks.sendCount = [choice] { return int(choice >> 7) - 1 + int(choice & 3); };
    hooks.setUnpackProgress = [&r](float percent) {
        ++r.progressCalls;
        FUZZ_CHECK(std::isfinite(percent), "unpack progress %f", double(percent));
    };

    if (mode < 2)
        r.ident.StartIdentification();
    else
        r.engine.FTransferState = mode;

    int starts = mode < 2 ? 1 : 0;
    while (!in.atEnd()) {
        const int before = r.chainEnds;
        const QByteArray bytes = in.chunk();
        r.comm.rxHandler()(bytes);
        QCoreApplication::processEvents();
        FUZZ_CHECK(r.engine.FPendingQuery >= 0 && r.engine.FPendingQuery <= 5, "pending query %d",
                   r.engine.FPendingQuery);
        FUZZ_CHECK(r.engine.FTransferState >= 0 && r.engine.FTransferState <= 3, "transfer state %d",
                   r.engine.FTransferState);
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
        FUZZ_CHECK(request.text == QLatin1String(protocol::Identification::kProgrammableModeText),
                   "unexpected box");
    platform::setUserPrompt(nullptr);
    return 0;
}
