/*
 * Checks that progress events survive being written as one line of JSON and parsed again. Sample
 * events are built up front, some as copies of others with a few fields changed, and listed in a
 * table beside the JSON keys expected of them. One loop writes each sample with toLine(), parses
 * it with fromLine(), compares the two events and then checks the key set from toJson(). Two lines
 * that name no known event must yield nothing.
 */
#include "platform/ProgressEvents.h"

#include <gtest/gtest.h>

using namespace platform::progress;

// Every event the writer can send reads back the same, field by field, and
// carries the fields its kind names.
TEST(ProgressEventsTest, EveryEventWrittenIsReadBackTheSame)
{
    // The serial number holds an ESC control sequence, so the round trip also covers a character
    // that JSON has to escape.
    const Device device{QStringLiteral("Lab Standard 2x20"), QStringLiteral("LS 7330"), QStringLiteral("3.60/2.40"),
                        QStringLiteral("LS\x1b[2J0001")};
    auto make = [](Kind kind) {
        Event e;
        e.kind = kind;
        return e;
    };
    Event before = make(Kind::Identified), after = make(Kind::Identified);
    before.port = after.port = QStringLiteral("COM3");
    before.device = after.device = device;
    after.afterUpload = true;
    Event start = make(Kind::ItemStart);
    start.item = 1;
    start.items = 3;
    start.file = QStringLiteral("ls_fwd_370.hex");
    start.size = 123456;
    // Copying start carries item, items, file and size over; the percent set below fits them, as
    // 51076 of 123456 bytes is 41.372 %.
    Event progress = start;
    progress.kind = Kind::Progress;
    progress.percent = 41.372;
    progress.bytes = 51076;
    progress.seconds = 2.5;
    Event end = make(Kind::ItemEnd);
    end.item = 3;
    end.items = 3;
    // The line break in the name must leave the writer escaped; written raw, it would split the
    // event in two and fail the newline count below.
    end.file = QStringLiteral("name\twith\ntab");
    end.outcome = QStringLiteral("cancelled");
    end.seconds = 0.1;
    Event backup = make(Kind::Backup);
    backup.board = QStringLiteral("digital");
    backup.file = QStringLiteral("/backups/Lab_Standard_2x20_LS0001_digital_20261218-112233.hex");
    backup.sha256 = QString(64, QLatin1Char('a'));
    Event noBackup = make(Kind::Backup);
    noBackup.board = QStringLiteral("analog");
    noBackup.note = QStringLiteral("no backup: the boot loader refuses to read the flash out (code read protection)");
    Event final = make(Kind::Final);
    final.exitCode = -5;
    final.exitStatus = 251;
    final.meaning = QStringLiteral("the firmware could not be uploaded");
    final.after = device;
    Event finalUnknown = final;
    // Without a device the JSON must still hold the "after" key, as the last row of the table
    // demands.
    finalUnknown.after.reset();

    const struct {
        const char *what;
        Event event;
        QStringList keys;
    } rows[] = {
        {"identified before", before, {"event", "when", "port", "model", "idn", "versions", "serial"}},
        {"identified after", after, {"event", "when", "port", "model", "idn", "versions", "serial"}},
        {"item-start", start, {"event", "item", "items", "file", "size", "upload_bytes", "upload_size"}},
        {"progress", progress,
         {"event", "item", "items", "file", "percent", "bytes", "size", "seconds", "upload_bytes", "upload_size"}},
        {"item-end", end, {"event", "item", "items", "file", "outcome", "seconds"}},
        {"backup", backup, {"event", "board", "file", "sha256", "note"}},
        {"no backup", noBackup, {"event", "board", "file", "sha256", "note"}},
        {"final", final, {"event", "exit_code", "exit_status", "meaning", "after", "expected"}},
        {"final, device unknown", finalUnknown, {"event", "exit_code", "exit_status", "meaning", "after", "expected"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray line = row.event.toLine();
        EXPECT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(line.count('\n'), 1) << "one line per event";
        // The reader takes the line without its terminator, so the newline is cut off first.
        const std::optional<Event> read = Event::fromLine(line.chopped(1));
        ASSERT_TRUE(read.has_value()) << line.toStdString();
        EXPECT_TRUE(*read == row.event) << line.toStdString();
        // The comparison of events cannot notice a key left out for a field at its default, such
        // as the file of noBackup, so the keys are checked on their own. Both lists are sorted
        // because the table gives them in reading order.
        QStringList keys = row.event.toJson().keys();
        QStringList expected = row.keys;
        keys.sort();
        expected.sort();
        EXPECT_EQ(keys, expected) << line.toStdString();
    }
    // Well-formed JSON with an unknown event name is refused just as text that is no JSON.
    EXPECT_FALSE(Event::fromLine("{\"event\":\"coffee\"}").has_value());
    EXPECT_FALSE(Event::fromLine("not json").has_value());
}
