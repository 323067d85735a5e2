#pragma once
// How long a statement waits for another program's lock on the data file before it fails.
// Apart from the connection, since the error texts quote it too.

namespace korvalis::db {

inline constexpr int kBusyTimeoutMs = 5000;

} // namespace korvalis::db
