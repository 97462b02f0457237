#include "app/LocaleNumber.h"

#include <QLocale>

#include <cmath>
#include <stdexcept>
#include <string>

double StrToFloat(const QString& text) {
  // The user's locale decides the decimal separator; group separators are refused, so that
  // "1.000" in a locale writing "1,5" is not taken for a thousand.
  QLocale locale;
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = locale.toDouble(text, &ok);
  if (!ok || !std::isfinite(value))
    throw std::invalid_argument("'" + text.toStdString() +
                                "' is not a valid floating point value.");
  return value;
}
