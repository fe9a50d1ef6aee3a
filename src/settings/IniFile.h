#pragma once
// Binds program variables to (section, key) pairs of an INI file with the
// semantics of the Windows profile-string functions: section and key names
// are case-insensitive, a key is updated in place, every other line (comments
// included) is kept, missing sections are appended in the order they are
// first written. Written on QFile so that the file is never reformatted.
// The file is 8-bit text: it is read and written as Latin-1, so that bytes
// the program does not own come back exactly as they were.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct IniFileItem {
    enum Type { Bool = 0, Int = 4, Text = 11 };
    QString section;
    QString key;
    void *address = nullptr;
    Type type = Int;
};

class IniFile {
public:
    explicit IniFile(QString path);
    ~IniFile();
    IniFile(const IniFile &) = delete;
    IniFile &operator=(const IniFile &) = delete;

    // Each sets the variable to the default at once and binds it. There is
    // no capacity: every binding is kept. Binding a (section, key) that is
    // already bound moves that binding to the new variable.
    void BindBool(const QString &section, const QString &key, bool *variable, bool def);
    void BindInt(const QString &section, const QString &key, int *variable, int def);
    void BindText(const QString &section, const QString &key, QString *variable, const QString &def);

    // Fills every bound variable from the file; whatever cannot be read
    // (missing file, section or key, a value that is not a number) leaves
    // the variable's current value. A file that is there but is not used
    // (see Problem) reads like a missing one.
    void Load();

    // Writes every bound variable back, in binding order. False when the
    // file could not be written (read-only file or folder, ...) or is not
    // used; the file is then left as it was.
    bool Save();

    // Why the file that is there was not read at the last Load or Save
    // (not a regular file, larger than kMaxSize, unreadable); empty when it
    // was read or is missing.
    const QString &Problem() const { return m_problem; }
    // Why the last Save left the file as it was (empty after a save that
    // wrote it, also for a read-only file).
    const QString &SaveProblem() const { return m_saveProblem; }

    // A settings file is a few kB; anything this large is not one.
    static constexpr qint64 kMaxSize = 1024 * 1024;

    // One value straight from the file, empty when absent.
    QString ReadDirect(const QString &section, const QString &key) const;

    const QString &path() const { return m_path; }
    int count() const { return static_cast<int>(m_items.size()); }
    const IniFileItem &item(int i) const { return *m_items[static_cast<size_t>(i)]; }

    // Profile-string primitives on a file's text, used by Load and Save.
    struct Text {
        QStringList lines;
        QString eol;
        bool exists = false;
        bool readable = true;
        QString problem; // why a file that exists is not readable
    };
    static Text readText(const QString &path);
    static bool findValue(const QStringList &lines, const QString &section, const QString &key, QString &value);
    static void writeValue(QStringList &lines, const QString &section, const QString &key, const QString &value);

private:
    void bind(const QString &section, const QString &key, void *address, IniFileItem::Type type);

    QString m_path;
    QString m_problem;
    QString m_saveProblem;
    std::vector<std::unique_ptr<IniFileItem>> m_items;
};
