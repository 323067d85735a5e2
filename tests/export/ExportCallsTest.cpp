// The export as the spreadsheet server sees it: every member call, its kind and arguments,
// interleaved with what the window sees (cursor, progress bar, pump).
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

namespace korvalis::exporting::test {
namespace {

using Lines = std::vector<std::string>;

// The first row has a full set of six figures, the second has zeros and question marks, and the
// third has no figures at all. The fifth and sixth figures carry marker text that no server call
// may contain.
std::vector<Site> threeSites()
{
    return {
        {QStringLiteral("http://alpha.example.ru/"),
         {QStringLiteral("15"), QStringLiteral("3"), QStringLiteral("120"), QStringLiteral("?"),
          QStringLiteral("alexa-alpha"), QStringLiteral("xt-alpha")}},
        {QStringLiteral("http://www.beta.example/page"),
         {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("?"), QStringLiteral("?"),
          QStringLiteral("alexa-beta"), QStringLiteral("xt-beta")}},
        {QStringLiteral("http://gamma.example"), {}}, // no figures for the day
    };
}

// Every export sends these first: it opens a workbook, shows the application, writes the five
// captions into A1:E1 in one Value put, and then bolds each header cell through its own
// cells/Font/Bold chain.
const Lines kHeaderSteps = {
    "app.WorkBooks read()",
    "WorkBooks.add call()",
    "app.visible put(true)",
    "app.Range get(\"A1\", \"E1\")",
    "Range(\"A1\",\"E1\").Value put([1..5: \"URL, адрес web сайта\" \"тИЦ\" \"PR\" \"YA страницы\" \"G страницы\"])",
    "app.cells get(1, 1)", "cells(1,1).Font read()", "cells(1,1).Font.Bold put(1)",
    "app.cells get(1, 2)", "cells(1,2).Font read()", "cells(1,2).Font.Bold put(1)",
    "app.cells get(1, 3)", "cells(1,3).Font read()", "cells(1,3).Font.Bold put(1)",
    "app.cells get(1, 4)", "cells(1,4).Font read()", "cells(1,4).Font.Bold put(1)",
    "app.cells get(1, 5)", "cells(1,5).Font read()", "cells(1,5).Font.Bold put(1)",
};

// The formatted range runs from A1 to the last written cell: E1 when there are no rows, E(n+1) for
// n rows. The selection is read again for each property, and once under a lowercase name that the
// case-insensitive lookup accepts. The export ends by selecting A1 alone.
Lines formattingSteps(const std::string &lastCell)
{
    return {
        "app.Range get(\"A1\", \"" + lastCell + "\")",
        "Range(\"A1\",\"" + lastCell + "\").select call()",
        "app.Selection read()", "Selection.Font read()", "Selection.Font.Name put(\"Arial cur\")",
        "app.Selection read()", "Selection.Font read()", "Selection.Font.Size put(10)",
        "app.selection read()", "selection.Columns read()", "selection.Columns.AutoFit call()",
        "app.Range get(\"A1\", \"A1\")",
        "Range(\"A1\",\"A1\").select call()",
    };
}

// Joins the expected step lists in the given order.
Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Before data row k+2 the position is set to k (the rows done) and the pump runs. The row without
// figures is written with four empty strings. The final position 3 is set only after formatting.
Lines expectedForThreeSites()
{
    return concat({
        {"host busy", "host position 0", "host maximum 3", "host show"},
        kHeaderSteps,
        {"host position 0", "host pump", "app.Range get(\"A2\", \"E2\")",
         "Range(\"A2\",\"E2\").Value put([1..5: \"http://alpha.example.ru/\" \"15\" \"3\" \"120\" \"?\"])",
         "host position 1", "host pump", "app.Range get(\"A3\", \"E3\")",
         "Range(\"A3\",\"E3\").Value put([1..5: \"http://www.beta.example/page\" \"0\" \"0\" \"?\" \"?\"])",
         "host position 2", "host pump", "app.Range get(\"A4\", \"E4\")",
         "Range(\"A4\",\"E4\").Value put([1..5: \"http://gamma.example\" \"\" \"\" \"\" \"\"])"},
        formattingSteps("E4"),
        {"host position 3", "host pump", "host restore", "host hide"},
    });
}

// The fake server and the host write to one journal, so server calls and window events interleave
// in a single ordered list. Members are built in declaration order, so journal must stay first,
// ahead of the two members that take it.
struct Fixture {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    ScopedFakeServer fake{journal};
    RecordingHost host{journal};
    FakeTable table;
};

TEST(ExportCalls, EmptyListGivesHeaderAndFormatsTheHeaderRowOnly)
{
    Fixture f;
    // An empty table still gets the header, a maximum of 0, and formatting over the header row
    // alone.
    exportToSpreadsheet(f.table, f.host);
    const Lines expected = concat({
        {"host busy", "host position 0", "host maximum 0", "host show"},
        kHeaderSteps,
        formattingSteps("E1"),
        {"host position 0", "host pump", "host restore", "host hide"},
    });
    EXPECT_EQ(f.journal->events, expected);
    // liveObjects counts object references still held; zero means every one taken was released.
    EXPECT_EQ(f.journal->liveObjects, 0);
}

TEST(ExportCalls, ThreeSitesGiveRowsTwoToFourOneRangePerRow)
{
    Fixture f;
    f.table.rows = threeSites();
    exportToSpreadsheet(f.table, f.host);
    EXPECT_EQ(f.journal->events, expectedForThreeSites());
    EXPECT_EQ(f.journal->liveObjects, 0);
    // The fake table flags any read at an index beyond its current rows.
    EXPECT_FALSE(f.table.readPastEnd);
    EXPECT_FALSE(f.host.busy);
    EXPECT_FALSE(f.host.visible);
}

TEST(ExportCalls, SubItemsFourAndFiveNeverReachTheServer)
{
    Fixture f;
    f.table.rows = threeSites();
    exportToSpreadsheet(f.table, f.host);
    // Every recorded line is searched, not just the Value puts, so the markers cannot slip out
    // through any call.
    for (const std::string &line : f.journal->events)
        for (const char *hidden : {"alexa-", "xt-"})
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;
}

// The progress bar's maximum is read back at the end: another run may have changed it.
TEST(ExportCalls, FinalPositionIsTheMaximumInForceAtTheEnd)
{
    Fixture f;
    f.table.rows = threeSites();
    // The pump is numbered from 1, and pump 2 runs before the second data row. The 40 set there,
    // not the row count 3, is the position the export ends on.
    f.host.onPump = [&f](int n) {
        if (n == 2)
            f.host.setProgressMaximum(40);
    };
    exportToSpreadsheet(f.table, f.host);
    EXPECT_EQ(f.host.position, 40);
}

TEST(ExportCalls, NotRegisteredFailsBeforeTouchingTheWindow)
{
    auto journal = std::make_shared<Journal>();
    // With the spreadsheet class removed, createObject fails. The journal then stays empty, so the
    // object is created before the cursor or progress bar change.
    unregisterClass(kSpreadsheetProgId);
    RecordingHost host(journal);
    FakeTable table;
    table.rows = threeSites();
    try {
        exportToSpreadsheet(table, host);
        ADD_FAILURE() << "no error";
    } catch (const AutomationError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимая строка с указанием класса, ProgID: \"Excel.Application\""));
    }
    EXPECT_TRUE(journal->events.empty());
}

// A failing call ends the export right there: nothing is called after it, every reference
// is released, and the cursor and progress bar stay as they were.
TEST(ExportCalls, FailingStepEndsTheExportAndReleasesEveryReference)
{
    struct Case {
        std::string failOn;
        int occurrence;
        int positionLeft; // the progress bar's position when it fails
    };
    // Each case gives the start of a journal line and which occurrence of it fails. The second
    // "app.Selection read()" comes before the font size. positionLeft is the last position set:
    // the A3 put fails after position 1, and the A4 range after position 2.
    const Case cases[] = {
        {"app.WorkBooks read()", 1, 0},
        {"WorkBooks.add call()", 1, 0},
        {"app.visible put(true)", 1, 0},
        {"Range(\"A1\",\"E1\").Value put(", 1, 0},
        {"cells(1,3).Font.Bold put(1)", 1, 0},
        {"Range(\"A3\",\"E3\").Value put(", 1, 1}, // the second data row
        {"app.Range get(\"A4\"", 1, 2},
        {"app.Selection read()", 2, 2},
        {"selection.Columns.AutoFit call()", 1, 2},
        {"Range(\"A1\",\"A1\").select call()", 1, 2},
    };
    const Lines full = expectedForThreeSites();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failOn);
        Fixture f;
        f.table.rows = threeSites();
        f.fake.server->failOn = c.failOn;
        f.fake.server->failOnOccurrence = c.occurrence;
        try {
            exportToSpreadsheet(f.table, f.host);
            ADD_FAILURE() << "no error";
        } catch (const AutomationError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Сервер отклонил вызов"));
        }
        ASSERT_FALSE(f.journal->events.empty());
        ASSERT_LE(f.journal->events.size(), full.size());
        EXPECT_TRUE(f.journal->events.back().starts_with(c.failOn));
        // What was recorded must be an exact prefix of the full successful run that ends at the
        // failing call. So nothing runs after it, not even the host's restore and hide.
        EXPECT_EQ(f.journal->events, Lines(full.begin(), full.begin() + static_cast<long>(f.journal->events.size())));
        EXPECT_EQ(f.journal->liveObjects, 0);
        EXPECT_TRUE(f.host.busy);
        EXPECT_TRUE(f.host.visible);
        EXPECT_EQ(f.host.position, c.positionLeft);
    }
}

// The pump runs other handlers, which may shorten, clear, refill or lengthen the list.
TEST(ExportCalls, ListChangingDuringTheExportIsNeverReadPastItsEnd)
{
    // Gives captions prefix+index, each with the single figure caption+"-tic", so every written
    // row shows whether its caption and figure came from the same list row.
    auto named = [](int n, const char *prefix) {
        std::vector<Site> rows;
        for (int i = 0; i < n; ++i) {
            const QString caption = QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
            rows.push_back({caption, {caption + QStringLiteral("-tic")}});
        }
        return rows;
    };
    using Change = std::function<void(std::vector<Site> &)>;
    struct Case {
        const char *what;
        int initialRows;
        int atPump; // the change happens in this pump (1 = before the first data row)
        Change change;
        Lines expectedRows; // captions written, in sheet order from row 2
        std::string selectedLast;
    };
    // Traced: with 4 rows, a switch at pump 3 to 3 new rows writes old0, old1 and then new2 at
    // index 2, ending at row 4 (E4). In "lengthened", only 3 rows are written although the list
    // grows to 6, so the loop never goes past the count read at the start, nor past the list's
    // current size.
    const Case cases[] = {
        {"shortened before the third row", 5, 3, [](auto &rows) { rows.resize(2); }, {"old0", "old1"}, "E3"},
        {"cleared before the first row", 5, 1, [](auto &rows) { rows.clear(); }, {}, "E1"},
        {"last row deleted just before it", 5, 5, [](auto &rows) { rows.pop_back(); },
         {"old0", "old1", "old2", "old3"}, "E5"},
        {"refilled with as many rows", 4, 2, [&](auto &rows) { rows = named(4, "new"); },
         {"old0", "new1", "new2", "new3"}, "E5"},
        {"refilled with fewer rows", 4, 3, [&](auto &rows) { rows = named(3, "new"); },
         {"old0", "old1", "new2"}, "E4"},
        {"lengthened", 3, 2, [&](auto &rows) { rows = named(6, "new"); }, {"old0", "new1", "new2"}, "E4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.table.rows = named(c.initialRows, "old");
        f.host.onPump = [&](int n) {
            if (n == c.atPump)
                c.change(f.table.rows);
        };

        exportToSpreadsheet(f.table, f.host);

        EXPECT_FALSE(f.table.readPastEnd);
        Lines written;
        int row = 2;
        std::string selected;
        for (const RecordedCall &call : f.fake.server->calls) {
            // Every Value put other than the header's is a data row, and they must follow one
            // another from row 2 with no gap.
            if (call.member == "Value" && call.object != "Range(\"A1\",\"E1\")") {
                const std::string r = std::to_string(row++);
                EXPECT_EQ(call.object, "Range(\"A" + r + "\",\"E" + r + "\")");
                const Variant &buffer = call.args.at(0);
                written.push_back(utf8(buffer.element(1).toString()));
                // Caption and figures come from the same row of the same list.
                EXPECT_EQ(buffer.element(2).toString(), buffer.element(1).toString() + QStringLiteral("-tic"));
            }
            // The first select is the formatting range from A1 to the last written cell; the later
            // one selects A1 alone.
            if (call.member == "select" && selected.empty())
                selected = call.object;
        }
        EXPECT_EQ(written, c.expectedRows);
        EXPECT_EQ(selected, "Range(\"A1\",\"" + c.selectedLast + "\")");
        EXPECT_EQ(f.journal->liveObjects, 0);
        EXPECT_FALSE(f.host.busy);
        EXPECT_FALSE(f.host.visible);
    }
}

} // namespace
} // namespace korvalis::exporting::test
