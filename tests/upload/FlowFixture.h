/*
 * Puts a simulated device, a settings file in a temporary folder and the program's window
 * together, so that a test can press Start and then compare prompts, device commands and flash
 * with what it expects. A test calls startDevice first and openWindowWith after it, since starting
 * a device closes the window, and then runJob. Prompts go to a scripted prompt that is installed
 * globally for the length of one test.
 */
#pragma once
// The real main window, offscreen, with the simulated device on COM5 and
// board images written by the test: what the board flow tests share.
#include "../serial/PtyDevice.h"
#include "BoardImage.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "filelist/FileListFrame.h"
#include "platform/DeviceModel.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "upload/BoardFlows.h"
#include "upload/UploadJob.h"

#include "Simulator.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace flowtest {

using testing_pty::waitFor;

constexpr int kCom = 5;
// The blanks before the line break belong to the text; an exact comparison fails without them.
const QString kFinished = QStringLiteral("Upload process is finished          \n");
const QString kCancelled = QStringLiteral("Upload process has been cancelled          \n");

// The window with path loaded, as the user would by typing it.
class Window : public TForm_Qorbin_USB {
public:
    using TForm_Qorbin_USB::LoadPackage;
    using TForm_Qorbin_USB::TForm_Qorbin_USB;
};

class FlowWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        writeSettings(QStringLiteral("Lab Standard 2x20"));
    }
    // The window and the device go while the prompt and the folder override are still in place;
    // the global prompt pointer is cleared before the prompt member dies.
    void TearDown() override
    {
        window.reset();
        sim.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }

    void writeSettings(const QString &model)
    {
        QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        // WriteOnly empties the file, so each call replaces all settings.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The port's own entries choose the model box's entry.
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=%2\n[DELAYS]\nDelayAfterDigital=200\n"
                                 "DelayAfterAnalog=200\n[COMNEW]\nDevice%1=%3\nBaudRate%1=57600\nDatabits%1=4\n"
                                 "Parity%1=0\nStopBit%1=0\n")
                      .arg(kCom)
                      .arg(model)
                      .arg(platform::deviceModelIndex(model))
                      .toLatin1());
    }

    void startDevice(const devsim::Options &base = {})
    {
        window.reset(); // the old device's port goes first
        sim.reset();
        devsim::Options o = base;
        o.bootDelayMs = 50;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        // With blank flash or a start in the boot loader no firmware is awaited, so the wait would
        // only run out.
        if (!o.blankFlash && !o.startInBootLoader) {
            ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
        }
    }

    QString writeImage(const QString &name, const std::vector<uint8_t> &image)
    {
        const QString path = home.path() + QStringLiteral("/") + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(IntelHex(image));
        return path;
    }

    // A fresh session and window (a table's next case starts anew).
    void openWindowWith(const QString &path)
    {
        // The old window was built on the old session, so it has to go before the session is
        // replaced.
        window.reset();
        session = std::make_unique<Session>();
        window = std::make_unique<Window>(*session);
        window->show();
        window->Edit_FileName->setText(path);
        window->LoadPackage(path);
        ASSERT_GT(window->FileList->ItemCount(), 0);
    }

    upload::UploadJob &job() { return window->Upload->job(); }
    upload::DeviceBoardFlows &flows() { return window->Upload->flows(); }

    bool runJob(int ms = 120000)
    {
        // True means only that the job is idle within ms; a failed or cancelled upload gives true
        // as well.
        window->AdvGlowButton_Start->click();
        return waitFor([&] { return job().phase() == upload::JobPhase::Idle; }, ms);
    }

    // The device's log without its answers.
    QStringList deviceCommands() const
    {
        QStringList out;
        for (const std::string &line : sim->commandLog())
            if (line.rfind("answer: ", 0) != 0)
                out << QString::fromStdString(line);
        return out;
    }

    bool flashHolds(devsim::Board board, const std::vector<uint8_t> &image) const
    {
        const std::vector<uint8_t> flash = sim->flash(board);
        // The written image has a wrong word at 0x14, so the flash is compared with the patched
        // one. The size check keeps std::equal inside the flash, and bytes beyond the image are
        // not compared.
        const std::vector<uint8_t> expected = Patched(image);
        return flash.size() >= expected.size() && std::equal(expected.begin(), expected.end(), flash.begin());
    }

    QStringList texts(platform::PromptKind kind) const { return prompt.textsOf(kind); }

    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    std::unique_ptr<devsim::Simulator> sim;
    std::unique_ptr<Session> session;
    std::unique_ptr<Window> window;
};

} // namespace flowtest
