// The optional sources without the network: the table, the domain a site is looked up by,
// the daily lists (zipped and plain, streamed into the lookup file) and how the asked
// sources' answers become figures and reasons.
#include "collect/FigureOutcome.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/RankList.h"
#include "collect/sources/RegistrableDomain.h"
#include "collect/sources/SourceAnswers.h"
#include "collect/sources/SourceSettings.h"

#include "QtPrinters.h"
#include "tests/support/ZipArchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <zlib.h>

using namespace korvalis::collect;

namespace {

// sourceTable holds eleven entries: the six come first, all of kind Six, then the five optional
// sources. optionalSource must hand back the very entry it was asked about, so a source has a
// single home in the table. A source that needs a key must carry a link for getting one. Every
// default address is https, which means keyedUrlRefusal never refuses a key at its default URL.
TEST(OptionalSourceTable, TheSixThenFiveOptionalInColumnOrder)
{
    const auto &table = sourceTable();
    ASSERT_EQ(table.size(), 11u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(table[i].kind, SourceKind::Six) << i;
    QStringList names;
    QStringList captions;
    // Comparing pointers, not names, shows that optionalSource finds the same table entry that
    // optionalSources lists.
    for (const OptionalSource *s : optionalSources()) {
        names << QString::fromLatin1(s->name);
        for (const OptionalFigure &f : s->figures)
            captions << f.caption;
        EXPECT_EQ(optionalSource(s->name), s);
        if (s->needsKey) {
            EXPECT_FALSE(s->keyLink.isEmpty()) << s->name;
        }
        EXPECT_TRUE(s->defaultUrl.startsWith(QLatin1String("https://"))) << s->name;
    }
    EXPECT_EQ(names, (QStringList{"tranco", "majestic", "openpagerank", "webmaster", "searchapi"}));
    // The captions run across sources in figure order. Seven captions come from five sources
    // because majestic and webmaster each give two figures, which matches the seven keys a run
    // writes after the six.
    EXPECT_EQ(captions, (QStringList{"Tranco", "Majestic", "Majestic подсети", "OPR", "ИКС", "Вебмастер страниц", "Я.страниц API"}));
    // tic is one of the six, so optionalSource does not find it. tableSource, checked below, looks
    // through both kinds.
    EXPECT_EQ(optionalSource("tic"), nullptr);
    EXPECT_EQ(optionalSource("nosuch"), nullptr);

    // The six by the names `sources` takes, in the order of the metric set.
    QStringList six;
    // sixSources lists the six in metric-set order. Each can be found again by name through
    // tableSource, and each declares what it gives.
    for (const OptionalSource *s : sixSources()) {
        six << QString::fromLatin1(s->name);
        EXPECT_EQ(tableSource(s->name), s);
        EXPECT_FALSE(s->gives.isEmpty()) << s->name;
    }
    EXPECT_EQ(six, (QStringList{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"}));
    EXPECT_EQ(tableSource("tranco"), optionalSource("tranco"));
    EXPECT_EQ(tableSource("nosuch"), nullptr);
}

// Sources/NAME/enabled as the user or another version may have left it: one of the six is
// on unless it says off, an optional source off unless it says on.
TEST(OptionalSourceTable, TheSixAreOnUnlessTurnedOffTheOthersOffUnlessTurnedOn)
{
    // The settings live in an INI file under a temporary directory, so the cases never read or
    // change the user's own settings.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    // These cases show how a stored value is read. The value is trimmed and compared without
    // regard to case, so true or 1 means on and false or 0 means off. A missing value, an empty
    // one or anything unrecognised falls back to the kind's default: on for the six, off for an
    // optional source.
    const struct {
        const char *stored; // nullptr: no value
        bool six;
        bool optional;
    } cases[] = {
        {nullptr, true, false}, {"true", true, true},  {"1", true, true},   {"false", false, false},
        {"0", false, false},    {" FALSE ", false, false}, {"", true, false}, {"maybe", true, false},
    };
    const OptionalSource &tic = *tableSource("tic");
    const OptionalSource &tranco = *tableSource("tranco");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // The same stored text goes to one of the six and to one optional source, so each case
        // shows both defaults side by side.
        for (const OptionalSource *s : {&tic, &tranco}) {
            const QString key = QStringLiteral("Sources/%1/enabled").arg(QLatin1String(s->name));
            if (c.stored)
                settings.setValue(key, QString::fromLatin1(c.stored));
            else
                settings.remove(key);
        }
        EXPECT_EQ(sourceEnabled(settings, tic), c.six);
        EXPECT_EQ(sourceEnabled(settings, tranco), c.optional);
        // sixOn gives one flag per source in sixSources order. Only tic is touched here, so index
        // 0 follows the case and the other five stay at their default of on.
        EXPECT_EQ(sixOn(settings), (std::array<bool, 6>{c.six, true, true, true, true, true}));
    }
    // setSourceEnabled stores the word false. Index 4 is alexa in the order checked above.
    setSourceEnabled(settings, *tableSource("alexa"), false);
    EXPECT_EQ(sixOn(settings)[4], false);
    EXPECT_EQ(settings.value(QStringLiteral("Sources/alexa/enabled")).toString(), QStringLiteral("false"));
}

// Figure keys must be distinct across every optional source, because a run's outcomes are matched
// to figures by key. Only the two list ranks, tranco and majestic, are smaller-is-better;
// majestic_subnets is a count and is not.
TEST(OptionalSourceTable, RanksAreSmallerIsBetterAndFigureKeysAreDistinct)
{
    QSet<QString> keys;
    for (const OptionalSource *s : optionalSources())
        for (const OptionalFigure &f : s->figures) {
            EXPECT_FALSE(keys.contains(QLatin1String(f.key))) << f.key;
            keys.insert(QLatin1String(f.key));
            const bool rank = QByteArrayView(f.key) == "tranco" || QByteArrayView(f.key) == "majestic";
            EXPECT_EQ(f.smallerIsBetter, rank) << f.key;
        }
}

// The set of codes is seeded with the codes of the older reasons. Each new code must then differ
// from all of those and from the new codes before it, be non-empty, and come back to its reason
// through failureFromCode.
TEST(FailureReasons, NewReasonsHaveTextsAndCodesThatRoundTrip)
{
    const struct {
        Failure f;
        const char *text;
    } cases[] = {
        {Failure::NotListed, "нет в списке"},
        {Failure::KeyRejected, "ключ не принят"},
        {Failure::QuotaExhausted, "квота исчерпана"},
        {Failure::NotInWebmaster, "нет в Вебмастере"},
        {Failure::NotAsked, "не запрашивался"},
    };
    QSet<QByteArray> codes;
    for (Failure f : {Failure::NoAnswer, Failure::ServiceError, Failure::AccessLimited, Failure::NoFigure,
                      Failure::TooLarge, Failure::Skipped})
        codes.insert(failureCode(f));
    for (const auto &c : cases) {
        EXPECT_EQ(failureText(c.f), QString::fromUtf8(c.text));
        const QByteArray code = failureCode(c.f);
        EXPECT_FALSE(code.isEmpty());
        EXPECT_FALSE(codes.contains(code)) << code.constData();
        codes.insert(code);
        EXPECT_EQ(failureFromCode(code), c.f);
    }
}

// keyedStatusOutcome maps an HTTP status to an outcome: 401 and 403 give KeyRejected, 429 gives
// QuotaExhausted, and 404 and 500 give ServiceError. stopsSource is true only for the key and
// quota reasons.
TEST(KeyedStatus, RejectedKeyAndQuotaStopTheSourceOtherStatusesDoNot)
{
    const struct {
        long status;
        Failure f;
        bool stops;
    } cases[] = {
        {200, Failure::None, false},         {401, Failure::KeyRejected, true},
        {403, Failure::KeyRejected, true},   {429, Failure::QuotaExhausted, true},
        {500, Failure::ServiceError, false}, {404, Failure::ServiceError, false},
    };
    for (const auto &c : cases) {
        const FigureOutcome o = keyedStatusOutcome(c.status);
        EXPECT_EQ(o.failure, c.f) << c.status;
        EXPECT_EQ(stopsSource(o.failure), c.stops) << c.status;
    }
}

TEST(RegistrableDomain, HostsAsListedMatchTheirRegistrableDomain)
{
    const struct {
        const char *listed;
        const char *domain;
        const char *host;
    } cases[] = {
        {"http://example.com/", "example.com", "example.com"},
        {"http://www.example.com", "example.com", "example.com"},
        {"http://WWW.Example.COM/Path?q=1", "example.com", "example.com"},
        {"http://www.shop.example.co.uk/x", "example.co.uk", "shop.example.co.uk"},
        {"http://a.b.c.example.ru/", "example.ru", "a.b.c.example.ru"},
        {"http://site.spb.ru/", "site.spb.ru", "site.spb.ru"},
        {"http://www.site.spb.ru:8080/", "site.spb.ru", "site.spb.ru"},
        {"example.org", "example.org", "example.org"},
        {"https://example.com:443/", "example.com", "example.com"},
        {"http://пример.рф/", "xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        {"http://www.магазин.пример.рф/", "xn--e1afmkfd.xn--p1ai", "xn--80aairftm.xn--e1afmkfd.xn--p1ai"},
        {"http://192.168.1.10/", "", "192.168.1.10"},
        {"http://192.168.1.10:8080/", "", "192.168.1.10"},
        {"http://[::1]/", "", "::1"},
        {"http://co.uk/", "", "co.uk"},
        {"http://localhost/", "", "localhost"},
        {"", "", ""},
    };
    // Both functions are checked on every case, so the pair always agree on which input each row
    // describes.
    for (const auto &c : cases) {
        EXPECT_EQ(registrableDomain(QString::fromUtf8(c.listed)), QString::fromUtf8(c.domain)) << c.listed;
        EXPECT_EQ(siteHost(QString::fromUtf8(c.listed)), QString::fromUtf8(c.host)) << c.listed;
    }
    // What site: asks about: the host as listed, its www. kept.
    EXPECT_EQ(listedHost(QStringLiteral("http://WWW.Example.COM/Path?q=1")), QStringLiteral("www.example.com"));
    EXPECT_EQ(listedHost(QStringLiteral("http://www.site.spb.ru:8080/")), QStringLiteral("www.site.spb.ru"));
    EXPECT_EQ(listedHost(QStringLiteral("example.org")), QStringLiteral("example.org"));
}

// A zip archive of one entry, deflated or stored, as the list sites serve it.
QByteArray zipOf(const QByteArray &name, const QByteArray &data, bool deflated, korvalis::testing::ZipFaults faults = {})
{
    // This converts between the helper's std::string and QByteArray. With default ZipFaults the
    // archive is well formed.
    return QByteArray::fromStdString(korvalis::testing::zipped(name.toStdString(), data.toStdString(), deflated, faults));
}

// Row i is rank i for site{i}.com with CRLF line ends, so any lookup can predict its own answer.
// For example, site12345.com should give 12345.
QByteArray trancoRows(int count)
{
    QByteArray csv;
    for (int i = 1; i <= count; ++i)
        csv += QByteArray::number(i) + ",site" + QByteArray::number(i) + ".com\r\n";
    return csv;
}

// Both compression methods are tried with a limit of 1 << 30 bytes, far above the unpacked size,
// so only the unpacking itself is under test.
TEST(DailyList, ZippedListDeflatedOrStoredUnpacksWhole)
{
    const QByteArray csv = trancoRows(30000); // several times the reading buffer
    for (bool deflate : {true, false}) {
        QByteArray archive = zipOf("top-1m.csv", csv, deflate);
        QBuffer in(&archive);
        in.open(QIODevice::ReadOnly);
        QByteArray unpacked;
        QBuffer out(&unpacked);
        out.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_TRUE(unzipFirstEntry(in, out, 1 << 30, &error)) << error.toStdString();
        EXPECT_EQ(unpacked, csv) << deflate;
    }
}

// Every case must fail and leave an error text. In the over-the-limit case the archive is whole,
// but 1000 bytes is less than the unpacked CSV. The damaged case overwrites 200 bytes with 0xff
// starting at offset 60, which is past the 30-byte header and 10-byte name and so lies inside the
// deflated data.
TEST(DailyList, BrokenOrOversizedArchiveFails)
{
    const QByteArray csv = trancoRows(30000);
    const QByteArray whole = zipOf("top-1m.csv", csv, true);
    const struct {
        const char *what;
        QByteArray archive;
        qint64 limit;
    } cases[] = {
        {"cut short", whole.left(whole.size() / 2), 1 << 30},
        {"not a zip", QByteArray("rank,domain\n1,a.com\n"), 1 << 30},
        {"empty", QByteArray(), 1 << 30},
        {"over the limit", whole, 1000},
        {"damaged", whole.left(60) + QByteArray(200, '\xff') + whole.mid(260), 1 << 30},
    };
    for (const auto &c : cases) {
        QByteArray archive = c.archive;
        QBuffer in(&archive);
        in.open(QIODevice::ReadOnly);
        QByteArray unpacked;
        QBuffer out(&unpacked);
        out.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_FALSE(unzipFirstEntry(in, out, c.limit, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

// What the archive says of its entry is checked against what comes out: a flipped CRC-32, an
// unpacked size the data does not have, a data byte changed in a stored entry (no inflate
// error to catch it). Sizes left to a data descriptor are taken from the directory.
TEST(DailyList, ArchiveWhoseChecksumOrSizeDisagreesIsRefused)
{
    const QByteArray csv = trancoRows(3000);
    QByteArray flipped = zipOf("top-1m.csv", csv, false);
    // The offset is the 30-byte local header, plus the 10 bytes of top-1m.csv, plus 100 bytes into
    // the stored data. Flipping one bit keeps every size the same, so only the CRC check can catch
    // it.
    flipped[30 + 10 + 100] = char(flipped[30 + 10 + 100] ^ 0x01); // inside the stored data
    // Chopping 22 + 46 + 10 bytes removes the end-of-central-directory record and the one central
    // header with its name. The data-descriptor cases must still pass, because their sizes come
    // from the central directory.
    const struct {
        const char *what;
        QByteArray archive;
        bool good;
    } cases[] = {
        {"bad CRC, deflated", zipOf("top-1m.csv", csv, true, {.badCrc = true}), false},
        {"bad CRC, stored", zipOf("top-1m.csv", csv, false, {.badCrc = true}), false},
        {"wrong size", zipOf("top-1m.csv", csv, true, {.wrongSize = true}), false},
        {"stored byte changed", flipped, false},
        {"no central directory", zipOf("top-1m.csv", csv, true).chopped(22 + 46 + 10), false},
        {"data descriptor, deflated", zipOf("top-1m.csv", csv, true, {.dataDescriptor = true}), true},
        {"data descriptor, stored", zipOf("top-1m.csv", csv, false, {.dataDescriptor = true}), true},
    };
    for (const auto &c : cases) {
        QByteArray archive = c.archive;
        QBuffer in(&archive);
        in.open(QIODevice::ReadOnly);
        QByteArray unpacked;
        QBuffer out(&unpacked);
        out.open(QIODevice::WriteOnly);
        QString error;
        EXPECT_EQ(unzipFirstEntry(in, out, 1 << 30, &error), c.good) << c.what << " " << error.toStdString();
        // A good archive must unpack to exactly the original CSV. A refused one must say why.
        if (c.good)
            EXPECT_EQ(unpacked, csv) << c.what;
        else
            EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

// The CSV is copied because QBuffer needs a non-const array. runBytes defaults to kLookupRunBytes,
// the size used outside these tests, and the error text is dropped.
bool build(const QByteArray &csv, const OptionalSource::List &format, const QString &path, qint64 *rows = nullptr,
           qint64 runBytes = kLookupRunBytes)
{
    QByteArray data = csv;
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    QString error;
    return buildLookup(in, format, path, &error, rows, runBytes);
}

// With 50000 rows, the probes cover both ends and the points where the digit count changes. The
// near misses site1.co and site1.comx, and the empty key, show that find matches whole domains,
// not prefixes.
TEST(DailyList, TrancoRowsAreFoundByDomainAndMissingOnesAreNot)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tranco.lookup"));
    const int count = 50000;
    qint64 rows = 0;
    // rows counts the entries written to the lookup: one per row here, since every domain is
    // distinct.
    ASSERT_TRUE(build(trancoRows(count), trancoSource().list, path, &rows));
    EXPECT_EQ(rows, count);
    RankLookup lookup;
    ASSERT_TRUE(lookup.open(path));
    for (int i : {1, 2, 9, 10, 11, 999, 12345, count - 1, count})
        EXPECT_EQ(lookup.find("site" + QByteArray::number(i) + ".com"), QList<QByteArray>{QByteArray::number(i)}) << i;
    for (const char *missing : {"site0.com", "site50001.com", "aaa", "zzz", "site1.co", "site1.comx", ""})
        EXPECT_TRUE(lookup.find(missing).isEmpty()) << missing;
}

// In majestic the Domain column is the third field. The lookup keeps GlobalRank and RefSubNets,
// the first and fifth fields, and lower-cases the domain. The header is skipped, the four-field
// row is dropped, and the second google.com row loses to the first. That leaves three rows, and
// the punycode domain is taken from the Domain column, not the IDN one.
TEST(DailyList, MajesticHeaderIsSkippedBothFiguresKeptFirstRowOfADomainWins)
{
    const QByteArray csv =
        "GlobalRank,TldRank,Domain,TLD,RefSubNets,RefIPs,IDN_Domain,IDN_TLD,PrevGlobalRank,PrevTldRank,PrevRefSubNets,PrevRefIPs\n"
        "1,1,google.com,com,501234,2000000,google.com,com,1,1,500000,1999999\n"
        "2,1,Example.CO.UK,co.uk,1200,1500,example.co.uk,co.uk,3,1,1100,1400\n"
        "3,2,short,row\n"
        "4,2,google.com,com,5,5,google.com,com,4,2,5,5\n"
        "5,3,xn--e1afmkfd.xn--p1ai,xn--p1ai,77,80,пример.рф,рф,6,3,70,75\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("majestic.lookup"));
    qint64 rows = 0;
    ASSERT_TRUE(build(csv, majesticSource().list, path, &rows));
    EXPECT_EQ(rows, 3);
    RankLookup lookup;
    ASSERT_TRUE(lookup.open(path));
    EXPECT_EQ(lookup.find("google.com"), (QList<QByteArray>{"1", "501234"}));
    EXPECT_EQ(lookup.find("example.co.uk"), (QList<QByteArray>{"2", "1200"}));
    EXPECT_EQ(lookup.find("xn--e1afmkfd.xn--p1ai"), (QList<QByteArray>{"5", "77"}));
    // The header line gives no entry. Neither does the too-short row, even though its domain field
    // reads short.
    EXPECT_TRUE(lookup.find("globalrank").isEmpty());
    EXPECT_TRUE(lookup.find("short").isEmpty());
}

// A list longer than one block is sorted in runs and merged: the lookup file must be the one
// a single block gives, byte for byte, whichever run a domain's rows fall into. The expected
// file is made here from a map of each domain's first row.
TEST(DailyList, ALongListMergedFromRunsIsTheSameFileAsFromOneBlock)
{
    // domainColumn picks which CSV layout the row lambda writes: 1 for tranco's rank,domain, and 2
    // for a majestic-shaped row.
    struct Case {
        const char *what;
        OptionalSource::List format;
        int domainColumn;
    } cases[] = {{"tranco", trancoSource().list, 1}, {"majestic", majesticSource().list, 2}};
    for (const Case &c : cases) {
        // Only the header's presence matters here. It is skipped, so five field names are enough.
        QByteArray csv = c.format.header ? "GlobalRank,TldRank,Domain,TLD,RefSubNets\n" : "";
        std::map<QByteArray, QByteArray> first; // domain -> its line in the lookup
        // 3,000 rows in a scrambled order; every seventh domain comes back later with
        // other figures and in capitals, far enough to land in another run, every eleventh
        // right after itself, in the same run.
        for (int i = 1; i <= 3000; ++i) {
            // 3001 is prime and 7919 is not a multiple of it, so n runs through 1..3000 once each
            // in a scrambled order. For example, i = 1 gives n = 7919 − 6002 = 1917.
            const int n = (i * 7919) % 3001;
            // row appends one CSV line. It records the lookup line only if the lower-cased domain
            // was not already recorded, the same first-row-wins rule the build keeps. For majestic
            // the kept figures are the rank and subnets = figure*3+1, joined by tabs.
            auto row = [&](const QByteArray &domain, int figure) {
                const QByteArray rank = QByteArray::number(figure);
                const QByteArray subnets = QByteArray::number(figure * 3 + 1);
                if (c.domainColumn == 1)
                    csv += rank + "," + domain + "\n";
                else
                    csv += rank + ",1," + domain + ",com," + subnets + ",9,x,y\n";
                first.try_emplace(domain.toLower(), domain.toLower() + "\t" + rank + (c.domainColumn == 1 ? "" : "\t" + subnets) + "\n");
            };
            const QByteArray domain = "d" + QByteArray::number(n) + ".com";
            row(domain, i);
            // The repeat comes right after the first row and carries figure i+100000, so if it
            // wrongly won, the file would differ.
            if (n % 11 == 0)
                row(domain, i + 100000);
            // Only in the second half, an upper-cased domain (n*3)%3001 comes back with figure
            // i+200000. If that domain has not yet appeared, this row is its first and is kept,
            // lower-cased.
            if (i > 1500 && n % 7 == 0)
                row("D" + QByteArray::number((n * 3) % 3001) + ".COM", i + 200000);
        }
        // std::map orders keys bytewise, so expected lists domains in sorted order, one line each,
        // which is the order the file must have.
        QByteArray expected;
        for (const auto &[domain, line] : first)
            expected += line;

        // A run size of 1 byte puts about one row in each run, and 100 and 4096 give several
        // merges. Every run size must give the same bytes as the default size.
        for (qint64 runBytes : {qint64(1), qint64(100), qint64(4096), kLookupRunBytes}) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("list.lookup"));
            qint64 rows = 0;
            ASSERT_TRUE(build(csv, c.format, path, &rows, runBytes)) << c.what << " " << runBytes;
            EXPECT_EQ(rows, qint64(first.size())) << c.what << " " << runBytes;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll() == expected) << c.what << " " << runBytes;
            // The runs are gone with the build.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.lookup")}) << c.what;
        }
    }
}

// Building into directories that do not exist must fail. Then the directory is made read-only for
// its owner, so a replacement cannot be written beside the good copy.
TEST(DailyList, AFailedBuildKeepsYesterdaysLookup)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/none/tranco.lookup"));
    EXPECT_FALSE(build(trancoRows(3), trancoSource().list, path));
    const QString good = dir.filePath(QStringLiteral("tranco.lookup"));
    ASSERT_TRUE(build(trancoRows(3), trancoSource().list, good));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool failed = !build(trancoRows(10), trancoSource().list, good);
    // Write permission is restored before the lookup is checked, so the temporary directory can be
    // removed at the end.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Where the permission change did not stop the write, the build succeeded, and these checks on
    // the old copy are skipped.
    if (failed) {
        RankLookup lookup;
        ASSERT_TRUE(lookup.open(good));
        EXPECT_EQ(lookup.find("site3.com"), QList<QByteArray>{"3"});
        EXPECT_TRUE(lookup.find("site10.com").isEmpty());
    }
    // Empty input, and a majestic list with only its header, each have no rows to write. Both must
    // fail and leave the three-row copy in place.
    EXPECT_FALSE(build("", trancoSource().list, good));
    EXPECT_FALSE(build("rank,domain\n", majesticSource().list, good));
    RankLookup kept;
    ASSERT_TRUE(kept.open(good));
    EXPECT_EQ(kept.find("site3.com"), QList<QByteArray>{"3"});
    RankLookup none;
    // An absent file does not open, and find on an unopened lookup gives an empty result rather
    // than an error.
    EXPECT_FALSE(none.open(dir.filePath(QStringLiteral("absent.lookup"))));
    EXPECT_TRUE(none.find("site3.com").isEmpty());
}

// 250 domains split into 100, 100 and 50 per request, in the order given, each added to the base
// URL as domains[]=. An empty list gives no URL, so no request is made.
TEST(OpenPageRank, DomainsGoHundredARequestInOrder)
{
    QStringList domains;
    for (int i = 0; i < 250; ++i)
        domains << QStringLiteral("d%1.ru").arg(i);
    const QStringList urls = openPageRankUrls(QStringLiteral("http://127.0.0.1:1/api/v1.0/getPageRank"), domains);
    ASSERT_EQ(urls.size(), 3);
    EXPECT_TRUE(urls[0].startsWith(QLatin1String("http://127.0.0.1:1/api/v1.0/getPageRank?domains[]=d0.ru&domains[]=d1.ru&")));
    EXPECT_EQ(urls[0].count(QLatin1String("domains[]=")), 100);
    EXPECT_EQ(urls[1].count(QLatin1String("domains[]=")), 100);
    EXPECT_EQ(urls[2].count(QLatin1String("domains[]=")), 50);
    EXPECT_TRUE(urls[2].endsWith(QLatin1String("domains[]=d249.ru")));
    EXPECT_TRUE(openPageRankUrls(QStringLiteral("http://x/"), {}).isEmpty());
}

// parseOpenPageRank takes the figure as the text of page_rank_decimal and matches domains without
// regard to case, so C.RU answers c.ru. An item with status 404 is NotListed, and so is a domain
// asked for but missing from the answer, such as d.ru. A decimal of 0 is the figure 0, not a
// failure.
TEST(OpenPageRank, FoundAndNotFoundItems)
{
    const QByteArray body = R"({"status_code":200,"response":[
        {"status_code":200,"error":"","page_rank_integer":4,"page_rank_decimal":4.21,"rank":"12345","domain":"a.ru"},
        {"status_code":404,"error":"Domain not found","page_rank_integer":0,"page_rank_decimal":0,"rank":null,"domain":"b.ru"},
        {"status_code":200,"error":"","page_rank_integer":0,"page_rank_decimal":0,"rank":"9999999","domain":"C.RU"}]})";
    const OpenPageRankAnswer a = parseOpenPageRank(body, {"a.ru", "b.ru", "c.ru", "d.ru"});
    EXPECT_FALSE(a.whole.failed());
    EXPECT_EQ(a.byDomain.value("a.ru").figure, "4.21");
    EXPECT_FALSE(a.byDomain.value("a.ru").failed());
    EXPECT_EQ(a.byDomain.value("b.ru").failure, Failure::NotListed);
    EXPECT_TRUE(a.byDomain.value("b.ru").figure.isEmpty());
    EXPECT_EQ(a.byDomain.value("c.ru").figure, "0");
    EXPECT_EQ(a.byDomain.value("d.ru").failure, Failure::NotListed);

    // A whole answer that is not JSON, lacks its fields, or reports status 500 fails as a whole,
    // whatever domains were asked.
    for (const QByteArray &bad : {QByteArray("<html>"), QByteArray("{}"), QByteArray(R"({"status_code":500,"response":[]})")})
        EXPECT_TRUE(parseOpenPageRank(bad, {"a.ru"}).whole.failed()) << bad.constData();
}

TEST(Webmaster, TheSequenceFromUserToHostsToSummary)
{
    const QString root = QStringLiteral("http://127.0.0.1:5/");
    EXPECT_EQ(webmasterUserUrl(root), "http://127.0.0.1:5/v4/user");
    EXPECT_EQ(parseWebmasterUser(R"({"user_id":1130000012345678})"), QString("1130000012345678"));
    EXPECT_EQ(parseWebmasterUser(R"({"error_code":"INVALID_OAUTH_TOKEN"})"), std::nullopt);
    EXPECT_EQ(webmasterHostsUrl(root, "42"), "http://127.0.0.1:5/v4/user/42/hosts");
    const auto hosts = parseWebmasterHosts(R"({"hosts":[
        {"host_id":"https:example.com:443","ascii_host_url":"https://example.com/","unicode_host_url":"https://example.com/","verified":true},
        {"host_id":"http:www.shop.ru:80","ascii_host_url":"http://www.shop.ru/","verified":true},
        {"host_id":"http:xn--e1afmkfd.xn--p1ai:80","unicode_host_url":"http://пример.рф/"}]})");
    EXPECT_EQ(hosts.size(), 3);
    EXPECT_EQ(hosts.value(siteHost("http://www.example.com/page")), "https:example.com:443");
    EXPECT_EQ(hosts.value(siteHost("shop.ru")), "http:www.shop.ru:80");
    EXPECT_EQ(hosts.value(siteHost("http://пример.рф")), "http:xn--e1afmkfd.xn--p1ai:80");
    EXPECT_FALSE(hosts.contains(siteHost("http://other.ru/")));
    EXPECT_EQ(webmasterSummaryUrl(root, "42", "https:example.com:443"),
              "http://127.0.0.1:5/v4/user/42/hosts/https%3Aexample.com%3A443/summary");
    // The summary gives two outcomes in column order: sqi first, then searchable_pages_count.
    // excluded_pages_count is not used, and a missing field is NoFigure while its neighbour is
    // still read.
    const auto summary = parseWebmasterSummary(R"({"sqi":350,"excluded_pages_count":10,"searchable_pages_count":1234})");
    EXPECT_EQ(summary[0].figure, "350");
    EXPECT_EQ(summary[1].figure, "1234");
    const auto partial = parseWebmasterSummary(R"({"searchable_pages_count":5})");
    EXPECT_EQ(partial[0].failure, Failure::NoFigure);
    EXPECT_EQ(partial[1].figure, "5");
    // notInWebmaster fills both figures with NotInWebmaster. These are the outcomes a site gets
    // when its host is absent from the hosts map.
    for (const FigureOutcome &o : notInWebmaster())
        EXPECT_EQ(o.failure, Failure::NotInWebmaster);
}

// The request body is checked byte for byte. The answer carries the XML base64-encoded in rawData.
// The figure is the found element whose priority is all, and error code 15 gives 0. The bad
// answers below parse as far as they go, find no figure, and give NoFigure with an empty figure.
TEST(SearchApi, RequestBodyAndAnswerWithBase64Xml)
{
    const QByteArray body = searchApiBody(QStringLiteral("b1gfolder"), QStringLiteral("a.ru"));
    EXPECT_EQ(body, R"({"folderId":"b1gfolder","query":{"page":"0","queryText":"site:a.ru","searchType":"SEARCH_TYPE_RU"},"responseFormat":"FORMAT_XML"})");

    auto answer = [](const QByteArray &xml) { return R"({"rawData":")" + xml.toBase64() + R"("})"; };
    const QByteArray found = R"(<?xml version="1.0" encoding="utf-8"?><yandexsearch version="1.0"><response>)"
                             R"(<found priority="phrase">1200</found><found priority="strict">1100</found>)"
                             R"(<found priority="all">1234</found></response></yandexsearch>)";
    EXPECT_EQ(parseSearchApi(answer(found)).figure, "1234");
    EXPECT_FALSE(parseSearchApi(answer(found)).failed());
    const QByteArray nothing = R"(<yandexsearch><response><error code="15">Искомая комбинация слов нигде не встречается</error></response></yandexsearch>)";
    EXPECT_EQ(parseSearchApi(answer(nothing)).figure, "0");
    for (const QByteArray &bad : {answer("<yandexsearch/>"), QByteArray(R"({"rawData":"%%%"})"), QByteArray("{}"), QByteArray("not json")}) {
        const FigureOutcome o = parseSearchApi(bad);
        EXPECT_EQ(o.failure, Failure::NoFigure) << bad.constData();
        EXPECT_TRUE(o.figure.isEmpty());
    }
}

// The XML is read as XML: the attributes in another order or in single quotes, entities and
// comments read right; a document that does not parse is the service's error.
TEST(SearchApi, TheXmlIsReadAsXml)
{
    // Cases that fail to parse as XML give ServiceError. XML that parses but has no usable count
    // gives NoFigure, the same reason the earlier cases give.
    auto answer = [](const QByteArray &xml) { return QByteArray(R"({"rawData":")") + xml.toBase64() + "\"}"; };
    const struct {
        const char *what;
        QByteArray xml;
        const char *figure;
        Failure failure;
    } cases[] = {
        {"attributes reordered", R"(<r><found kind="x" priority="all">77</found></r>)", "77", Failure::None},
        {"single quotes", R"(<r><found priority='all'>78</found></r>)", "78", Failure::None},
        {"entity in the value", R"(<r><found priority="&#97;ll">79</found></r>)", "79", Failure::None},
        {"comment and blanks", "<r><found priority=\"all\">\n <!-- n -->80 </found></r>", "80", Failure::None},
        {"other priority only", R"(<r><found priority="phrase">81</found></r>)", "", Failure::NoFigure},
        {"error 15, single quotes", R"(<r><error code='15'>none</error></r>)", "0", Failure::None},
        {"not a number", R"(<r><found priority="all">12<b/>x</found></r>)", "", Failure::NoFigure},
        {"broken", R"(<r><found priority="all">82</found>)", "", Failure::ServiceError},
        {"not XML", "found priority=all 83", "", Failure::ServiceError},
    };
    for (const auto &c : cases) {
        const FigureOutcome o = parseSearchApi(answer(c.xml));
        EXPECT_EQ(o.figure, QString::fromLatin1(c.figure)) << c.what;
        EXPECT_EQ(o.failure, c.failure) << c.what;
    }
    // An unclosed root element is reported with the ordinary service-error text.
    EXPECT_EQ(failureText(parseSearchApi(answer("<r>")).failure), QStringLiteral("ошибка сервиса"));
}

// paceWait takes the last request's time, the current time and the allowed rate, and returns how
// long to wait. At this rate the spacing is 100 ms: 30 ms after the last request it is 70 ms, and
// from 100 ms on it is zero, never negative.
TEST(SearchApi, TenRequestsASecondAtMost)
{
    using namespace std::chrono;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(paceWait(t0, t0, kSearchApiPerSecond), milliseconds(100));
    EXPECT_EQ(paceWait(t0, t0 + milliseconds(30), kSearchApiPerSecond), milliseconds(70));
    EXPECT_EQ(paceWait(t0, t0 + milliseconds(100), kSearchApiPerSecond), milliseconds(0));
    EXPECT_EQ(paceWait(t0, t0 + seconds(5), kSearchApiPerSecond), milliseconds(0));
}

} // namespace

// The size word follows Russian plurals: counts ending in 1 (but not 11) take one form, those
// ending in 2–4 (but not 12–14) another, and the rest a third. So 112 and 12 take the same form as
// 5. The time of day is not shown.
TEST(ListState, TheCopysDayAndSizeInRussianWords)
{
    struct Case {
        qint64 size;
        const char *text;
    };
    const Case cases[] = {
        {1, "1 байт"},        {2, "2 байта"},       {4, "4 байта"},   {5, "5 байт"},  {11, "11 байт"},
        {12, "12 байт"},      {22, "22 байта"},     {47, "47 байт"},  {112, "112 байт"},
    };
    for (const Case &c : cases) {
        ListState state;
        state.present = true;
        state.written = QDateTime(QDate(2026, 12, 15), QTime(3, 0));
        state.size = c.size;
        EXPECT_EQ(listStateText(state), QStringLiteral("копия от 15.12.2026, ") + QString::fromUtf8(c.text)) << c.size;
    }
    ListState big;
    big.present = true;
    big.written = QDateTime(QDate(2026, 12, 15), QTime(3, 0));
    big.size = 12'900'000;
    // 12,900,000 bytes divided by 1,048,576 is about 12.30, shown with one decimal and a comma as
    // the separator. Only the start of the text is checked.
    EXPECT_TRUE(listStateText(big).startsWith(QStringLiteral("копия от 15.12.2026, 12,3 "))) << listStateText(big).toStdString();
    // A default ListState is not present, so it gives the no-list text rather than a date and
    // size.
    EXPECT_EQ(listStateText(ListState()), QStringLiteral("списка ещё нет"));
}
