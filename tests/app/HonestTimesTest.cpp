// A whole job in the real window against the simulated device, paced like
// a real line: each row's time is what that row's work took and the total
// is the wall time from Start to the end, both against the test's own clock
// within a second; caption and taskbar bar are back to idle at the end.
#include "../packages/ZipMaker.h"
#include "../serial/PtyDevice.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "filelist/FileListFrame.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "upload/UploadJob.h"

#include "Simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_pty::waitFor;

namespace {

constexpr int kCom = 8;

class Window : public TForm_Qorbin_USB {
public:
    using TForm_Qorbin_USB::LoadPackage;
    using TForm_Qorbin_USB::TForm_Qorbin_USB;
};

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}

// "1 m 3 s", "12 s", "1 h 0 m 0 s" in milliseconds; -1 when it is none.
qint64 DurationMs(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(?:(\\d+) h )?(?:(\\d+) m )?(\\d+) s$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -1;
    return (m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong()) * 1000;
}

class HonestTimes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=Lab Standard 2x20\n").arg(kCom).toLatin1());
    }
    void TearDown() override
    {
        window.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }

    void startDevice(const devsim::Faults &faults = {})
    {
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.lineRate = 9600; // about 1 kB/s: the rows take seconds
        o.bootDelayMs = 50;
        o.faults = faults;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
    }

    QString package()
    {
        const QString gui = home.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{QStringLiteral("main.bmp"), pattern(3000, 1)}}));
        const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
        EXPECT_TRUE(MakeZip(fwx, {{QStringLiteral("a.txt"), pattern(2000, 2)}, {QStringLiteral("b.txt"), pattern(1500, 3)}}));
        QFile g(gui), x(fwx);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
        const QString path = home.filePath(QStringLiteral("ls_fw_510.zip"));
        EXPECT_TRUE(MakeZip(path, {{QStringLiteral("ls_gui_50904slk.zip"), g.readAll()},
                                   {QStringLiteral("ls_fwx_509.zip"), x.readAll()}}));
        return path;
    }

    void openWindowWith(const QString &path)
    {
        window = std::make_unique<Window>(session);
        window->show();
        window->Edit_FileName->setText(path);
        window->LoadPackage(path);
        ASSERT_GT(window->FileList->ItemCount(), 0);
    }

    upload::UploadJob &job() { return window->Upload->job(); }

    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    std::unique_ptr<devsim::Simulator> sim;
    Session session;
    std::unique_ptr<Window> window;
};

} // namespace

TEST_F(HonestTimes, RowsAndTotalAgainstAClock)
{
    startDevice();
    openWindowWith(package());
    const int items = window->FileList->ItemCount();
    ASSERT_EQ(items, 2);

    // The clock: when each row last reported 100 % (a device that counts
    // its unpacked files reports 100 before it has finished), and when the
    // end box came.
    QElapsedTimer clock;
    QMap<int, qint64> doneAt;
    QObject::connect(&job(), &upload::UploadJob::itemProgress, [&](int row, double percent, int) {
        if (percent >= 100)
            doneAt[row] = clock.elapsed();
    });
    qint64 endAt = -1;
    QString captionAtEnd;
    prompt.onAsk = [&](const platform::PromptRequest &r) {
        if (r.text.startsWith(QLatin1String("Upload process is finished")))
            endAt = clock.elapsed();
    };
    clock.start();
    window->AdvGlowButton_Start->click();
    ASSERT_TRUE(waitFor([&] { return job().phase() == upload::JobPhase::Idle; }, 120000));
    ASSERT_GE(endAt, 0) << "the job did not finish";

    // Each item row: from the end of the row before (Start for the first)
    // to its own end, within a second.
    qint64 previous = 0;
    for (int row = 1; row <= items; ++row) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(doneAt.contains(row));
        const qint64 took = doneAt[row] - previous;
        const qint64 shown = qint64(window->FileList->RowTime(row));
        EXPECT_LE(std::abs(shown - took), 1000) << "row shows " << shown << " ms, the clock says " << took;
        EXPECT_EQ(DurationMs(window->FileList->CellText(4, row)), (shown + 500) / 1000 * 1000);
        previous = doneAt[row];
    }
    // The clock row: what setting the clock took, never "0 s".
    EXPECT_GE(DurationMs(window->FileList->CellText(4, items + 1)), 1000)
        << window->FileList->CellText(4, items + 1).toStdString();
    // The total: Start to the end box, waits included.
    const int totalRow = window->FileList->RowCount() - 1;
    const qint64 total = DurationMs(window->FileList->CellText(4, totalRow));
    ASSERT_GE(total, 0) << window->FileList->CellText(4, totalRow).toStdString();
    EXPECT_LE(std::abs(total - endAt), 1000) << "total shows " << total << " ms, the clock says " << endAt;

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Qorbin - USB"));
    EXPECT_FALSE(job().FTaskbarProgress.visible());
}

TEST_F(HonestTimes, AnEndOnAnErrorLeavesCaptionAndTaskbarIdle)
{
    devsim::Faults faults;
    ASSERT_TRUE(devsim::parseFault("unzip-error=bad", faults));
    startDevice(faults);
    openWindowWith(package());
    bool errorBox = false;
    prompt.onAsk = [&](const platform::PromptRequest &r) { errorBox = errorBox || r.kind == platform::PromptKind::Error; };
    window->AdvGlowButton_Start->click();
    ASSERT_TRUE(waitFor([&] { return job().phase() == upload::JobPhase::Idle; }, 120000));
    ASSERT_TRUE(errorBox);
    // (The window loads the package again after an error: the rows start afresh.)
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Qorbin - USB"));
    EXPECT_FALSE(job().FTaskbarProgress.visible());
}
