#pragma once
// The progress pipe's events (qorbin-usb --progress-fd N): one JSON object
// per line. Written by the automatic run, read by the station; both use this
// one definition, so a field cannot be renamed on one side only.
//
//   {"event":"identified","when":"before|after","port":"COM3","model":...,"idn":...,"versions":...,"serial":...}
//   {"event":"item-start","item":k,"items":n,"file":...,"size":...,"upload_bytes":...,"upload_size":...}
//   {"event":"progress","item":k,"items":n,"file":...,"percent":...,"bytes":...,"size":...,"seconds":...,
//    "upload_bytes":...,"upload_size":...}
// upload_bytes of upload_size: the whole upload's bytes (every ticked item's) sent so far.
//   {"event":"item-end","item":k,"items":n,"file":...,"outcome":"done|failed|cancelled","seconds":...}
//   {"event":"backup","board":"digital|analog","file":...|null,"sha256":...|null,"note":...}
// a board's flash read out before it was erased (file and its SHA-256), or
// none (null) with the reason in note (code read protection).
//   {"event":"final","exit_code":c,"exit_status":s,"meaning":...,"after":{device}|null,
//    "expected":{"fw":...,"fw2":...,"match":true|false,"text":...}|null}
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace platform::progress {

enum class Kind { Identified, ItemStart, Progress, ItemEnd, Backup, Final };

struct KindName {
    Kind kind;
    const char *name;
};
inline constexpr KindName kKindNames[] = {
    {Kind::Identified, "identified"}, {Kind::ItemStart, "item-start"}, {Kind::Progress, "progress"},
    {Kind::ItemEnd, "item-end"},      {Kind::Backup, "backup"},        {Kind::Final, "final"},
};

inline const char *kindName(Kind kind)
{
    for (const KindName &k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "";
}

// The device as an identification told it.
struct Device {
    QString model, idn, versions, serial;

    bool operator==(const Device &) const = default;
    QJsonObject toJson() const
    {
        return {{QStringLiteral("model"), model},
                {QStringLiteral("idn"), idn},
                {QStringLiteral("versions"), versions},
                {QStringLiteral("serial"), serial}};
    }
    static Device fromJson(const QJsonObject &o)
    {
        return {o.value(QLatin1String("model")).toString(), o.value(QLatin1String("idn")).toString(),
                o.value(QLatin1String("versions")).toString(), o.value(QLatin1String("serial")).toString()};
    }
};

// One event; each kind uses the fields its line above names.
struct Event {
    Kind kind = Kind::Final;
    // identified
    bool afterUpload = false; // "when": "after"
    QString port;
    Device device;
    // item-start, progress, item-end
    int item = 0, items = 0;
    QString file;
    qint64 size = 0, bytes = 0;
    double percent = 0, seconds = 0;
    qint64 uploadBytes = 0, uploadSize = 0;
    QString outcome;
    // backup (file: the backup's, empty for none)
    QString board, sha256, note;
    // final
    int exitCode = 0, exitStatus = 0;
    QString meaning;
    std::optional<Device> after; // null when the device told nothing
    // The versions the uploaded members carry ("fw", "fw2", null where none),
    // whether the device's after the upload match them, and the mismatch in
    // words; null when no member carried a version.
    QJsonValue expected;

    bool operator==(const Event &) const = default;

    QJsonObject toJson() const
    {
        QJsonObject o{{QStringLiteral("event"), QLatin1String(kindName(kind))}};
        switch (kind) {
        case Kind::Identified:
            o = device.toJson();
            o.insert(QStringLiteral("event"), QLatin1String(kindName(kind)));
            o.insert(QStringLiteral("when"), afterUpload ? QStringLiteral("after") : QStringLiteral("before"));
            o.insert(QStringLiteral("port"), port);
            break;
        case Kind::ItemStart:
        case Kind::Progress:
        case Kind::ItemEnd:
            o.insert(QStringLiteral("item"), item);
            o.insert(QStringLiteral("items"), items);
            o.insert(QStringLiteral("file"), file);
            if (kind != Kind::ItemEnd)
                o.insert(QStringLiteral("size"), size);
            if (kind == Kind::Progress) {
                o.insert(QStringLiteral("percent"), percent);
                o.insert(QStringLiteral("bytes"), bytes);
            }
            if (kind != Kind::ItemEnd) {
                o.insert(QStringLiteral("upload_bytes"), uploadBytes);
                o.insert(QStringLiteral("upload_size"), uploadSize);
            }
            if (kind == Kind::ItemEnd)
                o.insert(QStringLiteral("outcome"), outcome);
            if (kind != Kind::ItemStart)
                o.insert(QStringLiteral("seconds"), seconds);
            break;
        case Kind::Backup: {
            const auto orNull = [](const QString &v) { return v.isEmpty() ? QJsonValue() : QJsonValue(v); };
            o.insert(QStringLiteral("board"), board);
            o.insert(QStringLiteral("file"), orNull(file));
            o.insert(QStringLiteral("sha256"), orNull(sha256));
            o.insert(QStringLiteral("note"), note);
            break;
        }
        case Kind::Final:
            o.insert(QStringLiteral("exit_code"), exitCode);
            o.insert(QStringLiteral("exit_status"), exitStatus);
            o.insert(QStringLiteral("meaning"), meaning);
            o.insert(QStringLiteral("after"), after ? QJsonValue(after->toJson()) : QJsonValue());
            o.insert(QStringLiteral("expected"), expected.isObject() ? expected : QJsonValue());
            break;
        }
        return o;
    }

    // A backup event as the ledger and --json keep it: {"board","file",
    // "sha256"}, file and sha256 null and the note as "reason" for none.
    QJsonObject backupRecord() const
    {
        if (file.isEmpty())
            return {{QStringLiteral("board"), board},
                    {QStringLiteral("file"), QJsonValue()},
                    {QStringLiteral("sha256"), QJsonValue()},
                    {QStringLiteral("reason"), note}};
        return {{QStringLiteral("board"), board}, {QStringLiteral("file"), file}, {QStringLiteral("sha256"), sha256}};
    }

    // One line, written whole.
    QByteArray toLine() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact) + '\n'; }

    // Nothing for a line that is no event of ours (a reader skips it).
    static std::optional<Event> fromJson(const QJsonObject &o)
    {
        const QString name = o.value(QLatin1String("event")).toString();
        Event e;
        bool known = false;
        for (const KindName &k : kKindNames)
            if (name == QLatin1String(k.name)) {
                e.kind = k.kind;
                known = true;
            }
        if (!known)
            return std::nullopt;
        e.afterUpload = o.value(QLatin1String("when")).toString() == QLatin1String("after");
        e.port = o.value(QLatin1String("port")).toString();
        if (e.kind == Kind::Identified)
            e.device = Device::fromJson(o);
        e.item = o.value(QLatin1String("item")).toInt();
        e.items = o.value(QLatin1String("items")).toInt();
        e.file = o.value(QLatin1String("file")).toString();
        e.size = o.value(QLatin1String("size")).toInteger();
        e.bytes = o.value(QLatin1String("bytes")).toInteger();
        e.uploadBytes = o.value(QLatin1String("upload_bytes")).toInteger();
        e.uploadSize = o.value(QLatin1String("upload_size")).toInteger();
        e.percent = o.value(QLatin1String("percent")).toDouble();
        e.seconds = o.value(QLatin1String("seconds")).toDouble();
        e.outcome = o.value(QLatin1String("outcome")).toString();
        e.board = o.value(QLatin1String("board")).toString();
        e.sha256 = o.value(QLatin1String("sha256")).toString();
        e.note = o.value(QLatin1String("note")).toString();
        e.exitCode = o.value(QLatin1String("exit_code")).toInt();
        e.exitStatus = o.value(QLatin1String("exit_status")).toInt();
        e.meaning = o.value(QLatin1String("meaning")).toString();
        if (o.value(QLatin1String("after")).isObject())
            e.after = Device::fromJson(o.value(QLatin1String("after")).toObject());
        if (o.value(QLatin1String("expected")).isObject())
            e.expected = o.value(QLatin1String("expected"));
        return e;
    }

    static std::optional<Event> fromLine(const QByteArray &line)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return std::nullopt;
        return fromJson(doc.object());
    }
};

} // namespace platform::progress
