#pragma once
// What every part of the engine layer throws, binds and reads, on the data file and on a
// server alike.
#include <QDate>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace korvalis::db {

class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message, bool busy = false)
        : std::runtime_error(message.toUtf8().toStdString())
        , m_busy(busy)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    // The file stayed locked by another connection past the busy time-out.
    bool busy() const { return m_busy; }

private:
    bool m_busy = false;
};

// A bound or read value: an invalid QVariant is Null; otherwise qint64, double or QString.
using Value = QVariant;

// Days are stored as ISO text, "yyyy-MM-dd".
QString dayToText(const QDate &d);
QDate dayFromValue(const Value &v); // invalid QDate for Null or bad text

} // namespace korvalis::db
