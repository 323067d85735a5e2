// Export of 10,000 list rows through the in-process spreadsheet application, timed from the
// call to the written .xlsx file (the opener only records the path; no program is started).
// Target: under 1 s.
#include "export/InProcessSpreadsheet.h"
#include "export/SpreadsheetExport.h"
#include "tests/support/PrivateHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace korvalis::exporting;

namespace {

// Row count reported by the table and shown in the printout.
constexpr int kRows = 10000;
constexpr int kRuns = 5;

class Table : public ExportTable {
public:
    Table()
    {
        for (int i = 0; i < kRows; ++i) {
            m_captions.push_back(QStringLiteral("http://www.site-number-%1.example.ru/catalog/index.html").arg(i));
            // Six sub-items per row; every seventh row has "?" as its third and every fifth an
            // empty fourth. For example, row 14 gives "140", "6", "?", "434", "14", "1.5".
            m_subItems.push_back({QString::number(i % 500 * 10), QString::number(i % 8), i % 7 ? QString::number(i * 13) : QStringLiteral("?"),
                                  i % 5 ? QString::number(i * 31) : QString(), QString::number(i), QStringLiteral("1.5")});
        }
    }
    int rowCount() const override { return kRows; }
    // No bounds check: row must lie in 0..kRows-1 here, and k in 0..5 in subItem.
    QString caption(int row) const override { return m_captions[static_cast<std::size_t>(row)]; }
    QString subItem(int row, int k) const override { return m_subItems[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)]; }

private:
    std::vector<QString> m_captions;
    std::vector<std::array<QString, 6>> m_subItems;
};

// Ignores every cursor, progress and event call except the progress maximum, which it stores and
// hands back.
class Host : public ExportHost {
public:
    void setBusyCursor() override {}
    void restoreCursor() override {}
    void setProgressMaximum(int max) override { m_max = max; }
    void setProgressPosition(int) override {}
    int progressMaximum() const override { return m_max; }
    void showProgress() override {}
    void hideProgress() override {}
    void pump() override {}

private:
    int m_max = 0;
};

// Reports itself available and only records the path it is given, so main can find, measure and
// delete each workbook.
class Opener : public SpreadsheetOpener {
public:
    bool available() override { return true; }
    void open(const QString &path) override { opened = path; }
    QString opened;
};

} // namespace

int main()
{
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    // Points TMPDIR at the temporary directory, which is removed when main returns.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    korvalis::testing::usePrivateHome(temp.path()); // the workbooks go to its Documents

    auto opener = std::make_shared<Opener>();
    installSpreadsheetApplication(opener);
    const Table table;
    Host host;

    std::vector<double> ms;
    qint64 size = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Only exportToSpreadsheet falls inside the timed span; the size check and file removal do
        // not.
        const auto start = std::chrono::steady_clock::now();
        exportToSpreadsheet(table, host);
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // A missing or empty file gives a size of 0 or less and ends the benchmark with 1.
        size = QFileInfo(opener->opened).size();
        if (size <= 0) {
            std::fprintf(stderr, "no workbook written\n");
            return 1;
        }
        // Each run writes a fresh workbook; size keeps the last run's value for the printout.
        QFile::remove(opener->opened);
    }
    // Sorted, so index size/2 is the median: with 5 runs, index 2.
    std::sort(ms.begin(), ms.end());
    std::printf("export of %d rows to .xlsx (%lld bytes): median %.1f ms, best %.1f ms, worst %.1f ms over %d runs (target < 1000 ms)\n",
                kRows, static_cast<long long>(size), ms[ms.size() / 2], ms.front(), ms.back(), kRuns);
    return 0;
}
