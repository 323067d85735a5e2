#include "db/EngineTypes.h"

#include <QDate>
#include <algorithm>
#include <iterator>

namespace korvalis::db {

// --- Days --------------------------------------------------------------------------

QString dayToText(const QDate &d)
{
    if (!d.isValid())
        return QString();
    int y = 0;
    int m = 0;
    int day = 0;
    d.getDate(&y, &m, &day);
    if (y < 1 || y > 9999)
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    // Written out by hand: the fill turns its day into text once per site, and formatting
    // through a pattern cost more than a tenth of reading the site's row.
    const char16_t text[10] = {char16_t(u'0' + y / 1000), char16_t(u'0' + y / 100 % 10), char16_t(u'0' + y / 10 % 10),
                               char16_t(u'0' + y % 10),   u'-',
                               char16_t(u'0' + m / 10),   char16_t(u'0' + m % 10),
                               u'-',
                               char16_t(u'0' + day / 10), char16_t(u'0' + day % 10)};
    return QString(reinterpret_cast<const QChar *>(text), 10);
}

QDate dayFromValue(const Value &v)
{
    if (!v.isValid())
        return QDate();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    const QString text = v.toString();
    // A stored day is exactly "yyyy-MM-dd"; a time of day after it is tolerated.
    if (text.size() < 10 || (text.size() > 10 && text.at(10) != u' ' && text.at(10) != u'T'))
        return QDate();
    // Read by hand when it has that shape: a site's history turns thousands of days into
    // dates, and the pattern took longer than reading the rows.
    const auto digit = [&text](int i) { return text.at(i) >= u'0' && text.at(i) <= u'9' ? text.at(i).unicode() - u'0' : -1; };
    const int d[8] = {digit(0), digit(1), digit(2), digit(3), digit(5), digit(6), digit(8), digit(9)};
    if (text.at(4) == u'-' && text.at(7) == u'-' && std::all_of(std::begin(d), std::end(d), [](int x) { return x >= 0; }))
        return QDate(d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3], d[4] * 10 + d[5], d[6] * 10 + d[7]);
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
}

} // namespace korvalis::db
