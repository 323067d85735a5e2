// A Yandex.XML-compatible service: a GET of the user's URL template, the answer in the
// Yandex.XML format (<yandexsearch><response><found priority="all">N</found> or an
// <error code="...">). Several commercial services answer in it, for Yandex and Google.
#include "collect/sources/PageRoads.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace korvalis::collect {

QString xmlRoadUrl(const QString &urlTemplate, const QString &query, const QString &user, const QString &key)
{
    QString url = urlTemplate;
    // Each placeholder once, left to right, so that a value holding "{key}" is not filled in.
    const auto percent = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    const std::array<std::pair<QString, QString>, 3> fills{{
        {QStringLiteral("{query}"), percent(query)},
        {QStringLiteral("{user}"), percent(user)},
        {QStringLiteral("{key}"), percent(key)},
    }};
    QString out;
    qsizetype at = 0;
    while (at < url.size()) {
        bool filled = false;
        for (const auto &[name, value] : fills) {
            if (QStringView(url).mid(at).startsWith(name)) {
                out += value;
                at += name.size();
                filled = true;
                break;
            }
        }
        if (!filled)
            out += url.at(at++);
    }
    return out;
}

namespace {

// The format's error codes (the Yandex.XML and Search API references).
enum class XmlError { NothingFound, Key, Quota, Robot, Other };

XmlError classify(int code)
{
    switch (code) {
    case 15: // no results for the query
        return XmlError::NothingFound;
    case 31: // user not registered
    case 33: // request from an address not registered
    case 34: // no Yandex account
    case 42: // the key is wrong
    case 43: // the key's version is wrong
    case 44: // the address is no longer supported
        return XmlError::Key;
    case 32: // daily limit spent
    case 55: // requests per second exceeded
    case 200: // services reselling the format: the balance is spent
        return XmlError::Quota;
    case 100: // taken for a robot
        return XmlError::Robot;
    default:
        return XmlError::Other;
    }
}

} // namespace

FigureOutcome parseYandexXml(const QByteArray &body)
{
    FigureOutcome o;
    QXmlStreamReader xml(body);
    bool inResponse = false;
    bool sawRoot = false;
    std::optional<int> errorCode;
    QString errorText;
    std::optional<QString> found;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("yandexsearch")) {
            sawRoot = true;
        } else if (name == QLatin1String("response")) {
            inResponse = true;
        } else if (inResponse && name == QLatin1String("error") && !errorCode) {
            bool ok = false;
            const int code = xml.attributes().value(QLatin1String("code")).toInt(&ok);
            errorCode = ok ? code : -1;
            errorText = xml.readElementText(QXmlStreamReader::SkipChildElements).simplified().left(80);
        } else if (inResponse && name == QLatin1String("found") && !found
                   && xml.attributes().value(QLatin1String("priority")) == QLatin1String("all")) {
            found = xml.readElementText().trimmed();
        }
    }
    if (xml.hasError() && !(found || errorCode)) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("ответ не в формате Yandex.XML");
        return o;
    }
    if (!sawRoot) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("ответ не в формате Yandex.XML");
        return o;
    }
    if (errorCode) {
        const QString said = QStringLiteral("код %1").arg(*errorCode);
        switch (classify(*errorCode)) {
        case XmlError::NothingFound:
            o.figure = QStringLiteral("0");
            return o;
        case XmlError::Key:
            o.failure = Failure::KeyRejected;
            break;
        case XmlError::Quota:
            o.failure = Failure::QuotaExhausted;
            break;
        case XmlError::Robot:
            o.failure = Failure::AccessLimited;
            break;
        case XmlError::Other:
            o.failure = Failure::ServiceError;
            break;
        }
        o.detail = errorText.isEmpty() ? said : said + QStringLiteral(": ") + errorText;
        return o;
    }
    bool ok = false;
    const qulonglong n = found ? found->toULongLong(&ok) : 0;
    if (!ok) {
        o.failure = Failure::NoFigure;
        o.detail = QStringLiteral("в ответе нет found priority=\"all\"");
        return o;
    }
    o.figure = QString::number(n);
    return o;
}

} // namespace korvalis::collect
