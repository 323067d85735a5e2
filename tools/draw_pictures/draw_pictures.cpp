// Draws the program's pictures into resources/ and the desktop icon, at every size the
// icon theme wants, into packaging/icons/. Run by hand when a picture changes:
//   cmake -S tools/draw_pictures -B /tmp/draw && cmake --build /tmp/draw
//   /tmp/draw/draw_pictures resources packaging/icons
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

static QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// The program's picture: a magnifying glass over a red and a blue letter, drawn on a
// 62 x 85 grid.
static void paintProgramPicture(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"), 1, QFont::Bold);
    f.setPixelSize(34);
    p.setFont(f);
    p.setPen(QColor(210, 30, 30));
    p.drawText(QRect(2, 8, 30, 40), Qt::AlignCenter, QStringLiteral("Я"));
    p.setPen(QColor(30, 70, 210));
    p.drawText(QRect(28, 8, 30, 40), Qt::AlignCenter, QStringLiteral("G"));
    p.setPen(QPen(QColor(60, 60, 60), 4));
    p.setBrush(QColor(200, 230, 255, 90));
    p.drawEllipse(QPointF(30, 30), 22, 22);
    p.setPen(QPen(QColor(90, 60, 30), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(45, 47), QPointF(57, 79));
}

static QImage programPicture()
{
    QImage img = canvas(62, 85);
    QPainter p(&img);
    paintProgramPicture(p);
    return img;
}

// The desktop icon: the program picture drawn (not scaled as pixels) to fill the height
// of a square, centred across it.
static QImage desktopIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    const qreal scale = size / 85.0;
    p.translate((size - 62 * scale) / 2, 0);
    p.scale(scale, scale);
    paintProgramPicture(p);
    return img;
}

// The maker's logo.
static QImage makerLogo()
{
    QImage img = canvas(63, 20);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, 0.5, 62, 19), 4, 4);
    QFont f(QStringLiteral("DejaVu Sans"), 1, QFont::Bold);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 63, 20), Qt::AlignCenter, QStringLiteral("Dorstan"));
    return img;
}

static QImage icon(int which)
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(70, 70, 70), 1);
    switch (which) {
    case 0: { // a web page with a globe
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 0.5, 10, 14));
        p.setBrush(QColor(60, 140, 220));
        p.drawEllipse(QPointF(10, 10), 5, 5);
        p.setPen(QPen(QColor(40, 160, 60), 1.2));
        p.drawLine(QPointF(6, 9), QPointF(13, 11));
        p.drawLine(QPointF(9, 5.5), QPointF(11, 14.5));
        break;
    }
    case 1: { // a page with a downward arrow
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 0.5, 10, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 150, 40));
        QPainterPath arrow;
        arrow.moveTo(10, 6);
        arrow.lineTo(14, 6);
        arrow.lineTo(14, 10);
        arrow.lineTo(16, 10);
        arrow.lineTo(12, 15);
        arrow.lineTo(8, 10);
        arrow.lineTo(10, 10);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case 2: { // a folder with an arrow
        p.setPen(outline);
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(0.5, 4.5, 13, 10));
        p.drawRect(QRectF(0.5, 2.5, 5, 2));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        QPainterPath arrow;
        arrow.moveTo(7, 8);
        arrow.lineTo(11, 8);
        arrow.lineTo(11, 5);
        arrow.lineTo(16, 10);
        arrow.lineTo(11, 15);
        arrow.lineTo(11, 12);
        arrow.lineTo(7, 12);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case 3: { // a spreadsheet
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(0.5, 1.5, 15, 13));
        p.setBrush(QColor(30, 130, 60));
        p.drawRect(QRectF(0.5, 1.5, 15, 3));
        p.setPen(QPen(QColor(120, 160, 120), 1));
        for (int x : {5, 10})
            p.drawLine(QPointF(x + 0.5, 4.5), QPointF(x + 0.5, 14.5));
        for (int y : {8, 11})
            p.drawLine(QPointF(0.5, y + 0.5), QPointF(15.5, y + 0.5));
        break;
    }
    }
    return img;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = programPicture().save(dir + QStringLiteral("/program.png"));
    ok = makerLogo().save(dir + QStringLiteral("/logo.png")) && ok;
    for (int i = 0; i < 4; ++i)
        ok = icon(i).save(dir + QStringLiteral("/icon%1.png").arg(i)) && ok;
    // The desktop icon: the program picture on a square.
    QImage square = canvas(64, 64);
    {
        QPainter p(&square);
        p.drawImage(QRect(10, 0, 47, 64), programPicture());
    }
    ok = square.save(dir + QStringLiteral("/korvalis.png")) && ok;

    if (argc > 2) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            const QString sized = QStringLiteral("%1/%2x%2").arg(icons).arg(size);
            ok = QDir().mkpath(sized) && ok;
            ok = desktopIcon(size).save(sized + QStringLiteral("/ru.dorstan.Korvalis.png")) && ok;
        }
    }
    return ok ? 0 : 1;
}
