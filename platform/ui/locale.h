#pragma once
// Numbers as users see and type them. Every component formats and parses user-facing
// numbers here, so the decimal separator follows one locale that tests can set.
#include <QLocale>
#include <QString>

namespace ui {

QLocale userLocale();
void setUserLocale(const QLocale& locale);   // tests; the default is the system locale

QChar decimalSeparator();

// General format with 15 significant digits, no group separator ("1.5", "1E20", "1E-5").
QString FloatToStr(double value);
// Fixed format with the given number of decimals, no group separator; halves to even.
QString FloatToStrF(double value, int decimals);

// The user's format; EConvertError "'%s' is not a valid floating point value" otherwise.
double StrToFloat(const QString& text);
bool TryStrToFloat(const QString& text, double& out);

}  // namespace ui
