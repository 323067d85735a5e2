#include "cli/Progress.h"

#include "cli/Cli.h"

#include <algorithm>
#include <iterator>

#include <sys/ioctl.h>
#include <unistd.h>

namespace korvalis::cli {

namespace {

// Columns left free at the end of a terminal line. The terminal echoes a typed Ctrl+C as
// "^C" after the line; on a line that reaches the last column the echo would wrap onto a
// line of its own, which the redraw (from the line's start) can no longer reach.
constexpr int kEchoRoom = 3;

// The least of a site's address worth showing: below it the line drops words instead.
constexpr qsizetype kLeastSite = 16;

const QChar kEllipsis(0x2026);

// The address without what every address has: the scheme and "www.".
QString siteWithoutPrefix(const QString &url)
{
    QString site = url;
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
        if (site.startsWith(scheme, Qt::CaseInsensitive)) {
            site.remove(0, scheme.size());
            break;
        }
    if (site.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        site.remove(0, 4);
    return site;
}

// The text cut to room characters in its middle: its start and its end both stay.
QString cutInMiddle(const QString &text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    if (room <= 1)
        return room == 1 ? QString(kEllipsis) : QString();
    const qsizetype front = room / 2;
    return text.left(front) + kEllipsis + text.right(room - 1 - front);
}

} // namespace

QString durationText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

int terminalWidth(FILE *out)
{
    winsize size{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;
    return 80;
}

Progress::Progress(FILE *out, bool terminal, bool quiet)
    : m_out(out)
    , m_terminal(terminal)
    , m_quiet(quiet)
{
}

Progress::~Progress() = default;

void Progress::listDownload(const QString &title, qint64 got, qint64 total)
{
    if (!m_list || title != m_listTitle) {
        if (m_list)
            m_list->finish();
        m_listTitle = title;
        m_list = std::make_unique<ShareProgress>(m_out, m_terminal, m_quiet, QStringLiteral("Список ") + title);
        m_list->start();
    }
    m_list->set(got, total);
}

void Progress::start(int sites)
{
    m_sites = sites;
    m_done = 0;
    m_elapsed.start();
}

void Progress::siteBegins(int index, const QString &url)
{
    if (m_list) {
        m_list->finish();
        m_list.reset();
    }
    m_current = index;
    m_url = url;
    draw();
}

void Progress::siteStored(int index, const QString &url, const QStringList &figures)
{
    m_done = index + 1;
    if (m_quiet || m_terminal)
        return;
    QStringList fields{QStringLiteral("%1/%2").arg(index + 1).arg(m_sites), tabField(url)};
    for (const QString &f : figures)
        fields << tabField(f);
    print(m_out, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
}

void Progress::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    if (m_quiet)
        return;
    // While a list still comes, before the first site, the run ends without one.
    if (m_list && m_current < 0) {
        if (m_terminal)
            m_list->stopping();
        else
            print(m_out, QStringLiteral("Остановка: загрузка списка прервана, сайты не собираются\n"));
        return;
    }
    if (m_terminal)
        draw();
    else
        print(m_out, QStringLiteral("Остановка: текущий сайт собирается до конца и записывается\n"));
}

void Progress::tick()
{
    if (m_lineShown && m_elapsed.isValid() && m_elapsed.elapsed() - m_drawnAt >= 1000)
        draw();
}

void Progress::finish()
{
    if (m_list)
        m_list->finish();
    m_list.reset();
    clearLine();
}

void Progress::message(const QString &text)
{
    if (m_quiet)
        return;
    clearLine();
    print(m_out, text + QLatin1Char('\n'));
}

QString Progress::lineText(int number, int sites, const QString &url, qint64 elapsedMs, qint64 leftMs, bool stopping,
                           int width)
{
    // A line that wraps cannot be redrawn in place, so it fits the width. The counts and
    // times have their room first: in words while the site still gets a fair share, then
    // in short. The site gives way by dropping "http://" and "www.", then in its middle,
    // so that both its host and the end of its path stay.
    const QString elapsed = durationText(elapsedMs);
    const QString left = leftMs >= 0 ? durationText(leftMs) : QString();
    struct Form {
        QString head;
        QString tail;
    };
    const Form forms[] = {
        {QStringLiteral("Сайт %1 из %2: ").arg(number).arg(sites),
         QStringLiteral(" · прошло ") + elapsed + (left.isEmpty() ? QString() : QStringLiteral(" · осталось ~") + left)
             + (stopping ? QStringLiteral(" · остановка после этого сайта") : QString())},
        {QStringLiteral("Сайт %1 из %2: ").arg(number).arg(sites),
         QStringLiteral(" · ") + elapsed + (left.isEmpty() ? QString() : QStringLiteral(" · ~") + left)
             + (stopping ? QStringLiteral(" · остановка") : QString())},
        {QStringLiteral("%1/%2 ").arg(number).arg(sites),
         QStringLiteral(" · ") + elapsed + (left.isEmpty() ? QString() : QStringLiteral(" · ~") + left)
             + (stopping ? QStringLiteral(" · стоп") : QString())},
    };
    const QString whole = tabField(url);
    const QString site = siteWithoutPrefix(whole);
    for (const Form &form : forms) {
        const qsizetype room = width - form.head.size() - form.tail.size();
        if (whole.size() <= room)
            return form.head + whole + form.tail;
        if (room >= std::min(site.size(), kLeastSite) || &form == &forms[std::size(forms) - 1])
            return (form.head + cutInMiddle(site, std::max<qsizetype>(room, 0)) + form.tail).left(width);
    }
    return QString();
}

void Progress::draw()
{
    if (m_quiet || !m_terminal || m_current < 0)
        return;
    const qint64 elapsed = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    // Time left from the sites done so far; unknown until the first one is.
    const qint64 left = m_done > 0 ? elapsed * (m_sites - m_done) / m_done : -1;
    print(m_out, QStringLiteral("\r\x1b[K")
                     + lineText(m_current + 1, m_sites, m_url, elapsed, left, m_stopping, width() - kEchoRoom));
    m_lineShown = true;
    m_drawnAt = elapsed;
}

void Progress::clearLine()
{
    if (!m_lineShown)
        return;
    print(m_out, QStringLiteral("\r\x1b[K"));
    m_lineShown = false;
}

int Progress::width() const
{
    return terminalWidth(m_out);
}

// ---------------------------------------------------------------- a share done

ShareProgress::ShareProgress(FILE *out, bool terminal, bool quiet, const QString &what)
    : m_out(out)
    , m_terminal(terminal)
    , m_quiet(quiet)
    , m_what(what)
{
}

void ShareProgress::start()
{
    m_elapsed.start();
    draw();
}

void ShareProgress::set(qint64 done, qint64 total)
{
    m_done = done;
    m_total = total;
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    if (percent != m_percent) {
        m_percent = percent;
        draw();
        return;
    }
    tick();
}

void ShareProgress::unmeasured()
{
    m_percent = -1;
    draw();
}

void ShareProgress::stopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    draw();
}

void ShareProgress::tick()
{
    if (m_lineShown && m_elapsed.isValid() && m_elapsed.elapsed() - m_drawnAt >= 1000)
        draw();
}

void ShareProgress::finish()
{
    if (!m_lineShown)
        return;
    print(m_out, QStringLiteral("\r\x1b[K"));
    m_lineShown = false;
}

QString ShareProgress::lineText(const QString &what, int percent, qint64 elapsedMs, qint64 leftMs, bool stopping,
                                int width)
{
    const QString head = what + QStringLiteral(": ")
                         + (percent >= 0 ? QStringLiteral("%1%").arg(percent) : QStringLiteral("запись файла"));
    const QString elapsed = durationText(elapsedMs);
    const QString left = percent >= 0 && leftMs >= 0 ? durationText(leftMs) : QString();
    const QString stop = stopping ? QStringLiteral(" · остановка") : QString();
    // In words when they fit, else the times alone.
    const QString full = head + QStringLiteral(" · прошло ") + elapsed
                         + (left.isEmpty() ? QString() : QStringLiteral(" · осталось ~") + left) + stop;
    if (full.size() <= width)
        return full;
    return (head + QStringLiteral(" · ") + elapsed + (left.isEmpty() ? QString() : QStringLiteral(" · ~") + left) + stop)
        .left(width);
}

void ShareProgress::draw()
{
    if (m_quiet || !m_terminal || !m_elapsed.isValid())
        return;
    const qint64 elapsed = m_elapsed.elapsed();
    // Time left from the share done so far; unknown until some is.
    const qint64 left = m_done > 0 && m_total > 0 ? elapsed * (m_total - m_done) / m_done : -1;
    print(m_out, QStringLiteral("\r\x1b[K")
                     + lineText(m_what, m_percent, elapsed, left, m_stopping, terminalWidth(m_out) - kEchoRoom));
    m_lineShown = true;
    m_drawnAt = elapsed;
}

} // namespace korvalis::cli
