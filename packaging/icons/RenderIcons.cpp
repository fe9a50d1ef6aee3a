// Draws the application icon from the window's logo (the blue "KX TECHKIT"
// frame of src/window/Logo.cpp) into a hicolor icon tree: a scalable SVG and
// PNGs for the usual sizes. Run at build time, so the source tree carries no
// picture files. Letters become outlines, so the SVG needs no fonts.
//
// usage: qorbin-render-icons OUTDIR   (writes OUTDIR/hicolor/...)
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

namespace {
const QColor kBlue(0x00, 0x60, 0x95); // the logo's dark blue
// makeDrawing places everything between 0 and 256 on both axes. The SVG takes this square as its
// viewBox and writePng scales by it, so one set of coordinates serves both.
constexpr double kUnits = 256;         // the drawing's own square

// The frame is the middle line of the border, and the stroke reaches half of penWidth beyond it.
// The small drawing ends 14 - 24 / 2 = 2 units from the edge, the full one 10 - 12 / 2 = 4, so
// neither is cut off.
struct Drawing {
    QRectF frame;
    double radius;
    double penWidth;
    QPainterPath letters;
};

// Outlines of text in the logo's bold face, centred on a point.
QPainterPath centredText(const QString &text, double pixelSize, QPointF centre)
{
    QFont f(QStringLiteral("Arial"));
    f.setBold(true);
    f.setPixelSize(qRound(pixelSize));
    QPainterPath p;
    p.addText(0, 0, f, text);
    // addText puts the baseline at the origin, not the middle of the letters. The finished
    // outlines are measured and their centre is moved onto the wanted point, whichever font stands
    // in for Arial.
    const QRectF r = p.boundingRect();
    return p.translated(centre - r.center());
}

// The full logo for large sizes; "KX" alone where "TECHKIT" would be a smear.
Drawing makeDrawing(bool small)
{
    Drawing d;
    if (small) {
        d.frame = QRectF(14, 14, 228, 228);
        d.radius = 36;
        d.penWidth = 24;
        d.letters = centredText(QStringLiteral("KX"), 150, {128, 128});
    } else {
        d.frame = QRectF(10, 10, 236, 236);
        d.radius = 30;
        d.penWidth = 12;
        d.letters = centredText(QStringLiteral("KX"), 104, {128, 104});
        d.letters.addPath(centredText(QStringLiteral("TECHKIT"), 36, {128, 186}));
    }
    return d;
}

void paint(QPainter &p, const Drawing &d)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBlue, d.penWidth));
    p.setBrush(Qt::white);
    p.drawRoundedRect(d.frame, d.radius, d.radius);
    // The letters are only filled; the frame's pen would run round each outline and thicken it.
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPath(d.letters);
}

// Two decimals, then the trailing zeros and a bare point go: 36 becomes "36.00" and then "36". The
// point is always there, so the zeros of 100 are kept.
QString num(double v) { return QString::number(v, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.?0+$"))); }

// Writes no closing command: a fill closes each subpath by itself, and the letters have no stroke
// that would show a gap.
QString svgPathData(const QPainterPath &path)
{
    QString out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out += QStringLiteral("M%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::LineToElement:
            out += QStringLiteral("L%1 %2").arg(num(e.x), num(e.y));
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element to = path.elementAt(i + 2);
            out += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                       .arg(num(e.x), num(e.y), num(c2.x), num(c2.y), num(to.x), num(to.y));
            // A curve takes three elements: the first control point, the second one and the end
            // point. The last two were read above, so the loop must step over them.
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return out;
}

bool writeSvg(const QString &file, const Drawing &d)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream s(&f);
    const QString blue = kBlue.name();
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kUnits << "\" height=\"" << kUnits
      << "\" viewBox=\"0 0 " << kUnits << ' ' << kUnits << "\">\n"
      << "  <title>Qorbin - USB</title>\n"
      << "  <rect x=\"" << num(d.frame.x()) << "\" y=\"" << num(d.frame.y()) << "\" width=\""
      << num(d.frame.width()) << "\" height=\"" << num(d.frame.height()) << "\" rx=\"" << num(d.radius)
      << "\" fill=\"#ffffff\" stroke=\"" << blue << "\" stroke-width=\"" << num(d.penWidth) << "\"/>\n"
      << "  <path fill=\"" << blue << "\" fill-rule=\""
      << (d.letters.fillRule() == Qt::WindingFill ? "nonzero" : "evenodd") << "\" d=\""
      << svgPathData(d.letters) << "\"/>\n"
      << "</svg>\n";
    // Text may wait in the stream's buffer until this point, so a full disk shows in error() only
    // after the flush.
    s.flush();
    return f.error() == QFile::NoError;
}

bool writePng(const QString &file, int size, const Drawing &d)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(size / kUnits, size / kUnits);
    paint(p, d);
    p.end();
    return img.save(file, "PNG");
}
} // namespace

int main(int argc, char *argv[])
{
    // Build machines have no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is loaded in this constructor, so the variable has to be set before it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: qorbin-render-icons OUTDIR\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
    const Drawing full = makeDrawing(false);
    const Drawing small = makeDrawing(true);
    bool ok = QDir().mkpath(root + QStringLiteral("/scalable/apps")) &&
              writeSvg(root + QStringLiteral("/scalable/apps/qorbin-usb.svg"), full);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = root + QStringLiteral("/%1x%1/apps").arg(size);
        // After one failure ok stays false and no later size is written. At 32 pixels the 36 unit
        // "TECHKIT" would be 4.5 pixels in size, so the small drawing is used up to there; at 48
        // it gets 6.75.
        ok = ok && QDir().mkpath(dir) &&
             writePng(dir + QStringLiteral("/qorbin-usb.png"), size, size <= 32 ? small : full);
    }
    if (!ok) {
        std::fprintf(stderr, "qorbin-render-icons: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
