#pragma once
// The GUI side of platform::UserPrompt: modal message boxes centred on the
// main window (left = window left + window width / 2 - box width / 2, top
// likewise).
#include "platform/UserPrompt.h"

#include <QPointer>
#include <QWidget>

// The object name of the main window (TForm_Qorbin_USB).
inline constexpr char kMainWindowObjectName[] = "Form_Qorbin_USB";

class WidgetPrompt : public platform::UserPrompt {
public:
    explicit WidgetPrompt(QWidget *mainWindow = nullptr) : m_mainWindow(mainWindow) {}
    void setMainWindow(QWidget *w) { m_mainWindow = w; }
    // Nobody looks at the window (--show-for): every box's text goes to
    // standard error and the box counts as closed at once.
    void setAnswerClosed(bool on) { m_answerClosed = on; }
    platform::PromptAnswer ask(const platform::PromptRequest &request) override;
    // The StartDevice dialog (TForm_StartDevice), owned by the main window,
    // centred on it and on top.
    std::unique_ptr<platform::ModelessPrompt> show(const platform::PromptRequest &request,
                                                   std::function<void()> onClose) override;

    // Where a box of this size goes: centred on the main window.
    static QPoint centredOn(const QRect &window, const QSize &box);

private:
    QWidget *mainWindow() const;
    QPointer<QWidget> m_mainWindow;
    bool m_answerClosed = false;
};
