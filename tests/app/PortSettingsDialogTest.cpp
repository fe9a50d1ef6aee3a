/*
 * Checks that the port settings dialog shows a port component's values as combo box texts when it
 * is built, and that its OK handler writes the choice back to that same component.
 */
#include "window/f_portSettings.h"
#include "serial/VaComm.h"

#include <QComboBox>
#include <gtest/gtest.h>

using serial::VaComm;

TEST(PortSettingsDialog, ShowsTheComponentAndAppliesTheChoice)
{
    VaComm comm;
    comm.setBaudRate(14400);
    comm.setParity(2);
    comm.setStopBits(2);
    comm.setDataBits(3);
    TForm_PortSettings dialog(nullptr, comm);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Port Settings"));
    // 14400 comes up as 300, and OK then stores 300 in the component: confirming without a change
    // can alter the rate.
    EXPECT_EQ(dialog.ComboBoxBaudRate->currentText(), QStringLiteral("300"));
    EXPECT_EQ(dialog.ComboBoxParity->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(dialog.ComboBoxStopBit->currentText(), QStringLiteral("2"));
    EXPECT_EQ(dialog.ComboBoxDataBit->currentText(), QStringLiteral("7"));
    EXPECT_FALSE(dialog.ComboBoxParity->isEnabled());
    EXPECT_TRUE(dialog.ComboBoxBaudRate->isEnabled());
    dialog.BitBtn_OKClick();
    EXPECT_EQ(comm.baudRate(), 300);
    EXPECT_EQ(comm.parity(), 2);

    for (int rate : {600, 9600, 57600, 115200}) {
        comm.setBaudRate(rate);
        TForm_PortSettings d(nullptr, comm);
        EXPECT_EQ(d.ComboBoxBaudRate->currentText(), QString::number(rate));
    }
}
