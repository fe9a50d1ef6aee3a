// Runs the --list-package code path: qorbin-list-package-bench PATH [-comN]
#include "packages/ListPackage.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout), err(stderr);
    return packages::RunListPackage(args, false, out, err);
}
