#pragma once
// The pace of a source whose quota belongs to its key (Open PageRank, the Search API, the
// paid roads), kept by whoever shares the key: on a database server one pace for every
// collector, so that N collectors do not spend the key N times faster. Without one, each
// source keeps its own pace in the process, as it always did.
#include <QString>

namespace korvalis::collect {

class KeyPace {
public:
    virtual ~KeyPace() = default;
    // Blocks until the source may send its next request: at most perSecond requests a
    // second of that source, counted over every holder of the pace. Safe to call from
    // several threads at once.
    virtual void enter(const QString &source, int perSecond) = 0;
};

// Open PageRank's requests a second under a shared pace (each asks up to 100 domains).
inline constexpr int kOpenPageRankPerSecond = 2;

} // namespace korvalis::collect
