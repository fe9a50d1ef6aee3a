#include "station/Ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QJsonObject record(int writer, int i, int padding)
{
    return QJsonObject{{"writer", writer}, {"i", i}, {"pad", QString(padding, QChar('x'))}};
}

// Every line of the ledger is one whole JSON object; returns the records.
QList<QJsonObject> readLines(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.isEmpty() || all.endsWith('\n')) << "the ledger ends inside a line";
    QList<QJsonObject> records;
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(line, &e);
        EXPECT_TRUE(d.isObject()) << "not one whole record: " << line.left(80).toStdString();
        records.append(d.object());
    }
    return records;
}
} // namespace

// Two stations append to one ledger at the same time, with lines far longer
// than a pipe's atomic size: every line stays whole and none is lost.
TEST(LedgerTest, TwoWritersNeverInterleaveALine)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/ledger.jsonl";
    constexpr int kWriters = 2, kRecords = 150;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            const Ledger ledger(path);
            QString error;
            for (int i = 0; i < kRecords; ++i)
                if (!ledger.append(record(w, i, 30000 + 977 * i % 5000), error))
                    _exit(1);
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const QList<QJsonObject> records = readLines(path);
    ASSERT_EQ(records.size(), kWriters * kRecords);
    int next[kWriters] = {};
    for (const QJsonObject &r : records) {
        const int w = r["writer"].toInt();
        EXPECT_EQ(r["i"].toInt(), next[w]++) << "writer " << w << " lost or reordered a record";
    }
}

// A disk that fills in the middle of a record: the append says so and takes
// the cut line back, so the next record starts on a line of its own.
TEST(LedgerTest, ARecordCutShortIsTakenBack)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/ledger.jsonl";
    const Ledger ledger(path);
    QString error;
    ASSERT_TRUE(ledger.append(record(0, 0, 100), error)) << error.toStdString();
    const qint64 before = QFileInfo(path).size();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file may grow by only 500 more bytes: the next write is cut.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(before + 500), rlim_t(before + 500)};
        setrlimit(RLIMIT_FSIZE, &limit);
        QString e;
        const bool ok = Ledger(path).append(record(1, 0, 5000), e);
        _exit(!ok && e.contains("full") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut append was not reported";
    EXPECT_EQ(QFileInfo(path).size(), before);

    ASSERT_TRUE(ledger.append(record(2, 0, 100), error)) << error.toStdString();
    const QList<QJsonObject> records = readLines(path);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1]["writer"].toInt(), 2);
}

// A half line left at the end (a writer that died in the middle of its
// line): the new record starts on a line of its own, the half stays as it was.
TEST(LedgerTest, ARecordAfterAHalfLineStartsOnALineOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/ledger.jsonl";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"port\":\"COM8\",\"res");
    f.close();
    QString error;
    ASSERT_TRUE(Ledger(path).append(record(1, 0, 10), error)) << error.toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // the half, the record, the end
    EXPECT_EQ(lines[0], "{\"port\":\"COM8\",\"res");
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object(), record(1, 0, 10));
}

// What the ledger must never be is refused, nothing written to it and
// without waiting for a reader of a FIFO.
TEST(LedgerTest, OnlyARegularFileOfItsOwnIsALedger)
{
    QTemporaryDir dir;
    const QString package = dir.path() + "/package.zip";
    QFile p(package);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("PK");
    p.close();
    const QString link = dir.path() + "/link.jsonl";
    ASSERT_TRUE(QFile::link(package, link));
    const QString fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString path;
        const char *says;
    } cases[] = {{package, "which the station only reads"},
                 {link, "which the station only reads"},
                 {fifo, "it is a pipe, not a file"},
                 {dir.path(), "it is a folder, not a file"},
                 {QStringLiteral("/dev/null"), "it is a device, not a file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_FALSE(Ledger(c.path, {package}).check(error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        EXPECT_FALSE(Ledger(c.path, {package}).append(record(0, 0, 10), error));
    }
    EXPECT_EQ(QFileInfo(package).size(), 2);
}
