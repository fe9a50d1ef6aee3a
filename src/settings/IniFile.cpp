#include "settings/IniFile.h"
#include "settings/IntText.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// "[Name]" -> Name (trimmed); false when the line is no section header.
bool sectionName(const QString &line, QString &name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return false;
    const qsizetype close = t.indexOf(u']');
    name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
    return true;
}

// "Key = value" -> Key and the raw text after '='; comments are no keys.
bool keyLine(const QString &line, QString &key, QString &rest)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';'))
        return false;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    key = line.left(eq).trimmed();
    rest = line.mid(eq + 1);
    return true;
}

QString unquote(const QString &raw)
{
    QString v = raw.trimmed();
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

// Index of the first header of the section, -1 when absent.
qsizetype findSection(const QStringList &lines, const QString &section)
{
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (sectionName(lines[i], name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString defaultEol()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}
} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}
IniFile::~IniFile() = default;

IniFile::Text IniFile::readText(const QString &path)
{
    Text text;
    text.eol = defaultEol();
    text.exists = QFileInfo::exists(path);
    if (!text.exists)
        return text;
    // Only a regular file is read, and only as much as a settings file can
    // be: a FIFO must not block the start, /dev/zero must not fill memory.
    QFile f;
    QString why;
    if (!platform::openRegularFile(f, path, &why)) {
        text.readable = false;
        text.problem = why;
        return text;
    }
    const QByteArray bytes = f.read(kMaxSize + 1);
    if (bytes.size() > kMaxSize) {
        text.readable = false;
        text.problem = QStringLiteral("larger than 1 MiB");
        return text;
    }
    if (f.error() != QFileDevice::NoError) {
        text.readable = false;
        text.problem = f.errorString();
        return text;
    }
    // Latin-1 maps every byte to one character and back, so comments, keys
    // and values in any 8-bit encoding survive a save unchanged.
    QString all = QString::fromLatin1(bytes);
    if (all.contains(QStringLiteral("\r\n")))
        text.eol = QStringLiteral("\r\n");
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (all.endsWith(u'\n')) {
        all.chop(1);
    } else if (all.endsWith(u'\r')) {
        // The last line was cut after its CR, which ends it. An LF file keeps
        // no CR at its end at all: the LF of the next save would make it a
        // CR LF, and the save after that would turn the whole file into CR LF.
        all.chop(1);
        while (text.eol == QLatin1String("\n") && all.endsWith(u'\r'))
            all.chop(1);
    }
    if (!all.isEmpty())
        text.lines = all.split(u'\n');
    return text;
}

bool IniFile::findValue(const QStringList &lines, const QString &section, const QString &key, QString &value)
{
    const qsizetype start = findSection(lines, section);
    if (start < 0)
        return false;
    QString name, k, rest;
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        if (sectionName(lines[i], name))
            break;
        if (keyLine(lines[i], k, rest) && k.compare(key, Qt::CaseInsensitive) == 0) {
            value = unquote(rest);
            return true;
        }
    }
    return false;
}

void IniFile::writeValue(QStringList &lines, const QString &section, const QString &key, const QString &value)
{
    const qsizetype start = findSection(lines, section);
    if (start < 0) {
        if (!lines.isEmpty() && !lines.back().trimmed().isEmpty())
            lines.append(QString());
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(key + QLatin1Char('=') + value);
        return;
    }
    QString name, k, rest;
    qsizetype lastContent = start;
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        if (sectionName(lines[i], name))
            break;
        if (keyLine(lines[i], k, rest) && k.compare(key, Qt::CaseInsensitive) == 0) {
            lines[i] = k + QLatin1Char('=') + value; // in place, the file's own spelling of the key
            return;
        }
        if (!lines[i].trimmed().isEmpty())
            lastContent = i;
    }
    lines.insert(lastContent + 1, key + QLatin1Char('=') + value);
}

void IniFile::bind(const QString &section, const QString &key, void *address, IniFileItem::Type type)
{
    for (auto &item : m_items) {
        if (item->section.compare(section, Qt::CaseInsensitive) == 0
            && item->key.compare(key, Qt::CaseInsensitive) == 0 && item->type == type) {
            item->address = address;
            return;
        }
    }
    auto item = std::make_unique<IniFileItem>();
    item->section = section;
    item->key = key;
    item->address = address;
    item->type = type;
    m_items.push_back(std::move(item));
}

void IniFile::BindBool(const QString &section, const QString &key, bool *variable, bool def)
{
    *variable = def;
    bind(section, key, variable, IniFileItem::Bool);
}

void IniFile::BindInt(const QString &section, const QString &key, int *variable, int def)
{
    *variable = def;
    bind(section, key, variable, IniFileItem::Int);
}

void IniFile::BindText(const QString &section, const QString &key, QString *variable, const QString &def)
{
    *variable = def;
    bind(section, key, variable, IniFileItem::Text);
}

void IniFile::Load()
{
    const Text text = readText(m_path);
    m_problem = text.problem;
    QString value;
    for (const auto &item : m_items) {
        if (!findValue(text.lines, item->section, item->key, value))
            continue;
        switch (item->type) {
        case IniFileItem::Bool: {
            bool &b = *static_cast<bool *>(item->address);
            b = StrToIntDef(value, b ? 1 : 0) != 0;
            break;
        }
        case IniFileItem::Int: {
            int &v = *static_cast<int *>(item->address);
            v = StrToIntDef(value, v);
            break;
        }
        case IniFileItem::Text:
            *static_cast<QString *>(item->address) = value;
            break;
        }
    }
}

bool IniFile::Save()
{
    Text text = readText(m_path);
    m_problem = text.problem;
    m_saveProblem = text.problem;
    // A file that exists but cannot be read would be replaced by our values
    // alone: refuse rather than lose its other lines.
    if (!text.readable)
        return false;
    // A read-only file stays untouched, also for a user (root) whom the
    // system would let write it anyway.
    const QFileInfo info(m_path);
    constexpr QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (text.exists && (!info.isWritable() || !(info.permissions() & anyWrite))) {
        m_saveProblem = QStringLiteral("the file is read-only");
        return false;
    }
    for (const auto &item : m_items) {
        QString value;
        switch (item->type) {
        case IniFileItem::Bool: value = *static_cast<bool *>(item->address) ? QStringLiteral("1") : QStringLiteral("0"); break;
        case IniFileItem::Int: value = QString::number(*static_cast<int *>(item->address)); break;
        case IniFileItem::Text: value = *static_cast<QString *>(item->address); break;
        }
        writeValue(text.lines, item->section, item->key, value);
    }
    // The new file is written beside the old one and takes its place whole.
    // Never in place: a full disk or a crash would leave it cut mid-line.
    // A folder that takes no new file leaves the settings as they were.
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly)) {
        m_saveProblem = QStringLiteral("its folder takes no new file (%1)").arg(out.errorString());
        return false;
    }
    const QByteArray bytes = (text.lines.join(text.eol) + text.eol).toLatin1();
    if (out.write(bytes) != bytes.size()) {
        m_saveProblem = out.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        m_saveProblem = out.errorString();
        return false;
    }
    return true;
}

QString IniFile::ReadDirect(const QString &section, const QString &key) const
{
    const Text text = readText(m_path);
    QString value;
    return findValue(text.lines, section, key, value) ? value : QString();
}
