/*
 * Checks how COM numbers and Linux device paths translate into each other, and how links in the
 * ports folder override that. Each test runs with a temporary program folder, so links are made
 * there and not in a real installation.
 */
#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform;

class ComPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        setProgramFolderOverride(home.path());
    }
    // Runs before home is destroyed, so the override does not outlive the folder it names.
    void TearDown() override { setProgramFolderOverride({}); }
    QTemporaryDir home;
};

TEST_F(ComPortsTest, MapsNumbersToDevicesAndBack)
{
    const struct {
        int number;
        const char *device;
    } cases[] = {
        {1, "/dev/ttyACM0"}, {32, "/dev/ttyACM31"}, {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"}, {65, "/dev/ttyS0"}, {96, "/dev/ttyS31"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(comDevicePath(c.number), QString::fromLatin1(c.device)) << c.number;
        EXPECT_EQ(comNumberForDevice(QString::fromLatin1(c.device)), c.number) << c.device;
    }
    EXPECT_TRUE(comDevicePath(0).isEmpty());
    EXPECT_TRUE(comDevicePath(97).isEmpty());
    EXPECT_TRUE(comDevicePath(257).isEmpty());
    // ttyACM32 would be number 33, which already belongs to ttyUSB0, so it gets 0, the answer for
    // no number.
    EXPECT_EQ(comNumberForDevice(QStringLiteral("/dev/ttyACM32")), 0);
    EXPECT_EQ(comNumberForDevice(QStringLiteral("/dev/pts/3")), 0);
}

TEST_F(ComPortsTest, LinkInPortsFolderWinsAndIsListed)
{
    QDir(home.path()).mkpath(QStringLiteral("ports"));
    const QString target = home.path() + QStringLiteral("/fake-tty");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString link = portsFolder() + QStringLiteral("/COM3");
    ASSERT_TRUE(QFile::link(target, link));
    // A dangling link is a port that vanished: not listed.
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/gone"), portsFolder() + QStringLiteral("/COM200")));

    // Without the link, 3 would mean /dev/ttyACM2. The link's own path is returned, not its
    // target.
    EXPECT_EQ(comDevicePath(3), link);
    EXPECT_EQ(comNumberForDevice(link), 3);

    bool found3 = false;
    // The machine's real ports may be listed too, so only 3 and 200 are checked.
    for (const SystemPort &p : listSystemPorts()) {
        EXPECT_NE(p.number, 200);
        if (p.number == 3) {
            found3 = true;
            EXPECT_EQ(p.device, link);
        }
    }
    EXPECT_TRUE(found3);
}
