/*
 * Builds a fixed-size frameless window with a logo above a column of rich text labels. SetItem
 * fills the labels, ShowSplash centres the window and starts a single-shot timer, and the time-out
 * runs closeSplash. Closing only hides the window, so the object and its texts remain.
 */
#include "window/SplashScreen.h"
#include "window/Logo.h"

#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

TSplashScreen::TSplashScreen(QWidget *mainWindow)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("SplashScreen"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    auto *logo = new QLabel(this);
    logo->setPixmap(MakeLogoPixmap(QSize(160, 100)));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    for (int i = 0; i < kItemCount; ++i) {
        m_items[i] = new QLabel(this);
        m_items[i]->setObjectName(QStringLiteral("SplashScreen_Item%1").arg(i));
        m_items[i]->setTextFormat(Qt::RichText);
        m_items[i]->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_items[i]);
    }
    setFixedSize(360, 300);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kTimeoutMs);
    connect(m_timer, &QTimer::timeout, this, &TSplashScreen::closeSplash);
}

void TSplashScreen::SetItem(int index, const QString &html)
{
    if (index >= 0 && index < kItemCount)
        m_items[index]->setText(html);
}

QString TSplashScreen::Item(int index) const
{
    // An index outside 0 to 3 reads as empty, just as SetItem ignores it.
    return index >= 0 && index < kItemCount ? m_items[index]->text() : QString();
}

void TSplashScreen::Redraw()
{
    // repaint draws at once, so a new text appears even while start-up work keeps the event loop
    // waiting.
    if (isVisible())
        repaint();
}

void TSplashScreen::ShowSplash()
{
    if (const QScreen *screen = QWidget::screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // Starting a running timer begins the full interval again.
    m_timer->start();
}

void TSplashScreen::closeSplash()
{
    hide();
    // The QPointer turns null when the main window is destroyed, so a late time-out does not touch
    // it.
    if (m_mainWindow) {
        m_mainWindow->activateWindow();
        m_mainWindow->setFocus();
    }
}
