#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace platform {

// Every message box and dialog of the system asks the user through this one
// interface. The window implements it with dialogs centred on itself; tests
// answer from a script.
enum class PromptKind { Error, Information, Warning, YesNo, AbortRetryIgnore, OkCancel };
// Closed: the box was closed with its close button or Escape, which never
// counts as any of its buttons (an OK-only box closed so is not an OK).
enum class PromptAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore, Closed };

struct PromptRequest {
    PromptKind kind = PromptKind::Information;
    QString caption;
    QString text;
};

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    virtual PromptAnswer ask(const PromptRequest &request) = 0;
};

// The prompt in use; a ScriptedPrompt that answers the default until set.
UserPrompt &userPrompt();
void setUserPrompt(UserPrompt *prompt); // nullptr restores the default

// Convenience wrappers.
void showError(const QString &text, const QString &caption = {});
void showInformation(const QString &text, const QString &caption = {});
bool askYesNo(const QString &text, const QString &caption = {});
PromptAnswer askAbortRetryIgnore(const QString &text, const QString &caption = {});

// Answers from a queue and records every request. With an empty queue it
// gives the default answer of the kind (Ok, Yes, Abort, Ok).
class ScriptedPrompt : public UserPrompt {
public:
    PromptAnswer ask(const PromptRequest &request) override;

    // The texts of the requests of one kind, in order.
    QStringList textsOf(PromptKind kind) const;

    QList<PromptAnswer> answers;          // consumed front first
    QList<PromptRequest> asked;           // every request, in order
    std::function<void(const PromptRequest &)> onAsk; // optional observer
};

} // namespace platform
