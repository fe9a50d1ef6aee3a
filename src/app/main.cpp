// Program entry: help, (later) headless modes, or the main window.
#include "app/CommandLine.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (IsHelpRequest(args)) {
        QCoreApplication app(argc, argv);
        ShowUsage();
        return 0;
    }
    return 0;
}
