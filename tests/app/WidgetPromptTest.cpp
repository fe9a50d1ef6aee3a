/*
 * Drives the prompts of WidgetPrompt as a user would, with keys, clicks and window closes, and
 * checks the answer each one gives. The boxes asked through askAndDo block their caller, so a
 * timer does the user's part from inside the box's own event loop. The start-device dialog does
 * not block: show returns a handle that owns the dialog, and a callback reports when the user
 * closes it.
 */
#include "window/WidgetPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using platform::PromptAnswer;
using platform::PromptKind;

namespace {
// Asks a real box and does `act` to it once it shows; the box is always
// gone within a bound, whatever `act` does.
PromptAnswer askAndDo(PromptKind kind, const std::function<void(QMessageBox &)> &act)
{
    WidgetPrompt prompt;
    QTimer actor;
    actor.setInterval(20);
    int ticks = 0;
    QObject::connect(&actor, &QTimer::timeout, [&] {
        // Null until the box is up; such ticks are not counted, so the action cannot come too
        // early.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The first tick that finds the box acts, later ones only wait. The 101st closes the box,
        // about two seconds after the action at 20 ms a tick.
        if (++ticks == 1)
            act(*box);
        else if (ticks > 100)
            box->done(-1); // the action did not end the box
    });
    // Must run before ask, which returns only when the box is gone.
    actor.start();
    return prompt.ask({kind, QStringLiteral("Qorbin COM3"), QStringLiteral("text")});
}
} // namespace

TEST(WidgetPrompt, ABoxClosedWithoutAButtonAnswersClosed)
{
    // A plain QMessageBox reports Escape as its escape button, such as Cancel, or No on a yes/no
    // box. Here each kind has to answer Closed instead, so that dismissing a box differs from
    // choosing a button.
    const PromptKind kinds[] = {PromptKind::Error,  PromptKind::Information,      PromptKind::Warning,
                                PromptKind::YesNo,  PromptKind::AbortRetryIgnore, PromptKind::OkCancel};
    for (const PromptKind kind : kinds) {
        SCOPED_TRACE(int(kind));
        EXPECT_EQ(askAndDo(kind,
                           [](QMessageBox &box) {
                               // Box texts quote devices and packages: never read as markup.
                               EXPECT_EQ(box.textFormat(), Qt::PlainText);
                               QTest::keyClick(&box, Qt::Key_Escape);
                           }),
                  PromptAnswer::Closed);
        EXPECT_EQ(askAndDo(kind, [](QMessageBox &box) { box.close(); }), PromptAnswer::Closed);
    }
}

TEST(WidgetPrompt, ButtonsAnswerThemselves)
{
    struct Case {
        PromptKind kind;
        QMessageBox::StandardButton button;
        PromptAnswer answer;
    };
    const Case cases[] = {
        {PromptKind::Information, QMessageBox::Ok, PromptAnswer::Ok},
        {PromptKind::Error, QMessageBox::Ok, PromptAnswer::Ok},
        {PromptKind::YesNo, QMessageBox::Yes, PromptAnswer::Yes},
        {PromptKind::YesNo, QMessageBox::No, PromptAnswer::No},
        {PromptKind::AbortRetryIgnore, QMessageBox::Retry, PromptAnswer::Retry},
        {PromptKind::OkCancel, QMessageBox::Cancel, PromptAnswer::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.button));
        EXPECT_EQ(askAndDo(c.kind, [&](QMessageBox &box) { QTest::mouseClick(box.button(c.button), Qt::LeftButton); }),
                  c.answer);
    }
    // Return on an OK-only box is OK; on a question (stop the upload, put
    // older firmware on) it is the safe No.
    EXPECT_EQ(askAndDo(PromptKind::Information, [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); }),
              PromptAnswer::Ok);
    EXPECT_EQ(askAndDo(PromptKind::YesNo, [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); }),
              PromptAnswer::No);
}

TEST(WidgetPrompt, TheStartDeviceDialogStaysOpenUntilClosedAndClosingItIsReported)
{
    WidgetPrompt prompt;
    const platform::PromptRequest request{PromptKind::StartDevice, QStringLiteral("Error"), QStringLiteral("text")};
    // The handle does not give out the widget, so the dialog is found by object name among the
    // visible top-level windows.
    const auto shownDialog = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form_StartDevice") && w->isVisible())
                return w;
        // The cast gives both returns the type QWidget *, which the lambda's deduced return type
        // needs.
        return static_cast<QWidget *>(nullptr);
    };
    struct Case {
        const char *what;
        std::function<void(QWidget &)> close;
    };
    for (const Case &c : {Case{"close button", [](QWidget &w) { w.close(); }},
                          Case{"Escape", [](QWidget &w) { QTest::keyClick(&w, Qt::Key_Escape); }}}) {
        SCOPED_TRACE(c.what);
        int closes = 0;
        auto handle = prompt.show(request, [&] { ++closes; });
        QWidget *dialog = shownDialog();
        // Stops the test here on null, as the lines below dereference the dialog.
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Error"));
        EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(closes, 0); // shown without waiting
        c.close(*dialog);
        EXPECT_EQ(closes, 1);
        // Drops this dialog before the next pass looks for its own by the same name.
        handle.reset();
    }
    // Freed by its owner: no close by the user.
    int closes = 0;
    auto handle = prompt.show(request, [&] { ++closes; });
    ASSERT_TRUE(shownDialog());
    handle.reset();
    // Resetting the handle takes the dialog off the screen at once, without running the callback.
    EXPECT_FALSE(shownDialog());
    EXPECT_EQ(closes, 0);
}
