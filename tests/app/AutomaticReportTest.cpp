// The board flows' boxes as an automatic run says them: what it waits for
// and for how long first, then what a person at the device can do; never a
// button nobody can see.
#include "run/AutomaticReport.h"
#include "upload/BoardFlows.h"

#include <gtest/gtest.h>

TEST(AutomaticReport, BoxTextsBecomeWhatHappens)
{
    const struct {
        const char *box;
        const char *begins;
        bool wait;
    } cases[] = {
        {upload::kRestartToBootLoaderText,
         "waiting up to 120 s for the device to restart into its boot loader. At the device:\nRESTART THE DEVICE:\n"
         "1. press and hold red key",
         true},
        {upload::kRestartAfterProgrammingText,
         "waiting up to 120 s for the device to restart with its new firmware. At the device:\nRESTART THE DEVICE:",
         true},
        {upload::kRestartAndFormatText,
         "waiting up to 120 s for the device to restart into its boot loader and format its storage. At the device:",
         true},
        {upload::kStartDeviceText, "the device's digital firmware does not answer: waiting up to 120 s", true},
        {"Wrong device ID.", "the boot loader belongs to another chip", false},
        {"COM6 has gone (x)", "COM6 has gone (x)", false},
    };
    for (const auto &c : cases) {
        bool wait = !c.wait;
        const QString text = AutomaticReport::WhatIsHappening(QString::fromLatin1(c.box), 120000, &wait);
        EXPECT_TRUE(text.startsWith(QLatin1String(c.begins))) << text.toStdString();
        EXPECT_EQ(wait, c.wait) << c.box;
        EXPECT_FALSE(text.contains(QLatin1String("press this button"))) << text.toStdString();
    }
}
