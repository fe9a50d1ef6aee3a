#pragma once
#include "platform/DeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace protocol {

// The characters before the first "\r\n" (the whole text without one);
// the text is emptied.
QByteArray TakeFirstLine(QByteArray &text);

// Cuts every complete line off the front; returns the last one cut, with its
// "\r\n" (empty when there was none). What follows the last "\r\n" stays.
QByteArray TakeLastLine(QByteArray &text);

// Tokens separated by runs of delimiter characters. A token that begins with
// a double quote or a back quote runs to the next quote of either kind and
// loses its quotes; it may hold delimiters and may be empty.
QList<QByteArray> SplitTokens(const QByteArray &text, const QByteArray &delimiters);

// The low byte of each character.
QByteArray NarrowText(const QString &text);

// C atol rules: leading white space, optional sign, decimal digits; 0 when
// there is no number. Saturates instead of overflowing.
long LeadingNumber(const QByteArray &text);

// major.minor of a device's version text, compared as numbers: "2.61\r\n"
// is 2, 61 and "3.7" is 3, 70 (hundredths, as in package names); a missing
// part is 0. An odd text ("3.7a") is read up to what is not a digit, and
// the diagnostics log says what was read.
using Version = platform::FirmwareVersion;
Version ParseVersion(const QByteArray &text);

} // namespace protocol
