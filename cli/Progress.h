#pragma once
// How a collection shows its progress on the console. On a terminal: one line, redrawn in
// place (site n of N, its URL, time elapsed, time left). Otherwise: one plain line per
// site once its row is written (n/N, URL and the six figures, tab-separated). Quiet: none.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace korvalis::cli {

class Progress {
public:
    Progress(FILE *out, bool terminal, bool quiet);

    void start(int sites);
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
};

} // namespace korvalis::cli
