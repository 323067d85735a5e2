#pragma once
// How a collection shows its progress on the console. On a terminal: one line, redrawn in
// place (site n of N, its URL, time elapsed, time left). Otherwise: one plain line per
// site once its row is written (n/N, URL and the six figures, tab-separated). Quiet: none.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <memory>

namespace korvalis::cli {

class ShareProgress;

class Progress {
public:
    Progress(FILE *out, bool terminal, bool quiet);
    ~Progress();

    void start(int sites);
    // The count of sites changed while the run goes on (a collector sharing the day learns
    // its share as it claims): the time taken so far stays.
    void setSites(int sites) { m_sites = sites; }
    void siteBegins(int index, const QString &url);
    void siteStored(int index, const QString &url, const QStringList &figures);
    // The stop request has been seen: said once.
    void stopping();
    // Redraws the terminal line when the elapsed time shown is a second old.
    void tick();
    // Clears the terminal line.
    void finish();
    // A message of the run on a line of its own.
    void message(const QString &text);
    // A daily list downloading before the first site, on a terminal: its share done on the
    // line, until the first site begins.
    void listDownload(const QString &title, qint64 got, qint64 total);

    // The terminal line for the state given, cut to width characters.
    static QString lineText(int number, int sites, const QString &url, qint64 elapsedMs, qint64 leftMs,
                            bool stopping, int width);

private:
    void draw();
    void clearLine();
    int width() const;

    FILE *m_out;
    bool m_terminal;
    bool m_quiet;
    int m_sites = 0;
    int m_current = -1;
    int m_done = 0;
    QString m_url;
    bool m_stopping = false;
    bool m_lineShown = false;
    QElapsedTimer m_elapsed;
    qint64 m_drawnAt = -1;
    std::unique_ptr<ShareProgress> m_list;
    QString m_listTitle;
};

// The progress of a long operation measured in a share (an export): on a terminal one line,
// redrawn in place (the share done, time elapsed and left); elsewhere, or quiet, none.
class ShareProgress {
public:
    ShareProgress(FILE *out, bool terminal, bool quiet, const QString &what);

    void start();
    void set(qint64 done, qint64 total);
    // Going on without a measure (a file being packed).
    void unmeasured();
    // The stop request has been seen: said once.
    void stopping();
    // Redraws when the elapsed time shown is a second old.
    void tick();
    // Clears the line.
    void finish();

    // The line for the state given (percent < 0: without a measure), cut to width characters.
    static QString lineText(const QString &what, int percent, qint64 elapsedMs, qint64 leftMs, bool stopping,
                            int width);

private:
    void draw();

    FILE *m_out;
    bool m_terminal;
    bool m_quiet;
    QString m_what;
    int m_percent = 0;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_stopping = false;
    bool m_lineShown = false;
    QElapsedTimer m_elapsed;
    qint64 m_drawnAt = -1;
};

// Time as the progress lines show it: "m:ss", or "h:mm:ss" from an hour on.
QString durationText(qint64 ms);

// The width of the terminal behind out; 80 when it cannot be told.
int terminalWidth(FILE *out);

} // namespace korvalis::cli
