#pragma once
#include <QStringList>
#include <QTextStream>

namespace packages {

// "--list-package PATH [-comN]": loads PATH as the window would for port N
// ("NONE" without -com) and prints the item rows and the clock row, tab
// separated under the header "tick enabled item file size". Opens no
// window. Returns 0; 1 when the load showed an error box (its text goes to
// err) or PATH names no file; 2 for wrong arguments.
int RunListPackage(const QStringList &arguments, bool primaryFwAsFirst, QTextStream &out, QTextStream &err);

// The text as the grid draws it: "&&" shows as "&", a single "&" marks the
// next character and is not shown.
QString DisplayedText(const QString &cellText);

} // namespace packages
