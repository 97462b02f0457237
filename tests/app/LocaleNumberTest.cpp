// Typed factors as numbers in the user's locale, without a window.
#include "app/LocaleNumber.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class LocaleNumberTest : public ::testing::Test {
 protected:
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

struct Accepted {
  QLocale::Language language;
  const char* text;
  double value;
};

struct Refused {
  QLocale::Language language;
  const char* text;
};

}  // namespace

TEST_F(LocaleNumberTest, AcceptsNumbersAsTheLocaleWritesThem) {
  const std::vector<Accepted> cases = {
      {QLocale::English, "2", 2.0},       {QLocale::English, "2.5", 2.5},
      {QLocale::English, " 2.5 ", 2.5},    // blanks around the number
      {QLocale::English, "  1.000", 1.0},  // the zoom box's own text
      {QLocale::English, "0.015", 0.015}, {QLocale::English, "1e1", 10.0},
      {QLocale::English, "-1", -1.0},  // a number; the scale's limits refuse it later
      {QLocale::German, "2,5", 2.5},      {QLocale::German, "0,015", 0.015},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " +
                 QLocale::languageToString(c.language).toStdString());
    QLocale::setDefault(QLocale(c.language));
    EXPECT_EQ(StrToFloat(QString::fromUtf8(c.text)), c.value);
  }
}

TEST_F(LocaleNumberTest, RefusesWhatIsNoNumberOrNoScale) {
  const std::vector<Refused> cases = {
      {QLocale::English, ""},       {QLocale::English, "abc"},   {QLocale::English, "2.5x"},
      {QLocale::English, "1.2.3"},  {QLocale::English, "1,000"},  // group separators are refused
      {QLocale::English, "2,5"},                                  // another locale's decimal comma
      {QLocale::English, "nan"},    {QLocale::English, "inf"},   {QLocale::English, "-inf"},
      {QLocale::English, "1e400"},   // beyond the doubles
      {QLocale::German, "1.000"},    // not a thousand
      {QLocale::German, "  2.500"},  // the zoom box's text is not a number here
      {QLocale::German, "2.5"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " +
                 QLocale::languageToString(c.language).toStdString());
    QLocale::setDefault(QLocale(c.language));
    try {
      StrToFloat(QString::fromUtf8(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "'" + std::string(c.text) + "' is not a valid floating point value.");
    }
  }
}
