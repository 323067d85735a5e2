#include "export/SpreadsheetExport.h"

#include "export/Automation.h"

#include <array>

namespace korvalis::exporting {

namespace {

// The number of exported columns: the row buffer's upper bound, the values per row and the
// last column's letter all follow from it.
constexpr int kColumnCount = 5;

const std::array<QString, kColumnCount> &headerTexts()
{
    static const std::array<QString, kColumnCount> texts{
        QStringLiteral("URL, адрес web сайта"),
        QStringLiteral("тИЦ"),
        QStringLiteral("PR"),
        QStringLiteral("YA страницы"),
        QStringLiteral("G страницы"),
    };
    return texts;
}

const QChar kFirstColumn = QLatin1Char('A');

QString cellText(QChar column, int row)
{
    return column + QString::number(row);
}

// Reads a member whose result is an object (no arguments).
ObjectRef read(const ObjectRef &target, QStringView member)
{
    return invokeForObject(target, member, CallKind::Read);
}

ObjectRef getRange(const ObjectRef &app, const QString &first, const QString &last)
{
    const std::array<Variant, 2> args{Variant(first), Variant(last)};
    return invokeForObject(app, u"Range", CallKind::Get, args);
}

void call(const ObjectRef &target, QStringView member)
{
    target->invoke(member, CallKind::Call, {});
}

void put(const ObjectRef &target, QStringView member, const Variant &value)
{
    target->invoke(member, CallKind::Put, std::span<const Variant>(&value, 1));
}

} // namespace

// Every reference below is a local: whichever step throws, unwinding releases them all.
void exportToSpreadsheet(const ExportTable &table, ExportHost &host)
{
    const ObjectRef app = createObject(QStringLiteral("Excel.Application"));

    host.setBusyCursor();

    host.setProgressPosition(0);
    host.setProgressMaximum(table.rowCount());
    host.showProgress();

    {
        const ObjectRef workbooks = read(app, u"WorkBooks");
        call(workbooks, u"add");
    }

    put(app, u"visible", Variant(true));

    // The optional sources' columns shown in the list follow the five (at most a few, so
    // the last column stays a single letter).
    const QStringList extra = table.extraCaptions();
    const int columnCount = kColumnCount + int(extra.size());
    const QChar lastColumn = QChar(64 + columnCount);
    Variant rowBuffer = Variant::makeArray(1, columnCount);
    for (int k = 1; k <= kColumnCount; ++k)
        rowBuffer.setElement(k, headerTexts()[static_cast<std::size_t>(k - 1)]);
    for (int k = 0; k < extra.size(); ++k)
        rowBuffer.setElement(kColumnCount + 1 + k, extra.at(k));

    put(getRange(app, cellText(kFirstColumn, 1), cellText(lastColumn, 1)), u"Value", rowBuffer);

    for (int c = 1; c <= columnCount; ++c) {
        const std::array<Variant, 2> at{Variant(std::int32_t{1}), Variant(std::int32_t{c})};
        const ObjectRef cell = invokeForObject(app, u"cells", CallKind::Get, at);
        put(read(cell, u"Font"), u"Bold", Variant(std::int32_t{1}));
    }

    // The pump below runs other handlers, which may refill, shorten or clear the list. The
    // count is taken once; when the list has become shorter than the row about to be written,
    // the data rows stop there (rows already written stay) and the formatting covers the rows
    // written. Rows are always read by position, never past the list's current end.
    const int count = table.rowCount();
    int written = 0;
    for (int i = 0; i < count; ++i) {
        host.setProgressPosition(i);
        host.pump();
        if (i >= table.rowCount())
            break;
        rowBuffer.setElement(1, table.caption(i));
        for (int k = 2; k <= kColumnCount; ++k)
            rowBuffer.setElement(k, table.subItem(i, k - 2));
        for (int k = 0; k < extra.size(); ++k)
            rowBuffer.setElement(kColumnCount + 1 + k, table.extraItem(i, k));
        const int r = i + 2;
        put(getRange(app, cellText(kFirstColumn, r), cellText(lastColumn, r)), u"Value", rowBuffer);
        written = i + 1;
    }

    call(getRange(app, cellText(kFirstColumn, 1), cellText(lastColumn, written + 1)), u"select");

    put(read(read(app, u"Selection"), u"Font"), u"Name", Variant(QStringLiteral("Arial cur")));
    put(read(read(app, u"Selection"), u"Font"), u"Size", Variant(std::int32_t{10}));
    call(read(read(app, u"selection"), u"Columns"), u"AutoFit");

    call(getRange(app, cellText(kFirstColumn, 1), cellText(kFirstColumn, 1)), u"select");

    host.setProgressPosition(host.progressMaximum());
    host.pump();

    host.restoreCursor();
    host.hideProgress();
}

} // namespace korvalis::exporting
