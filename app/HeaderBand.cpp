/*
 * Builds the header band's labels at fixed pixel positions inside the given widget and returns
 * pointers to them; the widget, as their parent, owns them. Pictures come from the built-in
 * resource prefix, and a missing one is only warned about. The version follows the name's real
 * width, and the description's wrapped height sets the band's height.
 */
#include "app/HeaderBand.h"

#include "shell/ClickableLabel.h"
#include "shell/DesignFont.h"
#include "shell/Hints.h"
#include "shell/Pictures.h"

#include <QLabel>

namespace korvalis {

QPixmap builtInPicture(const QString &name)
{
    QPixmap pixmap = picture(QStringLiteral(":/resources/") + name);
    // The null pixmap is still returned, so the caller shows an empty image rather than failing.
    if (pixmap.isNull())
        qWarning("Korvalis: the built-in picture %s is missing", qUtf8Printable(name));
    return pixmap;
}

HeaderBand buildHeaderBand(QWidget *band, const QString &makerAddress)
{
    HeaderBand h;
    h.image = new QLabel(band);
    h.image->setObjectName(QStringLiteral("Image1"));
    h.image->setPixmap(builtInPicture(QStringLiteral("program.png")));
    h.image->move(17, 4);
    h.image->adjustSize();

    h.name = new QLabel(QStringLiteral("Korvalis"), band);
    h.name->setObjectName(QStringLiteral("Label1"));
    h.name->setFont(pixelFont(QStringLiteral("Tahoma"), 19));
    h.name->move(100, 10);
    h.name->adjustSize();

    h.version = new QLabel(QStringLiteral(KORVALIS_VERSION), band);
    h.version->setObjectName(QStringLiteral("Label3"));
    QFont small = pixelFont(QStringLiteral("Tahoma"), 9);
    small.setUnderline(true);
    h.version->setFont(small);
    // Just after the name, however wide the name's font writes it.
    h.version->move(std::max(177, h.name->x() + h.name->width() - 2), 6);
    h.version->adjustSize();
    setHint(h.version, QStringLiteral("Версия программы"));

    h.description = new QLabel(QStringLiteral("проверка показателей web сайтов в поиске яндекс и google, величина тематического "
                                              "индекса цитирования (тИЦ), рейтинг страниц (PageRank), количество страниц в "
                                              "проиндексированных страниц в поисковых системах"),
                               band);
    h.description->setObjectName(QStringLiteral("Label2"));
    h.description->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    h.description->setWordWrap(true);
    h.description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As designed, or taller when the text needs more lines; the band grows with it.
    h.description->setGeometry(100, 33, 453, std::max(50, h.description->heightForWidth(453)));
    // With the designed height the description spans rows 33–82, so 82 + 1 + 10 gives exactly 93;
    // a 70 px description ends at 102 and makes the band 113 high.
    band->setFixedHeight(std::max(93, h.description->geometry().bottom() + 1 + 10));

    h.link = new ClickableLabel(makerAddress, band);
    h.link->setObjectName(QStringLiteral("Label4"));
    QFont link = pixelFont(QStringLiteral("Tahoma"), 11);
    link.setUnderline(true);
    h.link->setFont(link);
    QPalette blue = h.link->palette();
    blue.setColor(QPalette::WindowText, QColor(72, 72, 255));
    h.link->setPalette(blue);
    h.link->setCursor(Qt::PointingHandCursor);
    // With tracking on, the label receives mouse moves even with no button pressed.
    h.link->setMouseTracking(true);
    h.link->move(440, 74);
    h.link->adjustSize();
    setHint(h.link, QStringLiteral("|Перейти на сайт разработчика"));
    // Returned by value; the pointers stay valid as long as band lives.
    return h;
}

} // namespace korvalis
