// The keyring through QtKeychain; its jobs are asynchronous, each waited for here in a
// local event loop, with a time limit so that a keyring that never answers is no keyring.
// Built as a module of its own (korvalis_keyring), loaded with the first key asked for:
// QtKeychain and Qt D-Bus are then no part of a start that needs no key.
#include "collect/sources/SourceKeys.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace korvalis::collect {

namespace {

const QString kService = QStringLiteral("Korvalis");

bool waitFor(QKeychain::Job &job)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec();
    return finished;
}

class QtKeyring : public Keyring {
public:
    std::optional<QString> read(const QString &name) override
    {
        QKeychain::ReadPasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(name);
        if (!waitFor(job) || job.error() != QKeychain::NoError)
            return std::nullopt;
        return job.textData();
    }

    bool write(const QString &name, const QString &key, QString *error) override
    {
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(name);
        job.setTextData(key);
        if (!waitFor(job)) {
            if (error)
                *error = QStringLiteral("связка ключей не ответила");
            return false;
        }
        if (job.error() != QKeychain::NoError) {
            // QtKeychain's own words name the service, never the key.
            if (error)
                *error = QStringLiteral("связка ключей: %1").arg(job.errorString());
            return false;
        }
        return true;
    }
};

} // namespace

} // namespace korvalis::collect

// The module's one entry point; the caller owns the keyring.
extern "C" __attribute__((visibility("default"))) korvalis::collect::Keyring *korvalis_system_keyring()
{
    return new korvalis::collect::QtKeyring;
}
