#include "app/Unit1.h"

#include "app/BusyCursor.h"
#include "app/CalendarDays.h"
#include "app/ChangeMarks.h"
#include "app/ClickableLabel.h"
#include "app/Clock.h"
#include "app/ErrorHandling.h"
#include "app/EventPump.h"
#include "app/GrowToText.h"
#include "app/Hints.h"
#include "app/HistoryWindow.h"
#include "app/Pictures.h"
#include "app/SettingsStore.h"
#include "app/SiteItem.h"
#include "app/UrlOpener.h"
#include "collect/CollectionRun.h"
#include "collect/HttpClient.h"
#include "collect/Sources.h"
#include "collect/TextOps.h"
#include "db/DataFile.h"
#include "db/SiteStatements.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit4.h"
#include "export/SpreadsheetExport.h"
#include "korvalis/hosts_config.h"

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>
#include <vector>


using korvalis::guarded;
using korvalis::runHandler;
using korvalis::showBusyCursor;
using korvalis::showDefaultCursor;
namespace db = korvalis::db;
namespace collect = korvalis::collect;

namespace {

const QString kSection = QStringLiteral("Korvalis");
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 300;

// The site column, then the six figures in their fixed order (captions from the metric set).
const QString kUrlCaption = QStringLiteral(" URL, адрес web сайта");
constexpr std::array<int, 7> kColumnWidths{140, 50, 30, 81, 100, 90, 62};

QFont pixelFont(const QString &family, int pixels)
{
    QFont f;
    f.setFamilies({family, QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    return f;
}

// The pictures are built into the program; one that is missing is a build fault, said
// aloud so that an installed copy showing empty images is caught.
QPixmap picture(const QString &name)
{
    QPixmap pixmap = korvalis::picture(QStringLiteral(":/resources/") + name);
    if (pixmap.isNull())
        qWarning("Korvalis: the built-in picture %s is missing", qUtf8Printable(name));
    return pixmap;
}

QString hostText(const char *s)
{
    return QString::fromUtf8(s);
}

// The domain name shown in the menu: the host without a "www." in front and any port.
QString domainOf(const QString &host)
{
    QString d = host;
    const int colon = d.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        d.truncate(colon);
    if (d.startsWith(QLatin1String("www.")))
        d.remove(0, 4);
    return d;
}

// The date picker, as wide as the longest day its format writes: Qt's own size hint
// measures only the first and the last day of its range.
class DatePicker : public QDateEdit {
public:
    using QDateEdit::QDateEdit;
    QSize sizeHint() const override
    {
        QSize hint = QDateEdit::sizeHint();
        const QFontMetrics fm(font());
        int text = 0;
        for (int month = 1; month <= 12; ++month)
            text = std::max(text, fm.horizontalAdvance(locale().toString(QDate(2000, month, 28), displayFormat())
                                                       + QLatin1Char(' ')));
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        const QSize wanted = style()->sizeFromContents(QStyle::CT_SpinBox, &option, QSize(text + 2, hint.height()), this);
        hint.setWidth(std::max(hint.width(), wanted.width()));
        return hint;
    }
};
} // namespace

// Keeps the count of running handlers that process events, so that closing the window
// in the middle of one waits for it to finish.
class TForm1::PumpingScope {
public:
    explicit PumpingScope(TForm1 *w)
        : m_w(w)
    {
        m_w->beginPumping();
    }
    ~PumpingScope() { m_w->endPumping(); }
    PumpingScope(const PumpingScope &) = delete;
    PumpingScope &operator=(const PumpingScope &) = delete;

private:
    TForm1 *m_w;
};

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent)
    , m_hosts(std::make_unique<collect::ServiceHosts>(collect::ServiceHosts::builtIn()))
    , m_sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
    , m_history(std::make_unique<korvalis::HistoryWindows>(this, ADOConnection1))
{
    // Deriving the data file's key takes a while: started now, on a thread of its own, it is
    // ready by the time creation opens the file.
    db::prepareDataFileKey();
    setObjectName(QStringLiteral("Form1"));
    buildWindow();
    connectHandlers();
    // An error anywhere in creation is shown and skips the remaining steps; the window
    // opens with whatever was done until then.
    runHandler(this, [this] { FormCreate(); });
    if (!m_placed)
        placeAfterFailedCreation();
    FormResize();
}

TForm1::~TForm1() = default;

void TForm1::setDialogs(TForm2 *form2, TNastr *nastr)
{
    m_form2 = form2;
    m_nastr = nastr;
}

korvalis::SettingsStore &TForm1::store()
{
    if (!Reestr)
        Reestr = std::make_unique<korvalis::SettingsStore>();
    return *Reestr;
}

void TForm1::setServiceHosts(const collect::ServiceHosts &hosts)
{
    *m_hosts = hosts;
}

void TForm1::setSleeper(std::function<void(int)> sleeper)
{
    m_sleeper = std::move(sleeper);
}

// ---------------------------------------------------------------- layout

void TForm1::buildWindow()
{
    setWindowTitle(QStringLiteral("Korvalis"));
    setWindowIcon(QIcon(picture(QStringLiteral("korvalis.png"))));
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    setMinimumSize(kMinWidth, kMinHeight);
    for (int i = 0; i < 4; ++i)
        ImageList1[i] = QIcon(picture(QStringLiteral("icon%1.png").arg(i)));

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Shape1 = new QWidget(central);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFixedHeight(93); // or taller, see buildHeader
    Shape1->setAutoFillBackground(true);
    QPalette white = Shape1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Shape1->setPalette(white);
    buildHeader(Shape1);
    layout->addWidget(Shape1);

    Bevel1 = new QFrame(central);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    layout->addWidget(Bevel1);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(29);
    buildToolPanel();
    layout->addWidget(Panel1);

    ListView1 = new QTreeWidget(central);
    buildListView();
    layout->addWidget(ListView1, 1);

    setCentralWidget(central);
    buildStatusBar();
    buildPopupMenu();

    m_hints = new korvalis::HintTracker(StatusPanels[0], this);
    qApp->installEventFilter(m_hints);
}

void TForm1::buildHeader(QWidget *band)
{
    Image1 = new QLabel(band);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(picture(QStringLiteral("program.png")));
    Image1->move(17, 4);
    Image1->adjustSize();

    Label1 = new QLabel(QStringLiteral("Korvalis"), band);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(pixelFont(QStringLiteral("Tahoma"), 19));
    Label1->move(100, 10);
    Label1->adjustSize();

    Label3 = new QLabel(QStringLiteral(KORVALIS_VERSION), band);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont small = pixelFont(QStringLiteral("Tahoma"), 9);
    small.setUnderline(true);
    Label3->setFont(small);
    // Just after the name, however wide the name's font writes it.
    Label3->move(std::max(177, Label1->x() + Label1->width() - 2), 6);
    Label3->adjustSize();
    korvalis::setHint(Label3, QStringLiteral("Версия программы"));

    Label2 = new QLabel(QStringLiteral("проверка показателей web сайтов в поиске яндекс и google, величина тематического "
                                       "индекса цитирования (тИЦ), рейтинг страниц (PageRank), количество страниц в "
                                       "проиндексированных страниц в поисковых системах"),
                        band);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As designed, or taller when the text needs more lines; the band grows with it.
    Label2->setGeometry(100, 33, 453, std::max(50, Label2->heightForWidth(453)));
    band->setFixedHeight(std::max(93, Label2->geometry().bottom() + 1 + 10));

    Label4 = new korvalis::ClickableLabel(hostText(korvalis::config::kMakerAddress), band);
    Label4->setObjectName(QStringLiteral("Label4"));
    QFont link = pixelFont(QStringLiteral("Tahoma"), 11);
    link.setUnderline(true);
    Label4->setFont(link);
    QPalette blue = Label4->palette();
    blue.setColor(QPalette::WindowText, QColor(72, 72, 255));
    Label4->setPalette(blue);
    Label4->setCursor(Qt::PointingHandCursor);
    Label4->setMouseTracking(true);
    Label4->move(440, 74);
    Label4->adjustSize();
    korvalis::setHint(Label4, QStringLiteral("|Перейти на сайт разработчика"));
}

void TForm1::buildToolPanel()
{
    Image3 = new korvalis::ClickableLabel(Panel1);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(picture(QStringLiteral("logo.png")));
    Image3->setCursor(Qt::PointingHandCursor);
    Image3->move(7, 4);
    Image3->adjustSize();
    korvalis::setHint(Image3, QStringLiteral("|http://") + hostText(korvalis::config::kMakerOtherHost));

    ToolButton1 = new QPushButton(ImageList1[1], QStringLiteral("Добавить сайт"), Panel1);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    korvalis::setHint(ToolButton1, QStringLiteral("|Добавить сайт в список для сбора данных..."));

    DateTimePicker1 = new DatePicker(Panel1);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setCalendarPopup(true);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    DateTimePicker1->setLocale(russian);
    // The long date as Russian Windows writes it: "15 декабря 2026 г.".
    DateTimePicker1->setDisplayFormat(QStringLiteral("d MMMM yyyy 'г.'"));
    DateTimePicker1->setDate(korvalis::Clock::today());
    korvalis::setHint(DateTimePicker1, QStringLiteral("|Выбор даты получения данных"));

    GetInfo = new QPushButton(ImageList1[2], collect::kCaptionIdle, Panel1);
    GetInfo->setObjectName(QStringLiteral("GetInfo"));
    korvalis::setHint(GetInfo, QStringLiteral("|Сбор информации о показателях сайтов..."));

    Button4 = new QPushButton(ImageList1[3], QString(), Panel1);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button4->setContextMenuPolicy(Qt::CustomContextMenu);
    korvalis::setHint(Button4, QStringLiteral("|Экспорт данных в Excel"));

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    // The designed places, each control at least as wide and high as its text needs.
    // The run button is as wide as the wider of its two captions.
    GetInfo->setText(collect::kCaptionRunning);
    const int runningWidth = GetInfo->sizeHint().width();
    GetInfo->setText(collect::kCaptionIdle);
    int shift = 0;
    shift = korvalis::placeGrown(ToolButton1, QRect(76, 2, 106, 24), shift);
    shift = korvalis::placeGrown(DateTimePicker1, QRect(188, 3, 132, 21), shift);
    shift = korvalis::placeGrown(GetInfo, QRect(324, 2, std::max(134, runningWidth), 24), shift);
    shift = korvalis::placeGrown(Button4, QRect(464, 2, 25, 24), shift);
    ProgressBar1->setGeometry(495 + shift, 5, 55, 19); // its width follows the window's
    int bottom = 0;
    for (const QWidget *c : {static_cast<QWidget *>(Image3), static_cast<QWidget *>(ToolButton1),
                             static_cast<QWidget *>(DateTimePicker1), static_cast<QWidget *>(GetInfo),
                             static_cast<QWidget *>(Button4)})
        bottom = std::max(bottom, c->geometry().bottom() + 1);
    Panel1->setFixedHeight(std::max(29, bottom + 3));

    // A focused button takes Enter itself (see keyPressEvent for the rest).
    for (QPushButton *b : {ToolButton1, GetInfo, Button4})
        b->setAutoDefault(true);

    setTabOrder(ToolButton1, DateTimePicker1);
    setTabOrder(DateTimePicker1, GetInfo);
    setTabOrder(GetInfo, Button4);
}

void TForm1::buildListView()
{
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(int(kColumnWidths.size()));
    QStringList captions{kUrlCaption};
    for (const QString &caption : collect::figureCaptions())
        captions << caption;
    ListView1->setHeaderLabels(captions);
    // The figure columns as designed, or wider where their caption needs it; the site
    // column gives up as much (see FormResize).
    m_columnsGrowth = 0;
    for (int i = 0; i < int(kColumnWidths.size()); ++i) {
        if (i > 0)
            ListView1->headerItem()->setTextAlignment(i, Qt::AlignCenter);
        const int width = i == 0 ? kColumnWidths[i]
                                 : std::max(kColumnWidths[i], ListView1->header()->sectionSizeHint(i));
        ListView1->setColumnWidth(i, width);
        m_columnsGrowth += width - kColumnWidths[i];
    }
    m_siteColumnMinimum = std::max(150, ListView1->header()->sectionSizeHint(0));
    ListView1->header()->setStretchLastSection(false);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setIconSize(QSize(16, 16));
    // Draws the change marks when they are on; without them every cell looks as before.
    ListView1->setItemDelegate(new korvalis::ChangeMarkDelegate(ListView1));
    ListView1->installEventFilter(this);
    // The list takes the focus first, then the tool panel's controls in their order.
    setTabOrder(ListView1, ToolButton1);
    ListView1->setFocus();
}

void TForm1::buildStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setAlignment((i == 1 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        if (i == 0) {
            // Panel 0 takes whatever panels 1 and 2, the bar's own margins and the size grip
            // leave, so the three always fit; a long text is cut at its end, never the bar.
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            panel->setMinimumWidth(0);
            StatusBar1->addWidget(panel, 1);
        } else {
            panel->setFixedWidth(150);
            StatusBar1->addWidget(panel);
        }
        StatusPanels[i] = panel;
    }
    // The link label lies over panel 2 wherever the bar's layout puts it, a history
    // export's progress over the end of panel 0.
    StatusPanels[2]->installEventFilter(this);
    StatusPanels[0]->installEventFilter(this);
    setStatusBar(StatusBar1);
}

void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto item = [this](const char *name, const QString &caption) {
        QAction *a = PopupMenu1->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto separator = [this](const char *name) {
        QAction *a = PopupMenu1->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    N1 = item("N1", QStringLiteral("Открыть сайт"));
    PopupMenu1->setDefaultAction(N1);
    DelURL = item("DelURL", QStringLiteral("Удалить из списка"));
    N2 = separator("N2");
    yandex1 = item("yandex1", QStringLiteral("Сайт в поиске ") + domainOf(m_hosts->yandexSearch));
    googleru1 = item("googleru1", QStringLiteral("Сайт в поиске ") + domainOf(m_hosts->googleSearch));
    N5 = separator("N5");
    N3 = item("N3", QStringLiteral("Открыть все сайты"));
    N6 = item("N6", QStringLiteral("Настройки программы..."));
    N7 = separator("N7");
    N4 = item("N4", QStringLiteral("Очистить список сайтов"));
    N8 = separator("N8");
    SiteHistory1 = item("SiteHistory1", QStringLiteral("История сайта…"));
    SiteHistory1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    SiteHistory1->setShortcutContext(Qt::WidgetShortcut);
    ListView1->addAction(SiteHistory1);
    ShowChanges1 = item("ShowChanges1", QStringLiteral("Показывать изменения"));
    ShowChanges1->setCheckable(true);
    ListTransferSeparator = separator("ListTransferSeparator");
    ImportSites = item("ImportSites", QStringLiteral("Импорт списка сайтов…"));
    ExportHistory = item("ExportHistory", QStringLiteral("Экспорт истории…"));
}

void TForm1::connectHandlers()
{
    connect(GetInfo, &QPushButton::clicked, this, guarded(this, [this] { GetInfoClick(); }));
    connect(Button4, &QPushButton::clicked, this, guarded(this, [this] { Button4Click(); }));
    connect(ToolButton1, &QPushButton::clicked, this, guarded(this, [this] { ToolButton1Click(); }));
    connect(DelURL, &QAction::triggered, this, guarded(this, [this] { DelURLClick(); }));
    connect(N4, &QAction::triggered, this, guarded(this, [this] { N4Click(); }));
    connect(N1, &QAction::triggered, this, guarded(this, [this] { N1Click(); }));
    connect(N3, &QAction::triggered, this, guarded(this, [this] { N3Click(); }));
    connect(N6, &QAction::triggered, this, guarded(this, [this] { N6Click(); }));
    connect(ImportSites, &QAction::triggered, this, guarded(this, [this] { ImportSitesClick(); }));
    connect(ExportHistory, &QAction::triggered, this, guarded(this, [this] { ExportHistoryClick(); }));
    connect(SiteHistory1, &QAction::triggered, this, guarded(this, [this] { SiteHistory1Click(); }));
    connect(ShowChanges1, &QAction::triggered, this, guarded(this, [this] { ShowChanges1Click(); }));
    connect(yandex1, &QAction::triggered, this, guarded(this, [this] { yandex1Click(); }));
    connect(googleru1, &QAction::triggered, this, guarded(this, [this] { googleru1Click(); }));
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, guarded(this, [this] { ListView1DblClick(); }));
    connect(Label4, &korvalis::ClickableLabel::clicked, this, guarded(this, [this] { Label4Click(); }));
    connect(Label4, &korvalis::ClickableLabel::mouseMoved, this, guarded(this, [this] { Label4MouseMove(); }));
    connect(Label4, &korvalis::ClickableLabel::mouseLeft, this, guarded(this, [this] { Label4MouseLeave(); }));
    connect(Image3, &korvalis::ClickableLabel::clicked, this, guarded(this, [this] { Image3Click(); }));
    auto popup = [this](QWidget *w) {
        return [this, w](const QPoint &pos) { PopupMenu1->popup(w->mapToGlobal(pos)); };
    };
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this, popup](const QPoint &pos) { popup(ListView1->viewport())(pos); });
    connect(Button4, &QWidget::customContextMenuRequested, this, popup(Button4));
    // The menu opened during a run shows its delete commands greyed: the panel says why.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        if (m_runActive)
            StatusPanels[0]->setText(kHeldBackDuringRun);
    });
    // The picker's keys, and its calendar pop-up as soon as the picker makes it (see
    // eventFilter): made on first use, not at start, since it is not needed for the
    // first frame and costs as much as the rest of the window.
    DateTimePicker1->installEventFilter(this);
}

// The calendar shows which days have figures; set up the first time its pop-up opens.
void TForm1::showStoredDays()
{
    if (m_calendarDays)
        return;
    m_calendarDays = new korvalis::CalendarDays(DateTimePicker1->calendarWidget(), [this](const QDate &from, const QDate &to) {
        db::Query q(ADOConnection1);
        return ADOConnection1.isOpen() ? db::storedDays(q, from, to) : std::vector<QDate>();
    });
    // The calendar itself was shown a moment before its pop-up.
    runHandler(this, [this] { m_calendarDays->refresh(); });
}

// ---------------------------------------------------------------- creation, size, closing

void TForm1::FormCreate()
{
    // 1. The link label lives in the status bar.
    Label4->setParent(StatusBar1);
    Label4->move(width() - Label4->width() - 30, 2);
    placeLinkLabel();
    Label4->show();

    // 2. The data file, placed from the template when missing.
    m_dataFilePath = db::ensureDataFile();

    // 3, 4. Settings store, window state and size.
    restorePlacement();

    // 5. Open the data file; the picker shows the latest stored day.
    ADOConnection1.open(m_dataFilePath, db::databaseKey());
    const QDate latest = db::latestDay(ADOQuery2);
    DateTimePicker1->setDate(latest.isValid() ? latest : korvalis::Clock::today());

    // The change marks, off unless the user turned them on; a value that cannot be read
    // is reported and leaves them off.
    runHandler(this, [this] {
        ShowChanges1->setChecked(Reestr->readInteger(kSection, QStringLiteral("ShowChanges"), 0) != 0);
    });

    // 6.
    LoadDB();
}

void TForm1::restorePlacement()
{
    Reestr = std::make_unique<korvalis::SettingsStore>();
    if (Reestr->readInteger(kSection, QStringLiteral("windowState"), 0) != 0) {
        setWindowState(Qt::WindowMaximized);
    } else {
        const int w = Reestr->readInteger(kSection, QStringLiteral("Width"), kDefaultWidth);
        resize(std::max(w, kMinWidth), height());
        m_sized = true;
        const int h = Reestr->readInteger(kSection, QStringLiteral("Height"), kDefaultHeight);
        resize(width(), std::max(h, kMinHeight));
        centre();
    }
    m_placed = true;
}

// Creation stopped before the window had its state and size (the data file could not be
// placed, or a stored value could not be read): it still opens as the store says, or at
// the default size, centred. An error met here again was reported already, or will be at
// the next start: it is not shown a second time.
void TForm1::placeAfterFailedCreation()
{
    try {
        restorePlacement();
    } catch (...) {
        if (!m_sized)
            resize(kDefaultWidth, kDefaultHeight);
        centre();
    }
}

void TForm1::centre()
{
    // Moving a window drops its maximised state, so only the normal one is centred.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    runHandler(this, [this] { FormResize(); });
}

void TForm1::FormResize()
{
    const int w = width();
    ListView1->setColumnWidth(0, std::max(w - 450 - m_columnsGrowth, m_siteColumnMinimum));
    // The progress bar (and the history export's cancel button beside it) end where the
    // design has it: W - 512 wide at its designed left of 495.
    placeHistoryCancel();
    placeLinkLabel();
    // Status panel 0 follows the width through the bar's layout (buildStatusBar).
}

void TForm1::placeLinkLabel()
{
    if (Label4->parentWidget() != StatusBar1)
        return;
    // W less its width less 30, as long as that stays over panel 2.
    const QRect panel = StatusPanels[2]->geometry();
    int x = width() - Label4->width() - 30;
    x = std::min(x, panel.x() + panel.width() - Label4->width());
    x = std::max(x, panel.x());
    Label4->move(x, std::max(0, panel.y() + (panel.height() - Label4->height()) / 2));
}

void TForm1::FormClose()
{
    korvalis::SettingsStore &s = store();
    if (windowState() & Qt::WindowMaximized) {
        s.writeInteger(kSection, QStringLiteral("windowState"), 1);
    } else {
        // Minimised from the normal state still counts as normal, with the size it had.
        const QRect normal = (windowState() & Qt::WindowMinimized) ? normalGeometry() : geometry();
        s.writeInteger(kSection, QStringLiteral("windowState"), 0);
        s.writeInteger(kSection, QStringLiteral("Width"), normal.width());
        s.writeInteger(kSection, QStringLiteral("Height"), normal.height());
    }
}

void TForm1::closeEvent(QCloseEvent *e)
{
    if (m_closeNow) {
        e->accept();
        return;
    }
    runHandler(this, [this] { FormClose(); });
    if (m_pumping > 0) {
        // A handler that processes events is still running: the window stays until it
        // has returned, and the program ends then.
        m_closePending = true;
        e->ignore();
        return;
    }
    e->accept();
}

void TForm1::beginPumping()
{
    ++m_pumping;
}

void TForm1::endPumping()
{
    if (--m_pumping == 0 && m_closePending) {
        m_closePending = false;
        m_closeNow = true;
        QTimer::singleShot(0, this, [this] { close(); });
    }
}

void TForm1::keyPressEvent(QKeyEvent *e)
{
    // A main window has no default button: Enter that no focused button took presses the
    // run button. Ctrl+Enter and Alt+Enter are left alone.
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain && GetInfo->isEnabled()) {
        GetInfo->click();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == StatusPanels[2] && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeLinkLabel();
    if (watched == StatusPanels[0] && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeHistoryProgress();
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        runHandler(this, [this, ke] { ListView1KeyDown(ke->key()); });
    } else if (watched == DateTimePicker1 && event->type() == QEvent::ChildAdded) {
        // The picker's calendar pop-up is a window of its own among its children.
        static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
    } else if (event->type() == QEvent::Show && watched->parent() == DateTimePicker1 && watched->isWidgetType()
               && static_cast<QWidget *>(watched)->isWindow()) {
        showStoredDays();
    } else if (event->type() == QEvent::Hide && watched->parent() == DateTimePicker1 && watched->isWidgetType()
               && static_cast<QWidget *>(watched)->isWindow()) {
        // The calendar's pop-up closing, whether or not a day was picked.
        QTimer::singleShot(0, this, guarded(this, [this] { DateTimePicker1CloseUp(); }));
    } else if (watched == DateTimePicker1 && event->type() == QEvent::KeyRelease) {
        if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
            runHandler(this, [this] { DateTimePicker1KeyUp(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the table for a day

QString TForm1::itemText(int row, int column) const
{
    const QTreeWidgetItem *item = ListView1->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void TForm1::DateTimePicker1CloseUp()
{
    LoadDB();
}

void TForm1::DateTimePicker1KeyUp()
{
    LoadDB();
}

void TForm1::LoadDB()
{
    // A run writes into the list by position: refills wait until it has ended.
    if (m_runActive) {
        m_refillAfterRun = true;
        return;
    }
    // Asked for again in the middle of a fill: that fill starts over once it gets back
    // control, so the finished list holds every site once.
    if (m_filling) {
        m_refillRequested = true;
        return;
    }
    PumpingScope scope(this);
    m_filling = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_filling};
    do {
        m_refillRequested = false;
        fillOnce();
    } while (m_refillRequested);
}

void TForm1::fillOnce()
{
    // Items made since the last event processing enter the view together, each batch at
    // least as big as the list already shown: the view lays the whole list out again after
    // every insertion, so a fill costs it a few passes over the list rather than one at every
    // event processing. Whatever ends the fill, the items made so far go into the view.
    QList<QTreeWidgetItem *> made;
    struct Deliver {
        QTreeWidget *view;
        QList<QTreeWidgetItem *> &items;
        void now()
        {
            view->addTopLevelItems(items);
            items.clear();
        }
        ~Deliver() { now(); }
    } deliver{ListView1, made};
    // All the fill's statements inside one read transaction: the engine checks the shared
    // file once, not once per site. It is ended while events are processed, since a
    // handler run then (a delete) would write inside it, and while items enter the view.
    db::ReadTransaction snapshot(ADOConnection1);
    const std::vector<db::Site> sites = db::allSites(ADOQuery1);
    // A URL listed twice shows the figures the run stores for it, under its first site.
    const std::vector<qint64> figureIds = db::runSiteIds(sites);
    ListView1->clear();
    const QDate day = DateTimePicker1->date();
    const bool withMarks = ShowChanges1->isChecked();
    std::optional<db::DayFigures> figures;
    std::optional<db::DayFiguresWithPrevious> marked;
    const QIcon &icon = ImageList1[0];
    for (std::size_t k = 0; k < sites.size(); ++k) {
        const db::Site &site = sites[k];
        // The item's site, for its history too, is the one its figures are stored under.
        const qint64 id = figureIds[k];
        korvalis::SiteItem *item = nullptr;
        try {
            // The item is made complete before it enters the view: a text set on an item
            // in the view is a change the view hears of and handles.
            if (withMarks) {
                // The day's figures with the site's previous stored day, for the marks.
                if (!marked)
                    marked.emplace(ADOConnection1, day);
                const bool read = marked->read(id, [&](const db::DayFigures::Texts *f, QByteArrayView previousDay,
                                                       const db::DayFigures::Texts *previous) {
                    item = new korvalis::SiteItem(site.url, f, icon, id);
                    if (f && previous)
                        item->setMarks(korvalis::changeMarks(*f, previousDay, *previous));
                });
                if (!read) {
                    // The day stored twice for the site: read as the per-site statements read it.
                    korvalis::SiteDay both = korvalis::readSiteDay(ADOQuery2, id, day, true);
                    QStringList texts;
                    texts.reserve(7);
                    texts.append(site.url);
                    for (int i = 0; i < 6; ++i)
                        texts.append(both.figures ? both.figures->value(i) : QString());
                    item = new korvalis::SiteItem(texts, icon, id);
                    item->setMarks(std::move(both.marks));
                }
            } else {
                if (!figures)
                    figures.emplace(ADOConnection1, day);
                if (!figures->read(id, [&](const db::DayFigures::Texts &f) {
                        item = new korvalis::SiteItem(site.url, &f, icon, id);
                    }))
                    item = new korvalis::SiteItem(site.url, nullptr, icon, id);
            }
        } catch (...) {
            // The fill stops here; the site's item stays with its caption only.
            made.append(new korvalis::SiteItem(QStringList{site.url}, icon, id));
            throw;
        }
        made.append(item);
        if (korvalis::EventPump::due()) {
            snapshot.end();
            if (made.size() >= ListView1->topLevelItemCount())
                deliver.now();
            korvalis::EventPump::pumpNow();
            if (m_refillRequested)
                return;
            snapshot.begin();
        }
    }
    snapshot.end();
    deliver.now();
    const QDate today = korvalis::Clock::today();
    const QDate earliest = db::earliestDay(ADOQuery2);
    const QDate lower = earliest.isValid() ? earliest : today;
    if (lower > today)
        throw std::runtime_error(
            QStringLiteral("Сохранённые данные относятся к дню %1, который позже сегодняшнего (%2): проверьте системные дату и время")
                .arg(lower.toString(QStringLiteral("dd.MM.yyyy")), today.toString(QStringLiteral("dd.MM.yyyy")))
                .toStdString());
    DateTimePicker1->setDateRange(lower, today);
}

QTreeWidgetItem *TForm1::selectedItem() const
{
    const QList<QTreeWidgetItem *> selected = ListView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// ---------------------------------------------------------------- collection run

// The window as the collection run sees it.
class MainRunHost : public collect::RunHost {
public:
    explicit MainRunHost(TForm1 *w)
        : m_w(w)
    {
    }
    int itemCount() const override { return m_w->ListView1->topLevelItemCount(); }
    QString itemCaption(int i) const override { return m_w->itemText(i, 0); }
    void setItemFigure(int i, int subItem, const QString &figure) override
    {
        m_item = i;
        if (QTreeWidgetItem *item = m_w->ListView1->topLevelItem(i)) {
            item->setTextAlignment(subItem + 1, Qt::AlignCenter);
            item->setText(subItem + 1, figure);
        }
    }
    void setStatusText(int panel, const QString &text) override { m_w->StatusPanels[panel]->setText(text); }
    // Deleting and clearing would pull sites from under the run: held back until its end.
    void enterRunningState() override
    {
        m_w->ToolButton1->setEnabled(false);
        m_w->DelURL->setEnabled(false);
        m_w->N4->setEnabled(false);
        m_w->GetInfo->setText(collect::kCaptionRunning);
    }
    void leaveRunningState() override
    {
        m_w->ToolButton1->setEnabled(true);
        m_w->DelURL->setEnabled(true);
        m_w->N4->setEnabled(true);
        m_w->GetInfo->setText(collect::kCaptionIdle);
    }
    void setBusyCursor() override { showBusyCursor(); }
    void restoreCursor() override { showDefaultCursor(); }
    void startProgress(int maximum) override
    {
        m_w->ProgressBar1->setRange(0, maximum);
        m_w->ProgressBar1->setValue(0);
        m_w->ProgressBar1->show();
    }
    void stepProgress() override
    {
        QProgressBar *bar = m_w->ProgressBar1;
        bar->setValue(std::min(bar->value() + 1, bar->maximum()));
    }
    void hideProgress() override { m_w->ProgressBar1->hide(); }
    bool stopRequested() const override { return !m_w->GetInfo->isEnabled(); }
    void clearStopRequest() override { m_w->GetInfo->setEnabled(true); }
    int pauseSeconds() const override { return m_w->m_nastr ? m_w->m_nastr->pauseSeconds() : 1; }
    void sleepMs(int ms) override { m_w->m_sleeper(ms); }
    void pump() override { korvalis::EventPump::pump(); }
    qint64 lookupSiteId(const QString &url) override { return m_ids.idFor(url); }
    void storeRow(qint64 siteId, const QStringList &figures) override
    {
        db::replaceDayRow(m_w->ADOCommand1, siteId, korvalis::Clock::today(), figures);
        m_w->afterRowStored(m_item, siteId, figures);
    }
    void setPickerToToday() override
    {
        // A run that passes midnight moves the upper bound along with it.
        const QDate today = korvalis::Clock::today();
        QDateEdit *picker = m_w->DateTimePicker1;
        if (picker->maximumDate() < today)
            picker->setMaximumDate(today);
        picker->setDate(today);
    }
    void showMessage(const QString &text) override
    {
        korvalis::messages().information(m_w, m_w->windowTitle(), text);
    }
    std::unique_ptr<collect::HttpClient> newClient() override
    {
        // The client processes events while it waits, like the run itself.
        return std::make_unique<collect::HttpClient>([] { korvalis::EventPump::pump(); });
    }
    collect::ServiceHosts hosts() const override { return *m_w->m_hosts; }

private:
    TForm1 *m_w;
    db::SiteIdLookup m_ids{m_w->ADOQuery1};
    int m_item = -1; // the item the run writes into
};

void TForm1::GetInfoClick()
{
    if (ListView1->topLevelItemCount() == 0) {
        korvalis::messages().information(this, windowTitle(), collect::kMsgEmptyList);
        return;
    }
    if (GetInfo->text() != collect::kCaptionIdle) {
        GetInfo->setEnabled(false); // the stop request, seen after the site in progress
        return;
    }
    PumpingScope scope(this);
    MainRunHost host(this);
    m_runActive = true;
    m_refillAfterRun = false;
    struct AfterRun {
        TForm1 *w;
        ~AfterRun()
        {
            w->m_runActive = false;
            if (w->m_refillAfterRun) {
                w->m_refillAfterRun = false;
                // Deferred refill; its own errors are shown, not thrown out of here.
                QTimer::singleShot(0, w, guarded(w, [w = w] { w->LoadDB(); }));
            }
        }
    } after{this};
    collect::runCollection(host);
}

// ---------------------------------------------------------------- export

class MainExportTable : public korvalis::exporting::ExportTable {
public:
    explicit MainExportTable(const TForm1 *w)
        : m_w(w)
    {
    }
    int rowCount() const override { return m_w->ListView1->topLevelItemCount(); }
    QString caption(int row) const override { return m_w->itemText(row, 0); }
    QString subItem(int row, int k) const override { return m_w->itemText(row, k + 1); }

private:
    const TForm1 *m_w;
};

class MainExportHost : public korvalis::exporting::ExportHost {
public:
    explicit MainExportHost(TForm1 *w)
        : m_w(w)
    {
    }
    void setBusyCursor() override { showBusyCursor(); }
    void restoreCursor() override { showDefaultCursor(); }
    void setProgressMaximum(int max) override { m_w->ProgressBar1->setRange(0, max); }
    void setProgressPosition(int pos) override { m_w->ProgressBar1->setValue(pos); }
    int progressMaximum() const override { return m_w->ProgressBar1->maximum(); }
    void showProgress() override { m_w->ProgressBar1->show(); }
    void hideProgress() override { m_w->ProgressBar1->hide(); }
    void pump() override { korvalis::EventPump::pump(); }

private:
    TForm1 *m_w;
};

void TForm1::Button4Click()
{
    PumpingScope scope(this);
    MainExportTable table(this);
    MainExportHost host(this);
    korvalis::exporting::exportToSpreadsheet(table, host);
}

// ---------------------------------------------------------------- editing the list

void TForm1::ToolButton1Click()
{
    if (m_form2)
        m_form2->exec();
    LoadDB();
}

// Whether the list may be changed now; during a run the status panel says why not.
bool TForm1::listEditable()
{
    if (!m_runActive)
        return true;
    StatusPanels[0]->setText(kHeldBackDuringRun);
    return false;
}

void TForm1::DelURLClick()
{
    if (!listEditable())
        return;
    QTreeWidgetItem *item = selectedItem();
    if (!item)
        return;
    db::deleteSitesByUrl(ADOCommand1, item->text(0));
    m_history->sitesDeleted();
    LoadDB();
}

void TForm1::ListView1KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        DelURLClick();
}

void TForm1::N4Click()
{
    if (!listEditable())
        return;
    const QString question = QStringLiteral("Удалить все сайты из списка?\rПри этом будет полностью удалена история "
                                            "изменений показателей сайтов!");
    if (!korvalis::messages().question(this, windowTitle(), question))
        return;
    db::deleteAllSites(ADOCommand1);
    m_history->sitesDeleted();
    LoadDB();
}

void TForm1::N6Click()
{
    if (m_nastr)
        m_nastr->exec();
}

// ---------------------------------------------------------------- history and change marks

void TForm1::SiteHistory1Click()
{
    if (auto *site = dynamic_cast<korvalis::SiteItem *>(selectedItem()))
        m_history->show(site->siteId(), site->text(0));
}

void TForm1::ShowChanges1Click()
{
    LoadDB(); // the marks come and go with the refill
    store().writeInteger(kSection, QStringLiteral("ShowChanges"), ShowChanges1->isChecked() ? 1 : 0);
}

// A run stored a site's row of today: the item's marks now compare with the day before
// it, and the site's history window takes the row in.
void TForm1::afterRowStored(int item, qint64 siteId, const QStringList &figures)
{
    auto *site = dynamic_cast<korvalis::SiteItem *>(ListView1->topLevelItem(item));
    if (site && ShowChanges1->isChecked()) {
        runHandler(this, [&] {
            const db::DayWithPrevious stored = db::figuresWithPrevious(ADOQuery2, siteId, korvalis::Clock::today());
            site->setMarks(korvalis::changeMarks(figures, stored.previous));
        });
    }
    m_history->rowStored(siteId);
}

// ---------------------------------------------------------------- browser actions

void TForm1::openUrl(const QString &url, const std::shared_ptr<bool> &reported)
{
    // The system's own opener says nothing a user sees when it finds no browser: the
    // window says it, as the system's own dialog would.
    QPointer<TForm1> self(this);
    korvalis::urlOpener().open(url, this, [self, url, reported](const QString &reason) {
        if (!self || *reported)
            return;
        *reported = true;
        runHandler(self, [&] {
            korvalis::messages().information(self, self->windowTitle(),
                                             QStringLiteral("Не удалось открыть ") + url + QStringLiteral(": ") + reason);
        });
    });
}

void TForm1::ListView1DblClick()
{
    if (QTreeWidgetItem *item = selectedItem())
        openUrl(item->text(0));
}

void TForm1::N1Click()
{
    ListView1DblClick();
}

void TForm1::N3Click()
{
    PumpingScope scope(this);
    const int n = ListView1->topLevelItemCount();
    // One command: a browser missing is said once, not once per site.
    const auto reported = std::make_shared<bool>(false);
    // The list can be refilled or shortened while events are processed: never read past
    // its current end.
    for (int i = 0; i < n && i < ListView1->topLevelItemCount(); ++i) {
        openUrl(itemText(i, 0), reported);
        korvalis::EventPump::pump();
    }
}

// The site text of the two searches: the selected row's caption without "http://".
std::optional<QString> TForm1::selectedSiteText() const
{
    const QTreeWidgetItem *item = selectedItem();
    if (!item)
        return std::nullopt;
    return collect::ReplaceAll(item->text(0), QStringLiteral("http://"), QString());
}

void TForm1::yandex1Click()
{
    if (const std::optional<QString> site = selectedSiteText())
        openUrl(QStringLiteral("http://") + m_hosts->yandexSearch + QStringLiteral("/yandsearch?text=url:") + *site
                + QStringLiteral("/*"));
}

void TForm1::googleru1Click()
{
    if (const std::optional<QString> site = selectedSiteText())
        openUrl(QStringLiteral("http://") + m_hosts->googleSearch + QStringLiteral("/search?hl=ru&q=site:") + *site
                + QStringLiteral("&newwindow=1&filter=0"));
}

void TForm1::Label4Click()
{
    openUrl(QStringLiteral("http://") + collect::ReplaceAll(Label4->text(), QStringLiteral("www."), QString()));
}

void TForm1::Label4MouseMove()
{
    QFont f = Label4->font();
    f.setUnderline(false);
    Label4->setFont(f);
}

void TForm1::Label4MouseLeave()
{
    QFont f = Label4->font();
    f.setUnderline(true);
    Label4->setFont(f);
}

void TForm1::Image3Click()
{
    openUrl(QStringLiteral("http://") + hostText(korvalis::config::kMakerOtherHost));
}
