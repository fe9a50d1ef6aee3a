/*
 * Lays out a status bar of three panels in a row widget of its own and maps double clicks back to
 * a panel number. SetPanel is the one place that changes a panel's text and image, and it keeps
 * the image number so that PanelImage can return it. PanelWidth holds the width rule that both the
 * layout of the middle panel and the hit test in PanelAt rely on, so the two agree as long as they
 * go through it.
 */
#include "window/StatusPanels.h"
#include "window/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {
// A closed port is the normal state between checks and uploads, not a
// failure: a grey ring, not the red cross of a cancel.
QIcon portClosedIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x80, 0x86, 0x8c), 2));
    p.drawEllipse(QRectF(3, 3, 10, 10));
    return QIcon(pixmap);
}

QIcon iconFor(const QStyle *style, int image)
{
    switch (image) {
    case kImageProblem: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case kImagePortOpened: return style->standardIcon(QStyle::SP_DialogApplyButton);
    case kImagePortClosed: return portClosedIcon();
    // An unknown number gives a null icon; SetPanel then shows an empty image label that still
    // takes its 16 pixels.
    default: return {};
    }
}
} // namespace

TStatusBar::TStatusBar(QWidget *parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("StatusBar1"));
    setSizeGripEnabled(false);
    auto *row = m_row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kPanelCount; ++i) {
        Panel &p = m_panels[i];
        p.frame = new QWidget(row);
        p.frame->setObjectName(QStringLiteral("StatusBar1_Panel%1").arg(i));
        auto *pl = new QHBoxLayout(p.frame);
        pl->setContentsMargins(3, 0, 3, 0);
        pl->setSpacing(3);
        p.image = new QLabel(p.frame);
        p.image->setFixedSize(16, 16);
        p.image->hide();
        p.text = new QLabel(p.frame);
        ShowPlainText(p.text); // messages quote devices and packages
        p.text->setObjectName(QStringLiteral("StatusBar1_Text%1").arg(i));
        pl->addWidget(p.image);
        pl->addWidget(p.text, 1);
        layout->addWidget(p.frame);
    }
    // The panels stand side by side from the left; what panel 1 leaves of
    // the width stays empty at the right end.
    layout->addStretch(1);
    // Only the outer panels get their width here. Panel 1 depends on the width of the bar and is
    // set in resizeEvent. The 100 must match case 0 of PanelWidth.
    m_panels[0].frame->setFixedWidth(100);
    m_panels[2].frame->setFixedWidth(kPortPanelWidth);
    addWidget(row, 1);
}

void TStatusBar::SetPanel(int panel, const QString &text, int image)
{
    if (panel < 0 || panel >= kPanelCount)
        return;
    Panel &p = m_panels[panel];
    p.text->setText(text);
    p.imageIndex = image;
    // A hidden label takes no room in the layout, so the text moves to the left edge of the panel.
    if (image == kNoImage) {
        p.image->clear();
        p.image->hide();
    } else {
        p.image->setPixmap(iconFor(style(), image).pixmap(16, 16));
        p.image->show();
    }
}

QString TStatusBar::PanelText(int panel) const
{
    return panel >= 0 && panel < kPanelCount ? m_panels[panel].text->text() : QString();
}

int TStatusBar::PanelImage(int panel) const
{
    return panel >= 0 && panel < kPanelCount ? m_panels[panel].imageIndex : kNoImage;
}

int TStatusBar::PanelWidth(int panel) const
{
    switch (panel) {
    case 0: return 100;
    // The 135 covers the 100 of panel 0 and 35 left free. A bar 800 wide gives 800 - 135 - 165 =
    // 500; below 300 the result is held at 0.
    case 1: return qMax(0, width() - 135 - kPortPanelWidth);
    case 2: return kPortPanelWidth;
    default: return 0;
    }
}

int TStatusBar::PanelAt(int x) const
{
    int sum = 0;
    for (int i = 0; i < kPanelCount; ++i) {
        sum += PanelWidth(i);
        // With panels of 100, 500 and 165, x = 599 is in panel 1 and x = 600 in panel 2, because
        // the sum must exceed x. A negative x gives panel 0.
        if (sum > x)
            return i;
    }
    return kPanelCount - 1;
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    m_panels[1].frame->setFixedWidth(PanelWidth(1));
}

void TStatusBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The bar keeps a margin before the panels: count from panel 0's edge.
    emit PanelDoubleClicked(PanelAt(m_row->mapFrom(this, event->position().toPoint()).x()));
    QStatusBar::mouseDoubleClickEvent(event);
}
