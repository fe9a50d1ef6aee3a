#include "station/StationWindow.h"

#include "station/DeviceRun.h"
#include "station/Station.h"
#include "station/StationColumns.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
constexpr int kFontPoints = 18;
// How wide a device's text may make its column, in digits; a
// longer one is elided, the whole of it in the tool tip.
constexpr int kPortChars = 7;
constexpr int kModelChars = 18;
constexpr int kSerialChars = 11;
constexpr int kReasonWordChars = 40; // a word of the reason longer than this cannot wrap: elided

// A tool tip shows rich text when its text looks like it: a device's text is
// escaped into one that is shown as written.
QString plainToolTip(const QString &text)
{
    return text.isEmpty() ? QString() : QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

// text on label as plain text, no wider than chars average characters.
void setElided(QLabel *label, const QString &text, int chars)
{
    const QFontMetrics fm(label->font());
    // Measured in digits, which are wider than the font's average letter: a
    // model's name or a serial of the usual length shows whole.
    const QString shown = fm.elidedText(text, Qt::ElideMiddle, fm.horizontalAdvance(QString(chars, QLatin1Char('0'))));
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : plainToolTip(text));
}

// The reason's words that could not wrap, elided.
QString wrappable(const QString &text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString &w : words)
        if (w.size() > kReasonWordChars)
            w = w.left(kReasonWordChars / 2) + QChar(0x2026) + w.right(kReasonWordChars / 2 - 1);
    return words.join(QLatin1Char(' '));
}

QString colourOf(DeviceRun::State s)
{
    switch (s) {
    case DeviceRun::State::Done: return QStringLiteral("#1b7a1b");
    case DeviceRun::State::Failed: return QStringLiteral("#c01818");
    case DeviceRun::State::Cancelled:
    case DeviceRun::State::Stopping: return QStringLiteral("#b36b00");
    default: return QStringLiteral("#1a4fa0");
    }
}
} // namespace

StationWindow::StationWindow(Station &station, QWidget *parent) : QWidget(parent), m_station(station)
{
    setWindowTitle(QStringLiteral("Qorbin - USB station"));
    QFont big = font();
    big.setPointSize(kFontPoints);
    setFont(big);
    auto *outer = new QVBoxLayout(this);
    m_title = new QLabel(QStringLiteral("%1  (%2 items)")
                             .arg(station::DeviceText(QFileInfo(station.settings().package).fileName()))
                             .arg(station.itemsInPackage()), this);
    QFont bold = big;
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setTextFormat(Qt::PlainText); // a package's name is shown as written
    m_title->setWordWrap(true);
    outer->addWidget(m_title);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(24);
    m_grid->setVerticalSpacing(12);
    for (const station::ColumnInfo &c : station::kColumns) {
        if (!c.windowHead)
            continue;
        auto *h = new QLabel(QString::fromLatin1(c.windowHead), this);
        h->setFont(bold);
        m_grid->addWidget(h, 0, gridColumn(c.column));
    }
    m_grid->setColumnStretch(gridColumn(station::Column::Item), 2);
    m_grid->setColumnStretch(gridColumn(station::Column::State), 3);
    outer->addLayout(m_grid);
    outer->addStretch();
    m_footer = new QLabel(QStringLiteral("F9: stop every upload"), this);
    outer->addWidget(m_footer);
    for (DeviceRun *run : station.runs())
        addRow(run);
    connect(&station, &Station::runAdded, this, &StationWindow::addRow);
    connect(&station, &Station::runChanged, this, [this](DeviceRun *run, const QString &) { updateRow(run); });
}

int StationWindow::gridColumn(station::Column column)
{
    int n = 0;
    for (const station::ColumnInfo &c : station::kColumns) {
        if (c.column == column)
            return n;
        if (c.windowHead)
            ++n;
    }
    return -1;
}

void StationWindow::fitScreen()
{
    // As wide as the rows need, never wider than the screen it is on: a
    // long reason wraps under the state instead.
    const QScreen *s = screen();
    const QRect room = s ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize want = sizeHint().expandedTo(size()).boundedTo(room.size());
    resize(want);
}

void StationWindow::addRow(DeviceRun *run)
{
    const int r = int(m_rows.size()) + 1;
    Row row;
    row.port = new QLabel(this);
    row.model = new QLabel(this);
    row.serial = new QLabel(this);
    // A device's texts are shown as written, never as markup.
    for (QLabel *l : {row.port, row.model, row.serial})
        l->setTextFormat(Qt::PlainText);
    row.bar = new QProgressBar(this);
    row.bar->setRange(0, 1000);
    row.bar->setMinimumHeight(40);
    row.bar->setMinimumWidth(140); // wider where the screen has room (the column stretches)
    // The bar's words beside its fill, not on it, where a style's fill
    // would cover them half.
    row.bar->setTextVisible(false);
    row.barText = new QLabel(this);
    auto *progress = new QWidget(this);
    auto *progressLayout = new QHBoxLayout(progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(row.bar, 1);
    progressLayout->addWidget(row.barText);
    row.state = new QLabel(this);
    row.state->setTextFormat(Qt::RichText);
    row.state->setWordWrap(true);
    row.state->setMinimumWidth(260);
    m_grid->addWidget(row.port, r, gridColumn(station::Column::Port));
    m_grid->addWidget(row.model, r, gridColumn(station::Column::Model));
    m_grid->addWidget(row.serial, r, gridColumn(station::Column::Serial));
    m_grid->addWidget(progress, r, gridColumn(station::Column::Item));
    m_grid->addWidget(row.state, r, gridColumn(station::Column::State));
    m_rows.insert(run, row);
    updateRow(run);
    fitScreen();
}

void StationWindow::updateRow(DeviceRun *run)
{
    const auto it = m_rows.constFind(run);
    if (it == m_rows.constEnd())
        return;
    const Row &row = *it;
    setElided(row.port, station::CellText(station::Column::Port, *run), kPortChars);
    setElided(row.model, station::CellText(station::Column::Model, *run), kModelChars);
    setElided(row.serial, station::CellText(station::Column::Serial, *run), kSerialChars);
    // The whole upload by its bytes, as the run's own total; the item count beside.
    row.bar->setValue(int(run->uploadPercent() * 10));
    row.barText->setText(run->items > 0 ? QStringLiteral("%1%  item %2").arg(station::CellText(station::Column::Percent, *run),
                                                                           station::CellText(station::Column::Item, *run))
                                        : QString());
    // The state in big letters; the reason under it, wrapped within the
    // column (the whole of it in the tool tip).
    QString text = run->stateText();
    if (run->hasExitCode && run->ended() && run->exitCode != 0)
        text += QStringLiteral(" (%1)").arg(run->exitCode);
    text = text.toHtmlEscaped();
    if (!run->reason.isEmpty() && run->state != DeviceRun::State::Running) {
        text += QStringLiteral("<br><span style=\"font-size: %1pt; font-weight: normal;\">%2</span>")
                    .arg(kFontPoints * 3 / 5)
                    .arg(wrappable(station::DeviceText(run->reason)).toHtmlEscaped());
    }
    row.state->setText(text);
    row.state->setToolTip(plainToolTip(station::DeviceText(run->reason)));
    row.state->setStyleSheet(QStringLiteral("color: white; background: %1; padding: 4px 10px; font-weight: bold; "
                                            "font-size: %2pt;")
                                 .arg(run->versionsDiffer() && run->state == DeviceRun::State::Done
                                          ? colourOf(DeviceRun::State::Cancelled) // done, but not as the package says
                                          : colourOf(run->state))
                                 .arg(kFontPoints));
    if (run->ended())
        fitScreen(); // room for the reason's lines
}

void StationWindow::showEnded(int status)
{
    m_ended = true;
    m_footer->setText(status == 0 ? QStringLiteral("Every device is done.")
                                  : QStringLiteral("Not every device is done (exit status %1).").arg(status));
}

bool StationWindow::askStop()
{
    // Only Yes stops: No, Escape and the close button leave the uploads going.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmation"),
                    QStringLiteral("Do you really want to stop upload?"), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void StationWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F9 && event->modifiers() == Qt::NoModifier) {
        if (!m_ended && !m_station.stopping() && askStop())
            m_station.requestStop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (m_ended) {
        event->accept();
        emit closed();
        return;
    }
    // Runs still go: closing is a Stop, asked first; the program ends when
    // the runs have.
    event->ignore();
    if (!m_station.stopping() && askStop())
        m_station.requestStop();
    if (m_station.stopping())
        m_quitWhenEnded = true;
}
