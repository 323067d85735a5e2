// Korvalis: start-up. Creates the main window (whose creation opens the data file and
// fills the table), hands it the makers of the add-site and settings dialogs (each made when
// first opened), and runs the event loop.
#include "shell/Application.h"
#include "shell/ErrorHandling.h"
#include "shell/Pictures.h"
#include "shell/QuitSignals.h"
#include "base/SettingsStore.h"
#include "app/ChangeView.h"
#include "app/SpreadsheetOpener.h"
#include "app/Unit1.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit4.h"
#include "export/InProcessSpreadsheet.h"

#include <QApplication>
#include <QDateEdit>

#include <memory>

namespace {
// Anything a handler lets escape ends up here rather than in the event loop.
class KorvalisApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            korvalis::reportCurrentException(activeWindow());
            return false;
        }
    }
};
} // namespace

int main(int argc, char **argv)
{
    KorvalisApplication app(argc, argv);
    korvalis::setUpApplication();
    QApplication::setApplicationVersion(QStringLiteral(KORVALIS_VERSION));
    // Lets the desktop match the window to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.dorstan.Korvalis"));
    QApplication::setWindowIcon(QIcon(korvalis::picture(QStringLiteral(":/resources/korvalis.png"))));
    const auto spreadsheet = std::make_shared<korvalis::WindowSpreadsheetOpener>();
    korvalis::exporting::installSpreadsheetApplication(spreadsheet);

    TForm1 form1;
    // An exported workbook is named after the day the table shows.
    spreadsheet->setDayShown([&form1] { return form1.DateTimePicker1->date(); });
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TNastr> nastr;
    form1.setDialogMakers(
        [&] {
            form2 = std::make_unique<TForm2>(&form1.ADOCommand1, &form1);
            return form2.get();
        },
        [&] {
            nastr = std::make_unique<TNastr>([&form1]() -> korvalis::SettingsStore & { return form1.store(); }, &form1);
            return nastr.get();
        });
    // `korvalis --day ГГГГ-ММ-ДД`, the action of a notice sent after the timer's run: that day
    // with its changes marked.
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--day")); at > 0 && at + 1 < arguments.size())
        if (const QDate day = QDate::fromString(arguments.at(at + 1), Qt::ISODate); day.isValid())
            form1.changeView().showDay(day);
    korvalis::installQuitSignals(&form1, [&form1] { form1.closeOnSignal(); });
    form1.show();
    return app.exec();
}
