// grab-screen OUT.png [WINDOW]: the primary screen of the display, or only
// the X window WINDOW (a number, as xdotool prints it), as a picture.
#include <QByteArray>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    bool isNumber = true;
    const WId window = argc == 3 ? QByteArray(argv[2]).toULongLong(&isNumber) : 0;
    if (argc < 2 || argc > 3 || !isNumber) {
        std::fputs("usage: grab-screen OUT.png [WINDOW]\n", stderr);
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(window).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "grab-screen: cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
