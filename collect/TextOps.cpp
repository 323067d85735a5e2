#include "collect/TextOps.h"

namespace korvalis::collect {

namespace {
// The toolbar query service expects exactly this key and starting value.
constexpr char16_t kChecksumKey[] =
    u"Mining PageRank is AGAINST GOOGLE'S TERMS OF SERVICE. Yes, I'm talking to you, scammer.";
constexpr std::size_t kChecksumKeyLength = sizeof(kChecksumKey) / sizeof(char16_t) - 1;
static_assert(kChecksumKeyLength == 87);
constexpr std::uint32_t kChecksumStart = 0x01020345;

const QString kHttpPrefix = QStringLiteral("http://");
} // namespace

QString ReplaceAll(const QString &text, const QString &pattern, const QString &replacement)
{
    if (pattern.isEmpty())
        return text;
    qsizetype at = text.indexOf(pattern, 0, Qt::CaseSensitive);
    if (at < 0)
        return text;
    // One pass: copy the unsearched pieces and the replacements into a new text, searching
    // on only after each occurrence.
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    qsizetype from = 0;
    while (at >= 0) {
        out.append(all.mid(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
        at = text.indexOf(pattern, from, Qt::CaseSensitive);
    }
    out.append(all.mid(from));
    return out;
}

std::uint32_t toolbarChecksum(const QString &url)
{
    std::uint32_t h = kChecksumStart;
    const qsizetype n = url.size();
    for (qsizetype i = 0; i < n; ++i) {
        const std::size_t r = static_cast<std::size_t>(i + 1) % (kChecksumKeyLength + 1);
        const std::uint16_t k = r == 0 ? 0 : static_cast<std::uint16_t>(kChecksumKey[r - 1]);
        const std::uint16_t c = url.at(i).unicode();
        h ^= static_cast<std::uint32_t>(static_cast<std::uint16_t>(k ^ c));
        h = (h << 9) | (h >> 23);
    }
    return h;
}

QString toolbarChecksumText(const QString &url)
{
    return QStringLiteral("%1").arg(toolbarChecksum(url), 8, 16, QLatin1Char('0')).toUpper();
}

QString PageRankQueryUrl(const QString &urlAsListed, const QString &toolbarHost)
{
    return kHttpPrefix + toolbarHost
        + QStringLiteral("/tbr?features=Rank&sourceid=navclient-ff&client=navclient-auto-ff&ch=8")
        + toolbarChecksumText(urlAsListed) + QStringLiteral("&q=info:http%3A%2F%2F")
        + ReplaceAll(urlAsListed, kHttpPrefix, QString());
}

QString hostForm(const QString &urlAsListed)
{
    // A listed https:// site is asked about by its host, as an http:// one.
    static const QString kHttpsPrefix = QStringLiteral("https://");
    QString rest = urlAsListed.startsWith(kHttpsPrefix) ? urlAsListed.mid(kHttpsPrefix.size()) : urlAsListed;
    rest = ReplaceAll(rest, kHttpPrefix, QString());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        rest.truncate(slash);
    return rest;
}

} // namespace korvalis::collect
