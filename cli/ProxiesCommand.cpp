// korvalis-cli proxies: the proxies for the search pages, listed (never a password), set
// from standard input, checked one by one.
#include "cli/Cli.h"

#include "collect/ProxyCheck.h"
#include "collect/ProxyPool.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"

#include <QFile>
#include <QSettings>
#include <future>

namespace korvalis::cli {

int runProxies(const QStringList &arguments, Environment &env)
{
    CommandLine line("proxies");
    if (!line.parse(arguments, env))
        return kExitOk;
    const QStringList rest = line.positional();
    if (rest.size() > 1)
        throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(rest.at(1)));
    // An empty verb lists the stored proxies. set and check are the only other verbs, and at most
    // one positional word is accepted.
    const QString verb = rest.isEmpty() ? QString() : rest.first();
    if (!verb.isEmpty() && verb != QLatin1String("set") && verb != QLatin1String("check"))
        throw UsageError(QStringLiteral("неизвестное действие «%1»").arg(verb));
    // The keyring from env is used when given. Otherwise a system keyring is made and held by own
    // until the call returns.
    std::unique_ptr<collect::Keyring> own;
    collect::Keyring *keyring = env.keyring;
    if (!keyring) {
        own = collect::systemKeyring();
        keyring = own.get();
    }
    std::unique_ptr<QSettings> settings = collect::userSettings();

    if (verb == QLatin1String("set")) {
        QFile in;
        if (!in.open(env.in, QIODevice::ReadOnly)) {
            print(env.err, QStringLiteral("korvalis-cli: стандартный ввод не читается\n"));
            return kExitError;
        }
        collect::keepKeysOutOfCoreDumps(); // the list holds passwords, as `sources key` reads a key
        // At most 1 MiB of standard input is read; anything past that is ignored.
        const QString text = QString::fromUtf8(in.read(1024 * 1024));
        const collect::ProxyList list = collect::parseProxyList(text);
        for (const QString &problem : list.problems)
            print(env.err, QStringLiteral("korvalis-cli: прокси пропущен: %1\n").arg(problem));
        // Saving is refused only when there are problems and no entries. An input with no entries
        // and no problems still goes on to saveProxyList.
        if (list.entries.empty() && !list.problems.isEmpty()) {
            print(env.err, QStringLiteral("korvalis-cli: список не сохранён: в нём нет ни одного прокси\n"));
            return kExitError;
        }
        QString error;
        // The raw text is saved, not the parsed entries. The count printed is the number of
        // entries parsed.
        if (!collect::saveProxyList(text, *keyring, *settings, &error)) {
            print(env.err, QStringLiteral("korvalis-cli: список не сохранён: %1\n").arg(error));
            return kExitError;
        }
        print(env.out, QStringLiteral("прокси сохранено: %1\n").arg(list.entries.size()));
        return kExitOk;
    }

    const collect::ProxyList list = collect::storedProxies(*settings, *keyring);
    for (const QString &problem : list.problems)
        print(env.err, QStringLiteral("korvalis-cli: прокси пропущен: %1\n").arg(problem));
    if (verb.isEmpty()) {
        for (const collect::ProxyEntry &e : list.entries)
            print(env.out, tabField(e.shown()) + QLatin1Char('\n'));
        if (list.entries.empty())
            print(env.err, QStringLiteral("korvalis-cli: прокси не заданы (proxies set)\n"));
        // The proxied services go to standard error, like the notes, so standard output carries
        // only the proxy list.
        print(env.err, QStringLiteral("через прокси: %1\n").arg(collect::proxiedServices(*settings).join(QStringLiteral(", "))));
        return kExitOk;
    }

    // check: several at once, printed in the list's order.
    if (list.entries.empty()) {
        print(env.err, QStringLiteral("korvalis-cli: прокси не заданы (proxies set)\n"));
        return kExitError;
    }
    const QString url = collect::proxyCheckUrl(*settings, env.hosts);
    std::vector<std::future<collect::ProxyCheckResult>> checks;
    for (const collect::ProxyEntry &e : list.entries)
        checks.push_back(std::async(std::launch::async, [&e, &url] { return collect::checkProxy(e, url); }));
    bool anyWorks = false;
    for (size_t i = 0; i < checks.size(); ++i) {
        // get is called in index order, so the output follows the list's order whichever check
        // finishes first.
        const collect::ProxyCheckResult r = checks[i].get();
        anyWorks = anyWorks || r.verdict == collect::ProxyCheckResult::Verdict::Works;
        QStringList fields{list.entries[i].shown(), collect::proxyVerdictText(r.verdict),
                           QStringLiteral("%1 мс").arg(r.took.count()), r.detail};
        for (QString &f : fields)
            f = tabField(f);
        print(env.out, fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    }
    // The exit is success if at least one proxy works: three proxies of which one works give
    // kExitOk.
    return anyWorks ? kExitOk : kExitError;
}

} // namespace korvalis::cli
