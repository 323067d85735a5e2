#include "cli/Progress.h"

#include "cli/Cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace korvalis::cli {

namespace {

QString duration(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Progress::Progress(FILE *out, bool terminal, bool quiet)
    : m_out(out)
    , m_terminal(terminal)
    , m_quiet(quiet)
{
}

void Progress::start(int sites)
{
    m_sites = sites;
    m_done = 0;
    m_elapsed.start();
}

void Progress::siteBegins(int index, const QString &url)
{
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
    QString tail = QStringLiteral(" · прошло %1").arg(duration(elapsedMs));
    if (leftMs >= 0)
        tail += QStringLiteral(" · осталось ~%1").arg(duration(leftMs));
    if (stopping)
        tail += QStringLiteral(" · остановка после этого сайта");
    const QString head = QStringLiteral("Сайт %1 из %2: ").arg(number).arg(sites);
    // The URL gives way when the line is too long for the terminal: a line that wraps
    // cannot be redrawn in place.
    const qsizetype room = width - head.size() - tail.size();
    QString shownUrl = tabField(url);
    if (shownUrl.size() > room)
        shownUrl = room > 1 ? shownUrl.left(room - 1) + QChar(0x2026) : QString();
    return (head + shownUrl + tail).left(width);
}

void Progress::draw()
{
    if (m_quiet || !m_terminal || m_current < 0)
        return;
    const qint64 elapsed = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    // Time left from the sites done so far; unknown until the first one is.
    const qint64 left = m_done > 0 ? elapsed * (m_sites - m_done) / m_done : -1;
    print(m_out, QStringLiteral("\r\x1b[K")
                     + lineText(m_current + 1, m_sites, m_url, elapsed, left, m_stopping, width() - 1));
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
    winsize size{};
    if (::ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 && size.ws_col > 10)
        return size.ws_col;
    return 80;
}

} // namespace korvalis::cli
