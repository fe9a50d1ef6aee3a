// One programming run on the worker thread, as the board flows start it:
// the result (an exception of the run as its text) comes back to the flow,
// progress reaches the grid as queued events, the wrong-device box is shown
// by the GUI thread while the run waits, and FWorkerThread is set exactly
// while the thread is.
#include "FlowFixture.h"

#include "isp/IspHost.h"
#include "platform/System.h"

#include <QThread>
#include <QTimer>

using namespace flowtest;
using platform::PromptRequest;

class WorkerThreadTest : public FlowWindowTest {};

TEST_F(WorkerThreadTest, ARunReturnsItsResultOrItsExceptionToTheFlow)
{
    const struct {
        const char *what;
        bool imageExists;
        int expectedPart;
        IspCode result;
        const char *exception; // start of the exception's text, or null
    } cases[] = {
        {"the digital board programmed", true, 2468, IspCode::Success, nullptr},
        {"an image that cannot be read", false, 2468, IspCode::Exception, "Can`t open file ("},
        {"the wrong part", true, 2138, IspCode::WrongDevice, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.startInBootLoader = true;
        startDevice(o);
        const std::vector<uint8_t> image = BoardImage(6000, 20);
        const QString path = writeImage(QStringLiteral("ls_fwd_370.hex"), image);
        openWindowWith(path);
        job().state.FSelectedItems = {true, false};
        job().state.ItemStartTick = platform::tickCount();
        prompt.asked.clear();
        bool boxOnGuiThreadWhileRunning = false;
        prompt.onAsk = [&](const PromptRequest &) {
            boxOnGuiThreadWhileRunning = QThread::currentThread() == qApp->thread() && flows().FWorkerThread;
        };
        int polls = 0, pollsWithThread = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++polls;
            pollsWithThread += flows().FWorkerThread != nullptr;
        });
        watch.start(5);
        IspOptions options =
            flows().Options(c.imageExists ? path : home.path() + QStringLiteral("/missing.hex"), 115200, c.expectedPart);
        options.port = sim->slavePath();

        const IspResult result = flows().RunProgrammer(options);
        watch.stop();
        EXPECT_EQ(flows().FWorkerThread, nullptr);
        EXPECT_EQ(result.code, c.result) << result.text;
        if (c.exception) {
            EXPECT_EQ(result.text.rfind(c.exception, 0), 0u) << result.text;
            EXPECT_TRUE(prompt.asked.isEmpty());
            continue;
        }
        if (c.result == IspCode::Success) {
            EXPECT_GT(pollsWithThread, 0); // the window kept working while the thread ran
            // The run's last report (finished) arrived before the flow went on.
            EXPECT_EQ(window->FileList->GetRowProgress(1), 100.0f);
            EXPECT_GT(window->FileList->RowTime(1), 0u);
            EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
            EXPECT_TRUE(prompt.asked.isEmpty());
        } else {
            EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{"Wrong device ID."});
            EXPECT_EQ(prompt.asked.first().caption, QStringLiteral("Qorbin - USB"));
            EXPECT_TRUE(boxOnGuiThreadWhileRunning);
        }
    }
}
