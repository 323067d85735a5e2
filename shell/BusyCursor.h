#pragma once
// The application-wide busy cursor of the long operations (collection run, exports).
// They share it: whichever of them ends first puts the default one back, even while
// another goes on.
namespace korvalis {

void showBusyCursor();
void showDefaultCursor();

} // namespace korvalis

namespace korvalis {

// The busy cursor for a short operation that lets no events run: put back as it was at
// the end, leaving any other operation's cursor alone.
class BusyCursorScope {
public:
    BusyCursorScope();
    ~BusyCursorScope();
    BusyCursorScope(const BusyCursorScope &) = delete;
    BusyCursorScope &operator=(const BusyCursorScope &) = delete;
};

} // namespace korvalis
