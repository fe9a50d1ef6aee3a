#pragma once
#include <QString>

namespace packages {

// What a member is, by the kind that follows its model prefix, compared
// without regard to case. The description and the board an image goes to
// both come from here, so a row can only go where its text says.
enum class ItemKind { None, Format, Firmware, Primary, Secondary, UserInterface };
ItemKind KindOfItem(const QString &fileName);

// The text shown in the Item column for a file name (without folder); empty
// for names that do not follow the member naming rules.
QString DescribeItem(const QString &fileName);

// "290" -> "2.90", "50904" -> "5.09.04", "12" -> "1".
QString FormatVersion(const QString &digits);

// The language named by a three-letter code; an unknown code gives itself in
// upper case and found = false.
QString LanguageName(const QString &code, bool *found = nullptr);

// The letters "a"-"z", "A"-"Z" at the end of text.
QString TrailingLetters(const QString &text);

} // namespace packages
