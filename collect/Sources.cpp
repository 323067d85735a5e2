#include "collect/Sources.h"

#include "collect/FigureOutcome.h"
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

// A request as the sources see it: the answer, or the empty text with the failure's outcome.
struct Fetched {
    QString answer;
    bool failed = false;
    FigureOutcome failure;
};

template <class Get> Fetched fetch(Get get)
{
    Fetched f;
    try {
        f.answer = get();
    } catch (const HttpError &e) {
        f.failed = true;
        f.failure = requestFailure(e);
    }
    return f;
}

// The figure the rule makes of the answer (of the empty text for a failed request), with
// how it was obtained.
FigureOutcome outcomeOf(const Fetched &f, QString (*extract)(const QString &), bool markerFound)
{
    if (f.failed) {
        FigureOutcome o = f.failure;
        o.figure = extract(QString());
        return o;
    }
    return answerOutcome(extract(f.answer), f.answer, markerFound);
}

bool containsMarker(const QString &answer, const char *marker)
{
    return answer.contains(QString::fromUtf8(marker), Qt::CaseSensitive);
}

FigureOutcome obtainTic(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getText(ticUrl(url, hosts)); });
    if (f.failed) {
        client.disconnect();
        client.processPending();
    }
    return outcomeOf(f, &extractTic, containsMarker(f.answer, "value"));
}

FigureOutcome obtainPageRank(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getText(PageRankQueryUrl(url, hosts.googleToolbar)); });
    return outcomeOf(f, &extractPageRank, containsMarker(f.answer, "Rank_1:1:"));
}

FigureOutcome obtainYandexPages(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getText(yandexPagesUrl(url, hosts)); });
    return outcomeOf(f, &extractYandexPages, containsMarker(f.answer, "наш"));
}

FigureOutcome obtainGooglePages(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getBytesAsLines(googlePagesUrl(url, hosts)); });
    return outcomeOf(f, &extractGooglePages,
                     containsMarker(f.answer, "Результатов:") || containsMarker(f.answer, "приблизительно"));
}

FigureOutcome obtainAlexa(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getText(alexaUrl(url, hosts)); });
    return outcomeOf(f, &extractAlexa, containsMarker(f.answer, "ranked number "));
}

FigureOutcome obtainXtool(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    const Fetched f = fetch([&] { return client.getText(xtoolUrl(url, hosts)); });
    return outcomeOf(f, &extractXtool, containsMarker(f.answer, "Траст xt = "));
}

template <FigureOutcome (*Obtain)(const QString &, HttpClient &, const ServiceHosts &)>
QString figureOnly(const QString &url, HttpClient &client, const ServiceHosts &hosts)
{
    return Obtain(url, client, hosts).figure;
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
        {QStringLiteral("определяем ТИЦ"), 0, "tic", &figureOnly<&obtainTic>, &obtainTic},
        {QStringLiteral("определяем PR"), 1, "pr", &figureOnly<&obtainPageRank>, &obtainPageRank},
        {QStringLiteral("Страниц в Yandex"), 2, "yandex", &figureOnly<&obtainYandexPages>, &obtainYandexPages},
        {QStringLiteral("Страниц в Google"), 3, "google", &figureOnly<&obtainGooglePages>, &obtainGooglePages},
        {QStringLiteral("Alexa рейтинг"), 4, "val1", &figureOnly<&obtainAlexa>, &obtainAlexa},
        {QStringLiteral("определяем XT траст"), 5, "val2", &figureOnly<&obtainXtool>, &obtainXtool},
    }};
    return all;
}

FigureOutcome skippedOutcome(int subItem)
{
    static QString (*const extract[6])(const QString &) = {&extractTic,        &extractPageRank, &extractYandexPages,
                                                            &extractGooglePages, &extractAlexa,    &extractXtool};
    FigureOutcome o;
    if (subItem >= 0 && subItem < 6)
        o.figure = extract[subItem](QString());
    o.failure = Failure::Skipped;
    return o;
}

const std::array<QString, 6> &figureCaptions()
{
    static const std::array<QString, 6> captions{
        QStringLiteral("тИЦ"),        QStringLiteral("PR"),    QStringLiteral("YA страницы"),
        QStringLiteral("G страницы"), QStringLiteral("Alexa"), QStringLiteral("XT траст"),
    };
    return captions;
}

QString sourceHost(int subItem, const ServiceHosts &hosts)
{
    switch (subItem) {
    case 0: return hosts.yandexBar;
    case 1: return hosts.googleToolbar;
    case 2: return hosts.yandexSearch;
    case 3: return hosts.googleSearch;
    case 4: return hosts.alexa;
    default: return hosts.xtool;
    }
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
