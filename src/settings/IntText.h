#pragma once
// Text-to-integer conversion as the command line and the settings file read
// numbers: optional leading blanks, a sign, decimal digits or a hexadecimal
// number after "$" or "0x"; the value must fit a 32-bit signed integer.
#include <QString>
#include <stdexcept>

// Raised by StrToInt; what() is "'<text>' is not a valid integer value".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString &text);
    QString message() const { return QString::fromUtf8(what()); }
};

bool TryStrToInt(const QString &text, int &value);
int StrToInt(const QString &text);                 // throws ConversionError
int StrToIntDef(const QString &text, int fallback);
