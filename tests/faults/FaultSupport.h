#pragma once
// Shared pieces of the fault tests: the six answers a well-behaved service gives for
// site n, byte helpers (windows-1251, gzip, garbage), a data file of the test's own, and
// a recorded window that drives the collection run and writes its rows into that file.
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/Sources.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "db/SiteStatements.h"
#include "tests/support/FakeService.h"

#include <QDate>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <iconv.h>
#include <zlib.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvalis::faults {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;

// Figures in the order of the metric set: tic, pr, yandex, google, val1 (Alexa), val2 (XTool).
inline const QStringList kFailureFigures{QStringLiteral("0"), QStringLiteral("0"), QString(), QString(),
                                         QStringLiteral("?"), QStringLiteral("?")};

// The request paths of the six services, in the same order.
inline const std::vector<std::string> kServicePaths{"/u", "/tbr", "/yandsearch", "/search", "/siteinfo/*",
                                                    "/trast.php"};

// The number in "siteNN" of the site a request is about (0 when there is none).
inline int siteNumberIn(const std::string &target)
{
    // The PageRank query carries the site after "&q=", with its checksum in front.
    const std::size_t q = target.find("&q=");
    const std::string part = q == std::string::npos ? target : target.substr(q);
    const std::size_t at = part.rfind("site");
    if (at == std::string::npos)
        return 0;
    std::string digits;
    for (std::size_t i = at + 4; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i)
        digits += part[i];
    return digits.empty() ? 0 : std::stoi(digits);
}

struct Answer {
    std::string body;
    std::string contentType;
};

// What a well-behaved service answers about site n, per service (index 0..5).
inline Answer normalAnswer(int service, int n)
{
    const std::string s = std::to_string(n);
    switch (service) {
    case 0: return {"<urlinfo><tcy rang=\"3\" value=\"1" + s + "\"/></urlinfo>", "text/xml"};
    case 1: return {"Rank_1:1:" + std::to_string(n % 10) + "\n", "text/plain"};
    case 2: return {"<p>нашлось " + s + " тыс. ответов</p>", "text/html; charset=utf-8"};
    case 3: return {"\xEF\xBB\xBF<div>Результатов: примерно 3" + s + "</div>", "text/html"};
    case 4: return {"<p>is ranked number 4" + s + " in the world</p>", "text/html; charset=utf-8"};
    default: return {"<td>Траст xt = <b>5." + s + "</b></td>", "text/html; charset=utf-8"};
    }
}

inline QStringList normalFigures(int n)
{
    const QString s = QString::number(n);
    return {QStringLiteral("1") + s, QString::number(n % 10), s + QStringLiteral("000"), QStringLiteral("3") + s,
            QStringLiteral("4") + s, QStringLiteral("5.") + s};
}

inline FakeResponse respond(const Answer &a)
{
    return FakeResponse::ok(a.body, a.contentType);
}

// Answers all six services; the answer about each site comes from `answer`.
inline void serveAll(FakeService &fake, std::function<FakeResponse(int service, int site)> answer)
{
    for (int k = 0; k < 6; ++k)
        fake.on(kServicePaths[k], [k, answer](const FakeRequest &r) { return answer(k, siteNumberIn(r.target)); });
}

// UTF-8 text re-encoded with iconv (e.g. into "CP1251").
inline std::string encodeAs(const std::string &utf8, const char *charset)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open failed");
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *o = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("iconv failed");
    out.resize(out.size() - outLeft);
    return out;
}

// A real gzip member (deflate, with header and trailer) of the bytes.
inline std::string gzip(const std::string &bytes)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// Reproducible binary garbage: every byte value, NUL included, CR/LF and quotes among them.
inline std::string garbage(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char &c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Peak resident set of this process in KiB (VmHWM), after optionally resetting it.
inline long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
inline bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// A data file of the test's own, placed from the program's template and opened.
class TestDataFile {
public:
    TestDataFile()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        m_path = m_dir.filePath(QStringLiteral("korvalis.dat"));
        db::placeDataFile(m_path);
        connection.open(m_path, db::databaseKey());
    }
    QString path() const { return m_path; }

    db::Connection connection;
    db::Command command{connection};
    db::Query query{connection};

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The window as the collection run sees it, with the list in memory and the rows in a
// real data file. The pump and the client's limits are the test's.
class StoringWindow : public collect::RunHost {
public:
    explicit StoringWindow(TestDataFile &file, QDate day = QDate(2026, 3, 9))
        : m_file(file), m_day(day)
    {
    }

    std::vector<QStringList> items; // caption + six sub-items
    collect::ServiceHosts serviceHosts;
    collect::HttpLimits limits;
    std::function<void()> onPump;        // the run's own event processing
    std::function<void()> onClientPump;  // while a request of the site's client waits
    bool stopRequest = false;
    std::vector<QString> messages, status0;
    int rowsStored = 0;

    qint64 addSite(const QString &url)
    {
        items.push_back(QStringList{url, "", "", "", "", "", ""});
        return db::addSite(m_file.command, url);
    }
    QDate day() const { return m_day; }
    // The stored figures of the site listed at position i for the run's day.
    std::optional<QStringList> storedFigures(int i)
    {
        return db::figuresFor(m_file.query, db::siteIdForUrl(m_file.query, items.at(i).at(0)), m_day);
    }
    QStringList shownFigures(int i) const { return items.at(i).mid(1); }

    int itemCount() const override { return int(items.size()); }
    QString itemCaption(int i) const override { return items.at(i).at(0); }
    void setItemFigure(int i, int subItem, const QString &figure) override
    {
        QStringList &item = items.at(i);
        while (item.size() < subItem + 2)
            item << QStringLiteral("?");
        item[subItem + 1] = figure;
    }
    void setStatusText(int panel, const QString &text) override
    {
        if (panel == 0)
            status0.push_back(text);
    }
    void enterRunningState() override {}
    void leaveRunningState() override {}
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void startProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    bool stopRequested() const override { return stopRequest; }
    void clearStopRequest() override { stopRequest = false; }
    int pauseSeconds() const override { return 0; }
    void sleepMs(int) override {}
    void pump() override
    {
        if (onPump)
            onPump();
    }
    qint64 lookupSiteId(const QString &url) override { return db::siteIdForUrl(m_file.query, url); }
    void storeRow(qint64 siteId, const QStringList &figures) override
    {
        db::replaceDayRow(m_file.command, siteId, m_day, figures);
        ++rowsStored;
    }
    void setPickerToToday() override {}
    void showMessage(const QString &text) override { messages.push_back(text); }
    std::unique_ptr<collect::HttpClient> newClient() override
    {
        return std::make_unique<collect::HttpClient>(
            [this] {
                if (onClientPump)
                    onClientPump();
            },
            limits);
    }
    collect::ServiceHosts hosts() const override { return serviceHosts; }

private:
    TestDataFile &m_file;
    QDate m_day;
};

// Every row of the data file, by site id and day: the six figures as texts.
using RowKey = std::pair<qint64, QString>;
using Rows = std::map<RowKey, QStringList>;

inline Rows readAllRows(db::Connection &c)
{
    db::Query q(c);
    q.setSql(QStringLiteral("SELECT web, dates, tic, pr, yandex, google, val1, val2 FROM list;"));
    q.open();
    Rows rows;
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList figures;
        for (int col = 2; col < 8; ++col)
            figures << q.valueAt(r, col).toString();
        rows[{q.valueAt(r, 0).toLongLong(), q.valueAt(r, 1).toString()}] = figures;
    }
    return rows;
}

// A new data file at path listing http://site1.ru/ … http://site<sites>.ru/, each with
// figures of the three days before today, which no run of today may touch. Gives each
// site's number by its id.
inline std::map<qint64, int> placeFileWithEarlierDays(const QString &path, int sites, const QDate &today)
{
    db::placeDataFile(path);
    db::Connection c;
    c.open(path, db::databaseKey());
    db::Command cmd(c);
    std::map<qint64, int> numbers;
    for (int n = 1; n <= sites; ++n) {
        const qint64 id = db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        numbers[id] = n;
        for (int back = 1; back <= 3; ++back)
            db::replaceDayRow(cmd, id, today.addDays(-back),
                              {QStringLiteral("old%1").arg(n), QString::number(back), "7", "8", "9", "10"});
    }
    return numbers;
}

inline collect::ServiceHosts hostsAt(const std::string &host)
{
    const QString h = QString::fromStdString(host);
    return collect::ServiceHosts{h, h, h, h, h, h};
}

// Printable form of figures for failure messages: control characters escaped.
inline std::string shown(const QStringList &figures)
{
    std::string out = "[";
    for (const QString &f : figures) {
        out += '"';
        for (QChar c : f) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0xD800 && c.unicode() < 0xE000)) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u%04X", c.unicode());
                out += buf;
            } else {
                out += QString(c).toStdString();
            }
        }
        out += "\" ";
    }
    return out + "]";
}

} // namespace korvalis::faults
