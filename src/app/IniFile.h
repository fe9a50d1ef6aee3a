#pragma once
// Binds program variables to (section, key) pairs of an INI file with the
// semantics of the Windows profile-string functions: section and key names
// are case-insensitive, a key is updated in place, every other line (comments
// included) is kept, missing sections are appended in the order they are
// first written. Written on QFile so that the file is never reformatted.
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
    // the variable's current value.
    void Load();

    // Writes every bound variable back, in binding order. False when the
    // file could not be written (read-only file or folder, ...); the file is
    // then left as it was.
    bool Save();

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
    };
    static Text readText(const QString &path);
    static bool findValue(const QStringList &lines, const QString &section, const QString &key, QString &value);
    static void writeValue(QStringList &lines, const QString &section, const QString &key, const QString &value);

private:
    void bind(const QString &section, const QString &key, void *address, IniFileItem::Type type);

    QString m_path;
    std::vector<std::unique_ptr<IniFileItem>> m_items;
};
