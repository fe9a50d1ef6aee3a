#pragma once
#include "platform/EscapedText.h"

#include <QStringList>
#include <QTextStream>

namespace packages {

// "--list-package PATH [-comN]": loads PATH as the window would for port N
// ("NONE" without -com) and prints the item rows and the clock row, tab
// separated under the header "tick enabled item file size". Opens no
// window. Returns 0; 1 when the load showed an error box (its text and the
// reason go to err) or PATH names no regular file; 2 for wrong arguments.
int RunListPackage(const QStringList &arguments, bool primaryFwAsFirst, QTextStream &out, QTextStream &err,
                   bool json = false);

// Control characters written as "\n", "\t" or "\xNN", so that a name
// prints on one line and in one column.
using platform::EscapedText;

// The text as the grid draws it: "&&" shows as "&", a single "&" marks the
// next character and is not shown.
QString DisplayedText(const QString &cellText);

} // namespace packages
