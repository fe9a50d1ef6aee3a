#include "platform/UserPrompt.h"

namespace platform {
namespace {
ScriptedPrompt &defaultPrompt()
{
    static ScriptedPrompt prompt;
    return prompt;
}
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

PromptAnswer ScriptedPrompt::ask(const PromptRequest &request)
{
    asked.append(request);
    if (onAsk)
        onAsk(request);
    if (!answers.isEmpty())
        return answers.takeFirst();
    switch (request.kind) {
    case PromptKind::YesNo: return PromptAnswer::Yes;
    case PromptKind::AbortRetryIgnore: return PromptAnswer::Abort;
    default: return PromptAnswer::Ok;
    }
}

} // namespace platform
