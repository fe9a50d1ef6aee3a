/*
 * Drives a real about box with simulated key and mouse input and checks its texts, its layout and
 * the ways it closes. The link opener is swapped for one that only records the address, so no
 * browser starts.
 */
#include "settings/ExeVersion.h"
#include "window/f_about.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

TEST(AboutBox, ShowsVersionAndLinkAndCloses)
{
    QStringList opened;
    // UrlOpener() hands out shared state and the replacement refers to the local list, so the old
    // opener must be back before that list goes.
    const auto saved = TForm_About::UrlOpener();
    TForm_About::UrlOpener() = [&opened](const QString &url) { opened << url; };

    TForm_About box(nullptr, QStringLiteral("About"));
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.size(), QSize(534, 230));
    EXPECT_EQ(box.Label_ProductName->text(), QStringLiteral("KX TECHKIT"));
    EXPECT_EQ(box.Label_ProductName2->text(), QStringLiteral("Qorbin - USB"));
    EXPECT_EQ(box.Label_Version->text(), QStringLiteral("v. 5.10"));
    EXPECT_EQ(box.Label_Link->text(), WebAddress());
    EXPECT_EQ(box.Label_Link->geometry(), QRect(8, 200, 516, 20));

    // Escape with a modifier does nothing; alone it closes the box.
    QTest::keyClick(&box, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(box.isVisible());
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());

    // A click on the link opens it and closes the box.
    box.show();
    QTest::mouseClick(box.Label_Link, Qt::LeftButton);
    // Exactly one entry: closing by Escape has opened nothing.
    EXPECT_EQ(opened, QStringList{WebAddress()});
    EXPECT_FALSE(box.isVisible());
    TForm_About::UrlOpener() = saved;
}
