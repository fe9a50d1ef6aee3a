// The database ledger's URI: what it names, and how messages show it
// (never the password).
#include "station/PgLedger.h"

#include <gtest/gtest.h>

TEST(PgUriTest, TheUriNamesTheServerAndIsShownWithoutItsPassword)
{
    const struct {
        const char *uri;
        bool ok;
        const char *shown; // display() when ok, else a part of the error
        const char *user, *password, *host, *database;
        int port;
    } cases[] = {
        {"postgresql://line:p%40ss%20w@db.example:5433/qorbin_line", true, "postgresql://line@db.example:5433/qorbin_line",
         "line", "p@ss w", "db.example", "qorbin_line", 5433},
        {"postgres://db.example/line", true, "postgresql://db.example/line", "", "", "db.example", "line", -1},
        {"postgresql://u@[::1]:5432/line", true, "postgresql://u@[::1]:5432/line", "u", "", "::1", "line", 5432},
        {"postgresql://u:pw@h/line?sslmode=require", true, "postgresql://u@h/line?sslmode=require", "u", "pw", "h", "line", -1},
        {"postgresql:///qline", true, "postgresql:///qline", "", "", "", "qline", -1},
        {"postgresql://u:pw@h/", false, "names no database", "", "", "", "", 0},
        {"postgresql://u:p#w@h/line", false, "#fragment: write it %23", "", "", "", "", 0},
        {"postgresql://u:pw@h/line?options=-csearch_path%3Dx", false, "only sslmode=", "", "", "", "", 0},
        {"postgresql://u:pw@h/line?sslmode=off", false, "only sslmode=", "", "", "", "", 0},
        {"mysql://u:pw@h/line", false, "is not postgresql://", "", "", "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        PgUri uri;
        QString error;
        ASSERT_EQ(PgLedger::ParseUri(QString::fromLatin1(c.uri), uri, error), c.ok) << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(uri.display(), QLatin1String(c.shown));
            EXPECT_EQ(uri.user, QLatin1String(c.user));
            EXPECT_EQ(uri.password, QLatin1String(c.password));
            EXPECT_EQ(uri.host, QLatin1String(c.host));
            EXPECT_EQ(uri.database, QLatin1String(c.database));
            EXPECT_EQ(uri.port, c.port);
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.shown))) << error.toStdString();
            EXPECT_FALSE(error.contains(QLatin1String("pw"))) << error.toStdString();
        }
        // The ledger as a station names it.
        EXPECT_FALSE(PgLedger(QString::fromLatin1(c.uri)).name().contains(QLatin1String("pw")));
    }
}
