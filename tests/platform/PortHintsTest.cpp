/*
 * Checks the hints about ModemManager and silent ports, which depend on the device path and on
 * whether ModemManager runs. The first test passes that state in directly, the second also
 * replaces the probe that PortSilenceHint relies on.
 */
#include "platform/PortHints.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(PortHints, ModemManagerHintOnlyForUsbCdcPortsWhileItRuns)
{
    const struct {
        const char *path;
        bool running;
        bool hint;
    } cases[] = {
        {"/dev/ttyACM0", true, true},   {"/dev/ttyACM0", false, false}, {"/dev/ttyUSB0", true, false},
        {"/dev/ttyS0", true, false},    {"/dev/pts/3", true, false},
    };
    for (const auto &c : cases) {
        const QString hint = platform::ModemManagerHint(QString::fromLatin1(c.path), c.running);
        EXPECT_EQ(!hint.isEmpty(), c.hint) << c.path << " " << c.running;
        if (c.hint) {
            EXPECT_TRUE(hint.contains(QLatin1String("ID_MM_DEVICE_IGNORE"))) << hint.toStdString();
        }
    }
}

TEST(PortHints, ALinkCountsAsTheDeviceItLeadsTo)
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("COM3"));
    // The link is named COM3; the device it leads to is no USB CDC port.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/ttyS0"), link));
    EXPECT_TRUE(platform::ModemManagerHint(link, true).isEmpty());
    // A fixed answer makes the result independent of what runs on the test machine.
    platform::setModemManagerProbe([] { return true; });
    EXPECT_TRUE(platform::PortSilenceHint(QStringLiteral("/dev/ttyACM7")).contains(QLatin1String("/dev/ttyACM7")));
    // The probe is shared by the whole process, so it is reset for later tests.
    platform::setModemManagerProbe({});
}
