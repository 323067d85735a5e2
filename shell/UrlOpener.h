#pragma once
// Hands web addresses to the system's browser. Only an http:// or https:// address with
// a host is handed over: a listed text can be anything the user typed before its
// "http://", and must never make the system run or open something else.
#include <QString>
#include <functional>

class QWidget;

namespace korvalis {

class UrlOpener {
public:
    // Why the system could not open an address, as the message names it.
    using Failed = std::function<void(const QString &reason)>;

    virtual ~UrlOpener() = default;
    // Returns true when the address was handed to the system. When the system then finds
    // it cannot open it (no program for web pages), failed is called later, on the GUI
    // thread, with the reason.
    virtual bool open(const QString &url, QWidget *owner, Failed failed = {});

    // The desktop's opener of addresses that open() starts ("xdg-open", looked up in
    // PATH); tests put a stand-in. Empty puts the real one back.
    static void setProgram(const QString &program);
};

// The reason given when no program opens web pages.
inline const QString kNoWebProgram = QStringLiteral("не найдена программа для веб-страниц");

bool isWebAddress(const QString &url);

UrlOpener &urlOpener();
void setUrlOpener(UrlOpener *opener); // not owned; nullptr puts the real one back

} // namespace korvalis
