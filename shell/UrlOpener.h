#pragma once
// Hands web addresses to the system's browser. Only an http:// or https:// address with
// a host is handed over: a listed text can be anything the user typed before its
// "http://", and must never make the system run or open something else.
#include <QString>

class QWidget;

namespace korvalis {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Returns true when the address was handed to the system.
    virtual bool open(const QString &url, QWidget *owner);
};

bool isWebAddress(const QString &url);

UrlOpener &urlOpener();
void setUrlOpener(UrlOpener *opener); // not owned; nullptr puts the real one back

} // namespace korvalis
