// libxlsxwriter is loaded with the first workbook, not when the program starts: the window
// needs none of it (nor of the zip library it brings along) for its first frame, and a
// library loaded at start costs every start its mapping and relocations. The functions the
// export uses are defined here under their own names and pass each call on to the library,
// so the export is written against the library's API as usual. A library that cannot be
// loaded is reported by the first call.
#include "base/LazyLibrary.h"

#include <xlsxwriter.h>

namespace {

// The library is opened by this exact file name, including its .so.4 suffix.
constexpr const char *kLibrary = "libxlsxwriter.so.4";

// Each member's type is taken by decltype from the header's declaration. The pointers therefore
// have exactly the signatures the wrappers below call through, and a header change that alters a
// signature changes the member with it.
struct XlsxWriter {
    decltype(&::workbook_new_opt) workbookNewOpt;
    decltype(&::workbook_add_worksheet) workbookAddWorksheet;
    decltype(&::workbook_add_format) workbookAddFormat;
    decltype(&::workbook_close) workbookClose;
    decltype(&::lxw_workbook_free) workbookFree;
    decltype(&::lxw_strerror) strerror;
    decltype(&::format_set_bold) formatSetBold;
    decltype(&::format_set_font_name) formatSetFontName;
    decltype(&::format_set_font_size) formatSetFontSize;
    decltype(&::format_set_num_format) formatSetNumFormat;
    decltype(&::lxw_format_get_xf_index) formatGetXfIndex;
    decltype(&::worksheet_write_string) writeString;
    decltype(&::worksheet_write_number) writeNumber;
    decltype(&::worksheet_write_boolean) writeBoolean;
    decltype(&::worksheet_write_blank) writeBlank;
    decltype(&::worksheet_set_column) setColumn;
    decltype(&::worksheet_set_selection) setSelection;
    decltype(&::worksheet_freeze_panes) freezePanes;
};

// Opens the library once and fills every member. x{} value-initialises the struct, so all pointers
// start out null before binding.
XlsxWriter load()
{
    void *library = korvalis::openLibrary(kLibrary);
    XlsxWriter x{};
    // Each string must be the library's exported symbol, which is the same name as the wrapper
    // defined below. Adding a function takes three steps kept in step: a member, a bind line here
    // and a wrapper.
    korvalis::bindFunction(library, kLibrary, x.workbookNewOpt, "workbook_new_opt");
    korvalis::bindFunction(library, kLibrary, x.workbookAddWorksheet, "workbook_add_worksheet");
    korvalis::bindFunction(library, kLibrary, x.workbookAddFormat, "workbook_add_format");
    korvalis::bindFunction(library, kLibrary, x.workbookClose, "workbook_close");
    korvalis::bindFunction(library, kLibrary, x.workbookFree, "lxw_workbook_free");
    korvalis::bindFunction(library, kLibrary, x.strerror, "lxw_strerror");
    korvalis::bindFunction(library, kLibrary, x.formatSetBold, "format_set_bold");
    korvalis::bindFunction(library, kLibrary, x.formatSetFontName, "format_set_font_name");
    korvalis::bindFunction(library, kLibrary, x.formatSetFontSize, "format_set_font_size");
    korvalis::bindFunction(library, kLibrary, x.formatSetNumFormat, "format_set_num_format");
    korvalis::bindFunction(library, kLibrary, x.formatGetXfIndex, "lxw_format_get_xf_index");
    korvalis::bindFunction(library, kLibrary, x.writeString, "worksheet_write_string");
    korvalis::bindFunction(library, kLibrary, x.writeNumber, "worksheet_write_number");
    korvalis::bindFunction(library, kLibrary, x.writeBoolean, "worksheet_write_boolean");
    korvalis::bindFunction(library, kLibrary, x.writeBlank, "worksheet_write_blank");
    korvalis::bindFunction(library, kLibrary, x.setColumn, "worksheet_set_column");
    korvalis::bindFunction(library, kLibrary, x.setSelection, "worksheet_set_selection");
    korvalis::bindFunction(library, kLibrary, x.freezePanes, "worksheet_freeze_panes");
    return x;
}

// Loaded on first use; a failed load is tried again by the next call.
const XlsxWriter &xlsx()
{
    // A function-local static is initialised on the first call. The language makes concurrent
    // first callers wait for a single load rather than loading twice.
    static const XlsxWriter x = load();
    return x;
}

} // namespace

extern "C" {

// Whichever wrapper is called first triggers the load. Each wrapper passes its arguments on
// unchanged and returns the library's result as is, so error codes and null pointers reach the
// caller exactly as the library gives them.
lxw_workbook *workbook_new_opt(const char *filename, lxw_workbook_options *options)
{
    return xlsx().workbookNewOpt(filename, options);
}

lxw_worksheet *workbook_add_worksheet(lxw_workbook *workbook, const char *sheetname)
{
    return xlsx().workbookAddWorksheet(workbook, sheetname);
}

lxw_format *workbook_add_format(lxw_workbook *workbook)
{
    return xlsx().workbookAddFormat(workbook);
}

lxw_error workbook_close(lxw_workbook *workbook)
{
    return xlsx().workbookClose(workbook);
}

void lxw_workbook_free(lxw_workbook *workbook)
{
    xlsx().workbookFree(workbook);
}

// The returned pointer is the library's own string, handed on without copying.
char *lxw_strerror(lxw_error error_num)
{
    return xlsx().strerror(error_num);
}

void format_set_bold(lxw_format *format)
{
    xlsx().formatSetBold(format);
}

void format_set_font_name(lxw_format *format, const char *font_name)
{
    xlsx().formatSetFontName(format, font_name);
}

void format_set_font_size(lxw_format *format, double size)
{
    xlsx().formatSetFontSize(format, size);
}

void format_set_num_format(lxw_format *format, const char *num_format)
{
    xlsx().formatSetNumFormat(format, num_format);
}

int32_t lxw_format_get_xf_index(lxw_format *format)
{
    return xlsx().formatGetXfIndex(format);
}

// The format pointer is forwarded unchanged, including null, which libxlsxwriter treats as the
// default format.
lxw_error worksheet_write_string(lxw_worksheet *worksheet, lxw_row_t row, lxw_col_t col, const char *string,
                                 lxw_format *format)
{
    return xlsx().writeString(worksheet, row, col, string, format);
}

lxw_error worksheet_write_number(lxw_worksheet *worksheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format *format)
{
    return xlsx().writeNumber(worksheet, row, col, number, format);
}

lxw_error worksheet_write_boolean(lxw_worksheet *worksheet, lxw_row_t row, lxw_col_t col, int value,
                                  lxw_format *format)
{
    return xlsx().writeBoolean(worksheet, row, col, value, format);
}

lxw_error worksheet_write_blank(lxw_worksheet *worksheet, lxw_row_t row, lxw_col_t col, lxw_format *format)
{
    return xlsx().writeBlank(worksheet, row, col, format);
}

lxw_error worksheet_set_column(lxw_worksheet *worksheet, lxw_col_t first_col, lxw_col_t last_col, double width,
                               lxw_format *format)
{
    return xlsx().setColumn(worksheet, first_col, last_col, width, format);
}

// Selection and freeze panes return nothing, so the library reports no error through these two.
void worksheet_set_selection(lxw_worksheet *worksheet, lxw_row_t first_row, lxw_col_t first_col, lxw_row_t last_row,
                             lxw_col_t last_col)
{
    xlsx().setSelection(worksheet, first_row, first_col, last_row, last_col);
}

void worksheet_freeze_panes(lxw_worksheet *worksheet, lxw_row_t row, lxw_col_t col)
{
    xlsx().freezePanes(worksheet, row, col);
}

} // extern "C"
