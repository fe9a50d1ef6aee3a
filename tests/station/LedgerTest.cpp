#include "station/Ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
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
