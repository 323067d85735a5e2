#pragma once
// The registrable domain a site is looked up by in the lists: the host as listed, its
// ASCII form, less everything left of the public suffix's one label (the public suffix
// list through libpsl). "http://www.shop.example.co.uk/x" is "example.co.uk".
#include <QString>

namespace korvalis::collect {

// Empty when the host is an IP address, a bare public suffix or no host at all.
QString registrableDomain(const QString &urlAsListed);
// The host as listed, in ASCII and lower case, without a port and a leading "www.": how
// the Webmaster's hosts are matched, where "www." and the bare domain are one site.
QString siteHost(const QString &urlAsListed);
// The host as listed, in ASCII and lower case, without a port, a "www." kept: what a
// search's "site:" asks about, as the six's search figures do.
QString listedHost(const QString &urlAsListed);

} // namespace korvalis::collect
