#pragma once
// StatusBar1: three panels, each an optional image and a text. Panel 0
// (width 100) shows the version, panel 1 (the rest minus 260) messages,
// panel 2 (width 125) the port state.
#include <QStatusBar>

class QLabel;

// Images of the status panels.
inline constexpr int kNoImage = -1;
inline constexpr int kImageProblem = 22;
inline constexpr int kImagePortOpened = 35;
inline constexpr int kImagePortClosed = 36;

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int kPanelCount = 3;
    // Room for the icon and " COM255 not available".
    static constexpr int kPortPanelWidth = 165;
    explicit TStatusBar(QWidget *parent = nullptr);

    void SetPanel(int panel, const QString &text, int image = kNoImage);
    void ClearPanel(int panel) { SetPanel(panel, QString(), kNoImage); }
    QString PanelText(int panel) const;
    int PanelImage(int panel) const;
    int PanelWidth(int panel) const;
    // The panel under x (from the left edge of panel 0): widths added from the left until
    // the sum exceeds x; the last panel when it never does.
    int PanelAt(int x) const;

signals:
    void PanelDoubleClicked(int panel);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct Panel {
        QWidget *frame = nullptr;
        QLabel *image = nullptr;
        QLabel *text = nullptr;
        int imageIndex = kNoImage;
    };
    Panel m_panels[kPanelCount];
    QWidget *m_row = nullptr; // holds the panels; its left edge is panel 0's
};
