#include "platform/UserFolders.h"

#include <QFile>
#include <QMap>
#include <optional>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using platform::XdgFolder;

namespace {
// Sets (or with a null value unsets) variables for one case, and puts the
// earlier values back.
class Environment {
public:
    void set(const char *name, const char *value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        value ? qputenv(name, value) : qunsetenv(name);
    }
    ~Environment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            it.value() ? qputenv(it.key().constData(), *it.value()) : qunsetenv(it.key().constData());
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
} // namespace

// The folders an installed program and the station's ledger use: the home
// folder from the password database when HOME tells none, and an XDG
// variable only when it holds an absolute path.
TEST(UserFoldersTest, HomeAndXdgFoldersFollowTheRules)
{
    const passwd *entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const QString account = QFile::decodeName(entry->pw_dir);
    const struct {
        const char *what;
        const char *home;
        const char *xdg; // the kind's XDG variable
        XdgFolder kind;
        QString expected;
    } rows[] = {
        {"HOME unset", nullptr, nullptr, XdgFolder::Config, account + "/.config"},
        {"HOME empty", "", nullptr, XdgFolder::Cache, account + "/.cache"},
        {"HOME empty, data", "", "", XdgFolder::Data, account + "/.local/share"},
        {"HOME relative", "somewhere", nullptr, XdgFolder::Data, account + "/.local/share"},
        {"HOME set", "/srv/user/", nullptr, XdgFolder::Config, "/srv/user/.config"},
        {"config absolute", "/srv/user", "/etc/xdg-user/", XdgFolder::Config, "/etc/xdg-user"},
        {"config relative", "/srv/user", "conf", XdgFolder::Config, "/srv/user/.config"},
        {"cache relative", "/srv/user", "./cache", XdgFolder::Cache, "/srv/user/.cache"},
        {"data relative", "/srv/user", "data", XdgFolder::Data, "/srv/user/.local/share"},
        {"data absolute, HOME unset", nullptr, "/var/data", XdgFolder::Data, "/var/data"},
    };
    const char *variables[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"};
    for (const auto &row : rows) {
        Environment env;
        env.set("HOME", row.home);
        for (const char *v : variables)
            env.set(v, nullptr);
        env.set(variables[int(row.kind)], row.xdg);
        EXPECT_EQ(platform::xdgFolder(row.kind), row.expected) << row.what;
        if (!row.home || !*row.home) {
            EXPECT_EQ(platform::homeFolder(), account) << row.what;
        }
    }
}
