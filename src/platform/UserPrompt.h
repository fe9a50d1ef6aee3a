#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace platform {

// Every message box and dialog of the system asks the user through this one
// interface. The window implements it with dialogs centred on itself; tests
// answer from a script.
// StartDevice is the modeless "Digital Firmware not available" dialog
// (shown with UserPrompt::show, never asked).
// ErrorAbort: an error box whose single button is Abort (a transfer that
// broke off: there is nothing to confirm, the job is over).
enum class PromptKind { Error, Information, Warning, YesNo, AbortRetryIgnore, OkCancel, StartDevice, ErrorAbort };
// Closed: the box was closed with its close button or Escape, which never
// counts as any of its buttons (an OK-only box closed so is not an OK).
enum class PromptAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore, Closed };

struct PromptRequest {
    PromptKind kind = PromptKind::Information;
    QString caption;
    QString text;
};

// A dialog shown without waiting for it. It goes away with its handle; that
// is not a close by the user and runs no close handler.
class ModelessPrompt {
public:
    virtual ~ModelessPrompt() = default;
};

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    virtual PromptAnswer ask(const PromptRequest &request) = 0;
    // Shows a modeless dialog and returns at once; onClose runs when the
    // user closes it (close button or Escape).
    virtual std::unique_ptr<ModelessPrompt> show(const PromptRequest &request, std::function<void()> onClose) = 0;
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
    // Records the request (in asked) and keeps the dialog open until its
    // handle goes or closeModeless() closes it as the user would.
    std::unique_ptr<ModelessPrompt> show(const PromptRequest &request, std::function<void()> onClose) override;
    bool modelessOpen() const;
    void closeModeless();

    // The texts of the requests of one kind, in order.
    QStringList textsOf(PromptKind kind) const;

    QList<PromptAnswer> answers;          // consumed front first
    QList<PromptRequest> asked;           // every request, in order
    std::function<void(const PromptRequest &)> onAsk; // optional observer (also told of shown dialogs)

private:
    struct Shown;
    std::shared_ptr<Shown> m_shown;
};

} // namespace platform
