#include "collect/Sources.h"

#include "collect/HttpClient.h"
#include "collect/TextOps.h"

#include <korvalis/hosts_config.h>

namespace korvalis::collect {

namespace {

const QString kHttp = QStringLiteral("http://");

// cut after M, skipping n: keep from 1-based position P + len(M) + n, with P = 0 when M
// does not occur.
QString cutAfter(const QString &text, const QString &marker, qsizetype skip)
{
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseSensitive);
    const qsizetype position = (at < 0 ? 0 : at + 1) + marker.size() + skip; // 1-based
    if (position > text.size())
        return QString();
    return text.mid(position - 1);
}

// cut before M: the text before the first M, or nothing when M does not occur.
QString cutBefore(const QString &text, const QString &marker)
{
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseSensitive);
    return at < 0 ? QString() : text.left(at);
}

QString removeAll(const QString &text, const QString &marker)
{
    return ReplaceAll(text, marker, QString());
}

QString lengthLimit(const QString &text, const QString &replacement)
{
    return text.size() > 12 ? replacement : text;
}

const QString kSpace = QStringLiteral(" ");

// The sources' view of a request: the answer, or the empty text when the request failed.
QString fetchText(HttpClient &client, const QString &url, bool *failed = nullptr)
{
    try {
        return client.getText(url);
    } catch (const HttpError &) {
        if (failed)
            *failed = true;
        return QString();
    }
}

QString runTic(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    bool failed = false;
    const QString answer = fetchText(client, ticUrl(url, hosts), &failed);
    if (failed) {
        client.disconnect();
        client.processPending();
    }
    return extractTic(answer);
}

QString runPageRank(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    return extractPageRank(fetchText(client, PageRankQueryUrl(url, hosts.googleToolbar)));
}

QString runYandexPages(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    return extractYandexPages(fetchText(client, yandexPagesUrl(url, hosts)));
}

QString runGooglePages(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    QString answer;
    try {
        answer = client.getBytesAsLines(googlePagesUrl(url, hosts));
    } catch (const HttpError &) {
        answer.clear();
    }
    return extractGooglePages(answer);
}

QString runAlexa(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    return extractAlexa(fetchText(client, alexaUrl(url, hosts)));
}

QString runXtool(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    return extractXtool(fetchText(client, xtoolUrl(url, hosts)));
}

} // namespace

ServiceHosts ServiceHosts::builtIn()
{
    ServiceHosts h;
    h.yandexBar = QString::fromUtf8(config::kHostYandexBar);
    h.googleToolbar = QString::fromUtf8(config::kHostGoogleToolbar);
    h.yandexSearch = QString::fromUtf8(config::kHostYandexSearch);
    h.googleSearch = QString::fromUtf8(config::kHostGoogleSearch);
    h.alexa = QString::fromUtf8(config::kHostAlexa);
    h.xtool = QString::fromUtf8(config::kHostXtool);
    return h;
}

const std::array<Source, 6> &sources()
{
    static const std::array<Source, 6> all{{
        {QStringLiteral("определяем ТИЦ"), 0, "tic", &runTic},
        {QStringLiteral("определяем PR"), 1, "pr", &runPageRank},
        {QStringLiteral("Страниц в Yandex"), 2, "yandex", &runYandexPages},
        {QStringLiteral("Страниц в Google"), 3, "google", &runGooglePages},
        {QStringLiteral("Alexa рейтинг"), 4, "val1", &runAlexa},
        {QStringLiteral("определяем XT траст"), 5, "val2", &runXtool},
    }};
    return all;
}

const std::array<QString, 6> &figureCaptions()
{
    static const std::array<QString, 6> captions{
        QStringLiteral("тИЦ"),        QStringLiteral("PR"),    QStringLiteral("YA страницы"),
        QStringLiteral("G страницы"), QStringLiteral("Alexa"), QStringLiteral("XT траст"),
    };
    return captions;
}

QString ticUrl(const QString &urlAsListed, const ServiceHosts &h)
{
    return kHttp + h.yandexBar + QStringLiteral("/u?ver=2&url=") + urlAsListed + QStringLiteral("&show=0");
}

QString yandexPagesUrl(const QString &urlAsListed, const ServiceHosts &h)
{
    return kHttp + h.yandexSearch + QStringLiteral("/yandsearch?text=url:") + hostForm(urlAsListed)
        + QStringLiteral("/*");
}

QString googlePagesUrl(const QString &urlAsListed, const ServiceHosts &h)
{
    return kHttp + h.googleSearch + QStringLiteral("/search?hl=ru&q=site:") + hostForm(urlAsListed);
}

QString alexaUrl(const QString &urlAsListed, const ServiceHosts &h)
{
    return kHttp + h.alexa + QStringLiteral("/siteinfo/") + hostForm(urlAsListed);
}

QString xtoolUrl(const QString &urlAsListed, const ServiceHosts &h)
{
    return kHttp + h.xtool + QStringLiteral("/trast.php?site=") + hostForm(urlAsListed);
}

QString extractTic(const QString &answer)
{
    if (answer.isEmpty())
        return QStringLiteral("0");
    QString text = cutAfter(answer, QStringLiteral("value"), 2);
    return cutBefore(text, QStringLiteral("\""));
}

QString extractPageRank(const QString &answer)
{
    const QString text = removeAll(answer, QStringLiteral("Rank_1:1:")).left(1);
    if (text.isEmpty() || text == kSpace)
        return QStringLiteral("0");
    return text;
}

QString extractYandexPages(const QString &answer)
{
    QString text = answer;
    const QString marker = QStringLiteral("наш");
    if (text.contains(marker)) {
        text = cutAfter(text, marker, 5);
        text = cutBefore(text, QStringLiteral("ответ"));
        text = ReplaceAll(text, QStringLiteral("тыс."), QStringLiteral("000"));
        text = removeAll(text, kSpace);
    }
    text = removeAll(text, QStringLiteral("&nbsp;"));
    text = removeAll(text, kSpace);
    text = lengthLimit(text, QStringLiteral("?"));
    if (text == QLatin1String("10"))
        text = QStringLiteral("?");
    return text;
}

QString extractGooglePages(const QString &answer)
{
    QString text = answer;
    const QString results = QStringLiteral("Результатов:");
    if (text.contains(results)) {
        text = cutAfter(text, results, 1);
        text = cutBefore(text, QStringLiteral("<"));
        text = removeAll(text, QStringLiteral("примерно"));
        text = removeAll(text, kSpace);
        text = removeAll(text, QStringLiteral("&nbsp;"));
    }
    const QString about = QStringLiteral("приблизительно");
    if (text.contains(about)) {
        text = cutAfter(text, about, 0);
        text = cutBefore(text, QStringLiteral("</"));
        text = removeAll(text, QStringLiteral("<b>"));
        text = removeAll(text, kSpace);
        text = removeAll(text, QStringLiteral("&nbsp;"));
    }
    text = lengthLimit(text, QStringLiteral("?"));
    // After the limit: a count with these entities can be refused although it would fit.
    text = removeAll(text, QStringLiteral("&#160;"));
    return text;
}

QString extractAlexa(const QString &answer)
{
    QString text = answer;
    const QString marker = QStringLiteral("ranked number ");
    if (text.contains(marker)) {
        text = cutAfter(text, marker, 0);
        text = cutBefore(text, kSpace);
        text = removeAll(text, QStringLiteral(","));
        text = removeAll(text, QStringLiteral(";"));
        text = removeAll(text, kSpace);
    }
    text = lengthLimit(text, QString());
    return text.isEmpty() ? QStringLiteral("?") : text;
}

QString extractXtool(const QString &answer)
{
    QString text = answer;
    const QString marker = QStringLiteral("Траст xt = ");
    if (text.contains(marker)) {
        text = cutAfter(text, marker, 0);
        text = cutAfter(text, QStringLiteral(">"), 0);
        text = cutBefore(text, QStringLiteral("</"));
    }
    text = lengthLimit(text, QString());
    return text.isEmpty() ? QStringLiteral("?") : text;
}

} // namespace korvalis::collect
