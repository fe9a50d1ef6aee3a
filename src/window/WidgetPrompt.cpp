#include "window/WidgetPrompt.h"

#include "window/f_startDevice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <cstdio>

using platform::PromptAnswer;
using platform::PromptKind;

namespace {
// A message box that tells a close (close button, Escape, close()) from a
// click: QMessageBox would take either for its escape button, and a box
// with only OK would then answer OK.
class PromptBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedWithoutAnswer = false;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->matches(QKeySequence::Cancel)) {
            close();
            return;
        }
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent *e) override
    {
        closedWithoutAnswer = true;
        QDialog::closeEvent(e); // rejects the modal box
    }
};

class ShownDialog : public platform::ModelessPrompt {
public:
    explicit ShownDialog(TForm_StartDevice *form) : m_form(form) {}
    ~ShownDialog() override
    {
        if (m_form) {
            m_form->FormClose = nullptr; // going away is no close by the user
            delete m_form;
        }
    }

private:
    QPointer<TForm_StartDevice> m_form;
};
} // namespace

std::unique_ptr<platform::ModelessPrompt> WidgetPrompt::show(const platform::PromptRequest &request,
                                                             std::function<void()> onClose)
{
    QWidget *const main = mainWindow();
    auto *form = new TForm_StartDevice(main);
    if (!request.caption.isEmpty())
        form->setWindowTitle(request.caption);
    form->FormClose = std::move(onClose);
    if (main)
        form->move(centredOn(main->frameGeometry(), form->frameGeometry().size()));
    form->show();
    form->raise();
    return std::make_unique<ShownDialog>(form);
}

QPoint WidgetPrompt::centredOn(const QRect &window, const QSize &box)
{
    return {window.left() + window.width() / 2 - box.width() / 2, window.top() + window.height() / 2 - box.height() / 2};
}

QWidget *WidgetPrompt::mainWindow() const
{
    if (m_mainWindow)
        return m_mainWindow;
    // While the main window is still being built (a bad option number during
    // its start-up) nobody has attached it yet: find it by its name.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(kMainWindowObjectName))
            return w;
    return nullptr;
}

PromptAnswer WidgetPrompt::ask(const platform::PromptRequest &request)
{
    if (m_answerClosed) {
        std::fprintf(stderr, "qorbin-usb: %s\n", qPrintable(request.text.trimmed()));
        std::fflush(stderr);
        return PromptAnswer::Closed;
    }
    QWidget *const main = mainWindow();
    PromptBox box(main);
    // Box texts quote devices and packages: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    QString caption = request.caption;
    switch (request.kind) {
    case PromptKind::Error:
    case PromptKind::StartDevice: // a dialog of its own (show); asked, it is an error box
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
        // Every question here confirms a risk (stop an upload, put older
        // firmware on): Enter must not be the Yes.
        box.setDefaultButton(QMessageBox::No);
        if (caption.isEmpty())
            caption = QStringLiteral("Confirmation");
        break;
    case PromptKind::AbortRetryIgnore:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        if (caption.isEmpty())
            caption = QStringLiteral("Error");
        break;
    case PromptKind::ErrorAbort:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Abort);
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
    if (main) {
        box.adjustSize();
        box.move(centredOn(main->frameGeometry(), box.frameGeometry().size()));
    }
    const int result = box.exec();
    if (box.closedWithoutAnswer)
        return PromptAnswer::Closed;
    switch (result) {
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Abort: return PromptAnswer::Abort;
    case QMessageBox::Retry: return PromptAnswer::Retry;
    case QMessageBox::Ignore: return PromptAnswer::Ignore;
    default: return request.kind == PromptKind::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
    }
}
