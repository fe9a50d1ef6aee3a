#pragma once
// The start-up picture: four text items over the logo; closes itself after
// its time-out and hands the focus to the main window.
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

class TSplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemCount = 4;
    static constexpr int kTimeoutMs = 2000;
    explicit TSplashScreen(QWidget *mainWindow);

    void SetItem(int index, const QString &html);
    QString Item(int index) const;
    void Redraw();
    void ShowSplash();

private:
    void closeSplash();
    QPointer<QWidget> m_mainWindow;
    QLabel *m_items[kItemCount] = {};
    QTimer *m_timer = nullptr;
};
