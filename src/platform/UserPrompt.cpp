/*
 * Routes requests through one process-wide pointer, with a scripted prompt standing in while none
 * is set. The wrappers build a request and hand it to ask() of the prompt in use. The scripted
 * prompt records a request, tells its observer, and only then picks an answer. For a modeless
 * dialog, the prompt and the returned handle share one small state.
 */
#include "platform/UserPrompt.h"

namespace platform {
namespace {
ScriptedPrompt &defaultPrompt()
{
    static ScriptedPrompt prompt;
    return prompt;
}
// Not owned: whoever sets a prompt must keep it alive until another one or nullptr is set.
UserPrompt *current = nullptr;
} // namespace

UserPrompt &userPrompt() { return current ? *current : defaultPrompt(); }
void setUserPrompt(UserPrompt *prompt) { current = prompt; }

void showError(const QString &text, const QString &caption)
{
    userPrompt().ask({PromptKind::Error, caption, text});
}

void showInformation(const QString &text, const QString &caption)
{
    userPrompt().ask({PromptKind::Information, caption, text});
}

bool askYesNo(const QString &text, const QString &caption)
{
    // No and Closed both come back as false.
    return userPrompt().ask({PromptKind::YesNo, caption, text}) == PromptAnswer::Yes;
}

PromptAnswer askAbortRetryIgnore(const QString &text, const QString &caption)
{
    return userPrompt().ask({PromptKind::AbortRetryIgnore, caption, text});
}

QStringList ScriptedPrompt::textsOf(PromptKind kind) const
{
    QStringList texts;
    for (const PromptRequest &r : asked)
        if (r.kind == kind)
            texts << r.text;
    return texts;
}

struct ScriptedPrompt::Shown {
    std::function<void()> onClose;
    bool open = true;
};

namespace {
class ScriptedModeless : public ModelessPrompt {
public:
    explicit ScriptedModeless(std::function<void()> gone) : m_gone(std::move(gone)) {}
    ~ScriptedModeless() override { m_gone(); }

private:
    std::function<void()> m_gone;
};
} // namespace

std::unique_ptr<ModelessPrompt> ScriptedPrompt::show(const PromptRequest &request, std::function<void()> onClose)
{
    auto shown = std::make_shared<Shown>();
    shown->onClose = std::move(onClose);
    // A second show() replaces this state, so modelessOpen() then speaks only for the newest
    // dialog.
    m_shown = shown;
    asked.append(request);
    if (onAsk)
        onAsk(request);
    // The handle holds the shared state, not the prompt, so it may outlive the prompt.
    return std::make_unique<ScriptedModeless>([shown] { shown->open = false; });
}

bool ScriptedPrompt::modelessOpen() const { return m_shown && m_shown->open; }

void ScriptedPrompt::closeModeless()
{
    if (!modelessOpen())
        return;
    // Cleared before the handler runs, so a closeModeless() from inside it returns at once.
    m_shown->open = false;
    if (m_shown->onClose)
        m_shown->onClose();
}

PromptAnswer ScriptedPrompt::ask(const PromptRequest &request)
{
    asked.append(request);
    // The observer runs before the queue is looked at, so it can still append the answer to this
    // very request.
    if (onAsk)
        onAsk(request);
    if (!answers.isEmpty())
        return answers.takeFirst();
    switch (request.kind) {
    case PromptKind::YesNo: return PromptAnswer::Yes;
    case PromptKind::AbortRetryIgnore:
    case PromptKind::ErrorAbort: return PromptAnswer::Abort;
    default: return PromptAnswer::Ok;
    }
}

} // namespace platform
