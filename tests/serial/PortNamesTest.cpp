#include "serial/LineSettings.h"
#include "serial/PortNames.h"

#include <gtest/gtest.h>

using namespace serial;

TEST(PortNames, NumberFromName)
{
    const struct {
        const char *name;
        int number;
    } cases[] = {
        {"COM1", 1}, {"COM10", 10}, {"COM256", 256}, {"COM257", 0}, {"COM0", 0},
        {"com5", 0}, {"COMx", 0}, {"NONE", 0}, {"", 0}, {"COM", 0}, {"COM3a", 0}, {"COM-2", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PortNumberFromName(QString::fromLatin1(c.name)), c.number) << c.name;
}

TEST(PortNames, SortedByNumberNamesWithoutNumberDropped)
{
    EXPECT_EQ(sortPortNames({"COM10", "COM3", "COM1", "COMfoo", "COM300", "COM3"}),
              (QStringList{"COM1", "COM3", "COM10"}));
}

TEST(LineSettings, LabelBoldAndPlace)
{
    const struct {
        const char *text;
        bool factory;
        bool bold;
        int left;
    } cases[] = {
        {"57600", true, false, 84},  {"115200", false, true, 80}, {"57600", false, true, 83},
        {"19200", false, true, 83},  {"9600", false, true, 86},   {"300", false, true, 89},
        {"10000", false, true, 89},  {"56000", false, true, 83},  {"abc", false, true, 89},
    };
    for (const auto &c : cases) {
        const LineSettingsLabel l = lineSettingsLabel(QString::fromLatin1(c.text), c.factory);
        EXPECT_EQ(l.text, QString::fromLatin1(c.text));
        EXPECT_EQ(l.bold, c.bold) << c.text;
        EXPECT_EQ(l.leftOfButton, c.left) << c.text;
    }
}
