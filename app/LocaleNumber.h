// Numbers as the user types them into the window.
#pragma once

#include <QString>

// Converts text to a double the way the user's locale writes numbers ("2.5" or "2,5"),
// leading and trailing blanks allowed, group separators not. Throws std::invalid_argument
// with the message "'<text>' is not a valid floating point value." for anything else,
// including infinities and NaN, which no scale can be.
double StrToFloat(const QString& text);
