/*
 * Builds a fixed-size modal dialog with a logo, product texts and a clickable link. The
 * constructor only creates and styles the widgets; showEvent fills in the texts through FormShow
 * on each showing and then centres the dialog. The link is a plain label, so eventFilter turns
 * mouse events on it into Label_LinkClick, which passes the address to the replaceable UrlOpener
 * and closes the dialog.
 */
#include "window/f_about.h"
#include "settings/ExeVersion.h"
#include "window/Logo.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QUrl>

namespace {
QLabel *makeLabel(QWidget *parent, const char *name, QRect geometry, int pixelSize, bool underline = false)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixelSize);
    f.setBold(true);
    f.setUnderline(underline);
    l->setFont(f);
    return l;
}
} // namespace

// Hands out a reference to one static function object, so an assignment through it changes the
// opener for all later clicks in the process.
std::function<void(const QString &)> &TForm_About::UrlOpener()
{
    static std::function<void(const QString &)> opener = [](const QString &url) {
        QDesktopServices::openUrl(QUrl(url));
    };
    return opener;
}

TForm_About::TForm_About(QWidget *owner, const QString &caption)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form_About"));
    setWindowTitle(caption);
    setModal(true);
    setFixedSize(534, 230);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    Picture_Logo = new QLabel(this);
    Picture_Logo->setObjectName(QStringLiteral("Picture_Logo"));
    Picture_Logo->setGeometry(8, 8, 195, 130);
    Picture_Logo->setScaledContents(true);
    Picture_Logo->setPixmap(MakeLogoPixmap(QSize(195, 130)));

    Label_ProductName = makeLabel(this, "Label_ProductName", {214, 18, 310, 29}, 24);
    Label_ProductName2 = makeLabel(this, "Label_ProductName2", {214, 69, 310, 29}, 19);
    Label_Version = makeLabel(this, "Label_Version", {214, 112, 310, 31}, 24);
    // Replaces the centring from makeLabel, so the version text sits at the bottom of its 31 pixel
    // high box.
    Label_Version->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    QPalette black = Label_Version->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label_Version->setPalette(black);
    Label_Link = makeLabel(this, "Label_Link", {8, 200, 516, 20}, 16, true);
    QPalette blue = Label_Link->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    Label_Link->setPalette(blue);
    Label_Link->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal; the filter lets this dialog see the label's mouse events
    // before the label does.
    Label_Link->installEventFilter(this);
}

void TForm_About::showEvent(QShowEvent *event)
{
    FormShow();
    // On an available area of 1920 x 1040 at 0,0 the centre is (959, 519); less half of 534 x 230
    // this gives (692, 404).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}

void TForm_About::FormShow()
{
    const CExeVersion version;
    const QString product = version.ProductName();
    Label_ProductName->setText(ProductNameFirstLine(product));
    Label_ProductName2->setText(ProductNameSecondLine(product));
    Label_Version->setText(AboutVersionText(version.Major(), version.Minor(), version.Release()));
    Label_Link->setText(WebAddress());
}

void TForm_About::keyPressEvent(QKeyEvent *event)
{
    // Only Shift, Alt and Ctrl count as modifiers here, so Escape with another modifier flag still
    // closes.
    if (event->key() == Qt::Key_Escape
        && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))) {
        reject();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        return; // with a modifier Escape does nothing
    QDialog::keyPressEvent(event);
}

bool TForm_About::eventFilter(QObject *watched, QEvent *event)
{
    // The button is not examined, so a release of any mouse button counts as a click. Returning
    // true keeps the event from the label.
    if (watched == Label_Link
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)) {
        Label_LinkClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_About::Label_LinkClick()
{
    const QString url = WebAddress();
    // An empty address or an empty opener skips the call; the dialog closes with accept() in
    // either case.
    if (!url.isEmpty() && UrlOpener())
        UrlOpener()(url);
    accept();
}
