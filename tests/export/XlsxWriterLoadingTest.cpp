// libxlsxwriter is loaded with the first workbook, not at start; every call the export
// makes passes through to it unchanged (texts, numbers, booleans, blanks, formats, column
// widths, the selection, frozen panes, the error texts).
#include "ExportTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <xlsxwriter.h>

#include <gtest/gtest.h>

namespace {

// Looks for the shared library among the process's memory mappings in /proc/self/maps; if that
// file cannot be opened, the answer is false.
bool xlsxWriterLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libxlsxwriter.so");
}

TEST(XlsxWriterLibrary, IsLoadedWithTheFirstWorkbook)
{
    // This check must come before any workbook call, because creating the first workbook is what
    // loads the library.
    ASSERT_FALSE(xlsxWriterLoaded()) << "loaded before any workbook was made";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("book.xlsx")));
    // Zero-initialised options ask for the library's default behaviour.
    lxw_workbook_options options{};
    lxw_workbook *book = workbook_new_opt(path.constData(), &options);
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(xlsxWriterLoaded());

    lxw_worksheet *sheet = workbook_add_worksheet(book, "Лист1");
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    format_set_font_name(bold, "Arial");
    format_set_font_size(bold, 14);
    lxw_format *date = workbook_add_format(book);
    format_set_num_format(date, "dd.mm.yyyy");
    EXPECT_EQ(worksheet_write_string(sheet, 0, 0, "тИЦ", bold), LXW_NO_ERROR);
    EXPECT_EQ(worksheet_write_number(sheet, 1, 0, 1234.5, nullptr), LXW_NO_ERROR);
    EXPECT_EQ(worksheet_write_boolean(sheet, 1, 1, 1, nullptr), LXW_NO_ERROR);
    EXPECT_EQ(worksheet_write_blank(sheet, 1, 2, bold), LXW_NO_ERROR);
    EXPECT_EQ(worksheet_write_number(sheet, 2, 0, 45000, date), LXW_NO_ERROR);
    EXPECT_EQ(worksheet_set_column(sheet, 0, 0, 30, nullptr), LXW_NO_ERROR);
    worksheet_set_selection(sheet, 1, 0, 1, 0);
    worksheet_freeze_panes(sheet, 1, 0);
    // The bold format has been used by a written cell, so it must have an index of at least 1.
    EXPECT_GE(lxw_format_get_xf_index(bold), 1);
    EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
    EXPECT_STREQ(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED), "Memory error, failed to malloc() required memory.");

    // The reader numbers rows and columns from 1, so cell (1,1) is the string written at row 0,
    // column 0. Likewise, cell (2,2) is the boolean written at (1,1).
    const auto contents = korvalis::exporting::test::readXlsx(QFile::decodeName(path));
    ASSERT_TRUE(contents);
    const auto *text = contents->cell(1, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, QStringLiteral("тИЦ"));
    EXPECT_TRUE(contents->fontOf(*text).bold);
    EXPECT_EQ(contents->fontOf(*text).name, QStringLiteral("Arial"));
    EXPECT_EQ(contents->fontOf(*text).size, 14);
    const auto *number = contents->cell(2, 1);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->text, QStringLiteral("1234.5"));
    ASSERT_NE(contents->cell(2, 2), nullptr);
    EXPECT_EQ(contents->cell(2, 2)->type, QStringLiteral("b"));
    // Column 0 written above is column 1 here.
    EXPECT_NEAR(contents->columnWidths.at(1), 30.71, 0.01) << "30 characters, as the library stores them";
    // Row 1, column 0 of the selection reads back as A2.
    EXPECT_EQ(contents->selection, QStringLiteral("A2"));

    // A workbook that cannot be written, and one freed without being written.
    lxw_workbook *unwritable = workbook_new_opt("/nonexistent/folder/book.xlsx", &options);
    // Creating the workbook succeeds even though the folder does not exist; the failure only shows
    // when the file is written at close.
    ASSERT_NE(unwritable, nullptr);
    workbook_add_worksheet(unwritable, nullptr);
    EXPECT_EQ(workbook_close(unwritable), LXW_ERROR_CREATING_XLSX_FILE);
    lxw_workbook *dropped = workbook_new_opt(path.constData(), &options);
    ASSERT_NE(dropped, nullptr);
    // Frees a workbook that was never closed, so nothing is written for it.
    lxw_workbook_free(dropped);
}

} // namespace
