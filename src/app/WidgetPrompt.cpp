/*
 * Shows a prompt request as a modal QMessageBox and translates the button pressed into a
 * PromptAnswer. The request's kind selects the icon, the buttons and the caption used when the
 * request brings none. With a main window set, the box is centred on it.
 */
#include "app/WidgetPrompt.h"

#include <QMessageBox>

using platform::PromptAnswer;
using platform::PromptKind;

// Halves are integer divisions. A window at left 100, 800 wide, with a box 300 wide gives 100 +
// 400 - 150 = 350. A box larger than the window starts left of or above it.
QPoint WidgetPrompt::centredOn(const QRect &window, const QSize &box)
{
    return {window.left() + window.width() / 2 - box.width() / 2, window.top() + window.height() / 2 - box.height() / 2};
}

PromptAnswer WidgetPrompt::ask(const platform::PromptRequest &request)
{
    QMessageBox box(m_mainWindow);
    box.setText(request.text);
    QString caption = request.caption;
    switch (request.kind) {
    case PromptKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        if (caption.isEmpty())
            caption = QStringLiteral("Error");
        break;
    case PromptKind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        if (caption.isEmpty())
            caption = QStringLiteral("Information");
        break;
    case PromptKind::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        if (caption.isEmpty())
            caption = QStringLiteral("Warning");
        break;
    case PromptKind::YesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        if (caption.isEmpty())
            caption = QStringLiteral("Confirmation");
        break;
    case PromptKind::AbortRetryIgnore:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        if (caption.isEmpty())
            caption = QStringLiteral("Error");
        break;
    case PromptKind::OkCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        if (caption.isEmpty())
            caption = QStringLiteral("Confirmation");
        break;
    }
    box.setWindowTitle(caption);
    if (m_mainWindow) {
        // The box has not been shown yet, so it is sized to its contents first; centring needs
        // that size.
        box.adjustSize();
        box.move(centredOn(m_mainWindow->frameGeometry(), box.frameGeometry().size()));
    }
    switch (box.exec()) {
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Abort: return PromptAnswer::Abort;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    case QMessageBox::Ignore: return PromptAnswer::Ignore;
    // Ok arrives here too, having no case of its own. For a YesNo request any result not listed
    // counts as No, so only a press of Yes gives consent.
    default: return request.kind == PromptKind::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
}
