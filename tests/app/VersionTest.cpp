/*
 * Pins the version values the build carries and the exact strings made from them. The build's own
 * values come through CExeVersion, while the formatting and name-splitting functions get chosen
 * input, so a new version or product name changes only some of the expectations.
 */
#include "settings/ExeVersion.h"

#include <gtest/gtest.h>

TEST(Version, BuildValues)
{
    const CExeVersion v;
    EXPECT_EQ(v.ProductName(), QStringLiteral("KX TECHKIT / Qorbin - USB"));
    EXPECT_EQ(v.FileVersion(), QStringLiteral("5.10.0.0"));
    EXPECT_EQ(v.Major(), QStringLiteral("5"));
    EXPECT_EQ(v.Minor(), QStringLiteral("10"));
    EXPECT_EQ(v.Release(), QStringLiteral("0"));
    EXPECT_EQ(VersionText(), QStringLiteral("Ver. 5.10"));
    // For this path the product name comes back empty, not as the build's own.
    EXPECT_EQ(CExeVersion(QStringLiteral("/bin/sh")).ProductName(), QString());
}

TEST(Version, Texts)
{
    // Minor and release are padded to two digits, so 5.3 reads 5.03. A zero release is dropped,
    // and the status text shows a release only with debug set.
    const struct {
        unsigned a, b, c, d;
        bool debug;
        const char *status, *splash, *about;
    } cases[] = {
        {5, 10, 0, 0, false, "Ver. 5.10", "v. 5.10", "v. 5.10"},
        {5, 10, 3, 0, false, "Ver. 5.10", "v. 5.10.03", "v. 5.10.03"},
        {5, 10, 3, 0, true, "Ver. 5.10.03", "v. 5.10.03", "v. 5.10.03"},
        {5, 3, 0, 0, false, "Ver. 5.03", "v. 5.03", "v. 5.03"},
        {5, 1, 2, 0, false, "Ver. 5.01", "v. 5.01.02", "v. 5.01.02"},
        {5, 10, 12, 0, false, "Ver. 5.10", "v. 5.10.12", "v. 5.10.12"},
    };
    for (const auto &c : cases) {
        // Each argument packs two 16-bit numbers, the first in the high half: 5 and 10 make
        // 0x0005000A.
        EXPECT_EQ(FormatVersionText((c.a << 16) | c.b, (c.c << 16) | c.d, c.debug), QString::fromLatin1(c.status));
        const QString major = QString::number(c.a), minor = QString::number(c.b), release = QString::number(c.c);
        EXPECT_EQ(SplashVersionItem(major, minor, release),
                  QStringLiteral("<FONT size=\"18\" face=\"Arial\"><P align=\"center\"><B>") + QString::fromLatin1(c.splash)
                      + QStringLiteral("</FONT></P></B>"));
        EXPECT_EQ(AboutVersionText(major, minor, release), QString::fromLatin1(c.about));
    }
}

TEST(Version, ProductNameLines)
{
    EXPECT_EQ(ProductNameFirstLine(QStringLiteral("KX TECHKIT / Qorbin - USB")), QStringLiteral("KX TECHKIT"));
    // The blanks around the slash belong to neither line.
    EXPECT_EQ(ProductNameSecondLine(QStringLiteral("KX TECHKIT / Qorbin - USB")), QStringLiteral("Qorbin - USB"));
    EXPECT_EQ(ProductNameFirstLine(QStringLiteral("Qorbin")), QStringLiteral("Qorbin"));
    EXPECT_EQ(ProductNameSecondLine(QStringLiteral("Qorbin")), QString());
}
