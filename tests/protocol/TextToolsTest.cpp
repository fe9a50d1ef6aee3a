/*
 * Runs tables of sample text through the helpers that cut device answers into tokens and lines and
 * turn them into numbers. TakeFirstLine() and TakeLastLine() change the text they are given, so
 * their loops work on a copy of each row. ParseVersion() is checked in two ways: by comparing
 * against limits, and by the exact numbers it yields together with what it writes to the
 * diagnostic log.
 */
#include "platform/DiagnosticLog.h"
#include "protocol/TextTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace protocol;

// Each character of the delimiter text separates on its own, and a run of them counts as one, so
// "a,,b" gives two tokens. In "5.09.04 SLK" the space is no delimiter and stays in the last token.
// A quote matters only at the start of a token, where it shields delimiters up to the closing
// quote.
TEST(SplitTokens, Table)
{
    const struct {
        QByteArray text, delimiters;
        QList<QByteArray> tokens;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {"\"x y\" z", " ", {"x y", "z"}},
        {"..", ".", {}},
        {"abc", "", {"abc"}},
        {"", ",", {}},
        {"2.61\r\n", ".\r\n", {"2", "61"}},
        {"5.09.04 SLK\r\n", ".\r\n", {"5", "09", "04 SLK"}},
        {",,a,", ",", {"a"}},
        {"\"\",b", ",", {"", "b"}},          // a quoted token may be empty
        {"`a\"b", ",", {"a", "b"}},          // quotes of either kind end a quoted token
        {"\"open", ",", {"open"}},           // an unclosed quote runs to the end
        {"a\"b,c", ",", {"a\"b", "c"}},      // a quote inside a token is ordinary
        {"\"a,b\",c", ",", {"a,b", "c"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitTokens(c.text, c.delimiters), c.tokens) << c.text.toStdString();
}

// Only CR and LF together end a line: "a\rb\nc" comes back whole. The text is always emptied, so
// whatever follows the first line, like "xyz", is lost.
TEST(LineHelpers, TakeFirstLine)
{
    const struct {
        QByteArray text, line;
    } cases[] = {
        {"2.90\r\nxyz", "2.90"},
        {"no end", "no end"},
        {"\r\nrest", ""},
        {"", ""},
        {"a\rb\nc\r\n", "a\rb\nc"},
    };
    for (const auto &c : cases) {
        QByteArray text = c.text;
        EXPECT_EQ(TakeFirstLine(text), c.line) << c.text.toStdString();
        EXPECT_TRUE(text.isEmpty());
    }
}

// Returns the last complete line with its line end and keeps the unfinished tail. From "a", "b"
// and the partial "c" it returns "b", leaves "c" and drops "a". With no line end, nothing is
// returned and the text stays as it was.
TEST(LineHelpers, TakeLastLine)
{
    const struct {
        QByteArray text, line, rest;
    } cases[] = {
        {"a\r\nb\r\nc", "b\r\n", "c"},
        {"ls 7330\r\n", "ls 7330\r\n", ""},
        {"partial", "", "partial"},
        {"", "", ""},
        {"x\r\ny\r\n", "y\r\n", ""},
        {"\r\n\r\n", "\r\n", ""},
    };
    for (const auto &c : cases) {
        QByteArray text = c.text;
        EXPECT_EQ(TakeLastLine(text), c.line) << c.text.toStdString();
        EXPECT_EQ(text, c.rest) << c.text.toStdString();
    }
}

// Each character becomes one byte by dropping its high part, so U+0141 turns into 0x41, the letter
// A. An encoding such as UTF-8 would give two bytes for each of the first two characters.
TEST(LineHelpers, NarrowTextKeepsLowBytes)
{
    EXPECT_EQ(NarrowText(QStringLiteral("2.61")), QByteArray("2.61"));
    const QString wide = QString(QChar(0x0141)) + QChar(0x00e9) + QChar('a');
    const QByteArray narrow = NarrowText(wide);
    ASSERT_EQ(narrow.size(), 3);
    EXPECT_EQ(quint8(narrow[0]), 0x41);
    EXPECT_EQ(quint8(narrow[1]), 0xe9);
    EXPECT_EQ(narrow[2], 'a');
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is no
// digit. A sign followed by a blank gives 0, and a number too large is held at LONG_MAX.
TEST(LineHelpers, LeadingNumberFollowsAtol)
{
    const struct {
        QByteArray text;
        long value;
    } cases[] = {
        {"12\r\n", 12}, {"  \t7x", 7}, {"-3", -3}, {"+4", 4}, {"unz\r\n", 0},
        {"", 0}, {"- 5", 0}, {"0", 0}, {"99999999999999999999999", LONG_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text.toStdString();
}

// The major number decides first: 3.0 is at least 2.61 although its minor is smaller. Text without
// a number counts as 0.0 and is below both limits.
TEST(LineHelpers, VersionCompare)
{
    const struct {
        QByteArray text;
        bool atLeast260, atLeast261;
    } cases[] = {
        {"2.59\r\n", false, false}, {"2.60\r\n", true, false}, {"2.61", true, true},
        {"3.0", true, true}, {"1.99", false, false}, {"abc", false, false}, {"3", true, true},
    };
    for (const auto &c : cases) {
        const Version v = ParseVersion(c.text);
        EXPECT_EQ(v.atLeast(2, 60), c.atLeast260) << c.text.toStdString();
        EXPECT_EQ(v.atLeast(2, 61), c.atLeast261) << c.text.toStdString();
    }
}

// A device's version is a decimal number: its minor is the fraction, so
// "3.7" is 3.70 and above a package's 3.65 ("ls_fwd_365"). What is odd
// about a text is read as far as it goes, and the log says what was read.
TEST(LineHelpers, DeviceVersionsAreNumbers)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log"));
    // The log must be open before the first ParseVersion() call, or the remarks checked at the end
    // would be missing.
    ASSERT_TRUE(platform::DiagnosticLog::open(logPath));
    const struct {
        QByteArray text;
        long major, minor;
        bool below365;
        // The minor is brought to two digits: "3.7" gives 70, "3.05" gives 5, and "3.659" is cut
        // to 65, not rounded to 66.
        const char *logged; // nullptr: a plain version, nothing to say
    } cases[] = {
        {"3.7", 3, 70, false, nullptr},
        {"3.70\r\n", 3, 70, false, nullptr},
        {"3.65", 3, 65, false, nullptr},
        {"3.6", 3, 60, true, nullptr},
        {"3.05", 3, 5, true, nullptr},
        {"3.7a", 3, 70, false, "\"3.7a\" read as 3.70"},
        {"3.659", 3, 65, false, "\"3.659\" read as 3.65"},
        {"v3", 0, 0, true, "\"v3\" read as 0.00"},
    };
    for (const auto &c : cases) {
        const Version v = ParseVersion(c.text);
        EXPECT_EQ(v.major, c.major) << c.text.toStdString();
        EXPECT_EQ(v.minor, c.minor) << c.text.toStdString();
        // The limit itself is not below: 3.65 gives false, 3.60 true.
        EXPECT_EQ(v.below({3, 65}), c.below365) << c.text.toStdString();
    }
    // Closed before reading, so that everything logged is in the file.
    platform::DiagnosticLog::close();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    for (const auto &c : cases)
        if (c.logged) {
            EXPECT_TRUE(lines.contains(c.logged)) << c.logged << "\n" << lines.toStdString();
        }
    // Three rows expect a remark, so a count of three also proves that the plain versions caused
    // none.
    EXPECT_EQ(lines.count("read as"), 3) << lines.toStdString();
}
