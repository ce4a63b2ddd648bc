#include "platform/ui/locale.h"

#include "platform/win/exceptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace ui {

namespace {

std::optional<QLocale>& overrideLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}

}  // namespace

QLocale userLocale()
{
    QLocale l = overrideLocale() ? *overrideLocale() : QLocale::system();
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l;
}

void setUserLocale(const QLocale& locale)
{
    overrideLocale() = locale;
}

QChar decimalSeparator()
{
    QString d = userLocale().decimalPoint();
    return d.isEmpty() ? QChar('.') : d.front();
}

QString FloatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // to_chars ignores the C library's locale, which Qt sets from the environment.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    QString s = QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
    // "1e+20" -> "1E20", "1e-05" -> "1E-5"
    int e = s.indexOf('e');
    if (e >= 0) {
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        bool neg = exp.startsWith('-');
        exp.remove(0, (exp.startsWith('-') || exp.startsWith('+')) ? 1 : 0);
        while (exp.size() > 1 && exp.startsWith('0'))
            exp.remove(0, 1);
        s = mant + 'E' + (neg ? "-" : "") + exp;
    }
    s.replace('.', decimalSeparator());
    return s;
}

QString FloatToStrF(double value, int decimals)
{
    if (!std::isfinite(value))
        return FloatToStr(value);
    // An exact binary half rounds to even (0.125 -> "0.12", 2.5 -> "2"); the locale's own
    // formatter would round it away from zero.
    char buf[400];   // 309 integer digits, sign, point and at most 18 decimals
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 18));
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    s.replace('.', decimalSeparator());
    return s;
}

bool TryStrToFloat(const QString& text, double& out)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    QString normal = t;
    QChar sep = decimalSeparator();
    if (sep != '.') {
        if (normal.contains('.'))
            return false;
        normal.replace(sep, '.');
    }
    // Group separators are refused: "1,500" typed under a decimal point is not 1500.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double v = c.toDouble(normal, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

double StrToFloat(const QString& text)
{
    double v = 0;
    if (!TryStrToFloat(text, v))
        throw EConvertError("'" + text.toStdString() + "' is not a valid floating point value");
    return v;
}

}  // namespace ui
