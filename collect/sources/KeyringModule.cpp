// The desktop's keyring from the module that links QtKeychain, loaded on first use. A
// module that cannot be loaded is a keyring that holds nothing and says why it refuses a
// key, so $CREDENTIALS_DIRECTORY still serves.
#include "collect/Modules.h"
#include "collect/sources/SourceKeys.h"

#include <stdexcept>

namespace korvalis::collect {

namespace {

constexpr const char *kModule = "libkorvalis_keyring.so";

class MissingKeyring : public Keyring {
public:
    explicit MissingKeyring(QString why)
        : m_why(std::move(why))
    {
    }
    std::optional<QString> read(const QString &) override { return std::nullopt; }
    bool write(const QString &, const QString &, QString *error) override
    {
        if (error)
            *error = QStringLiteral("связка ключей недоступна: %1").arg(m_why);
        return false;
    }

private:
    QString m_why;
};

} // namespace

std::unique_ptr<Keyring> systemKeyring()
{
    try {
        using Make = Keyring *(*)();
        void *module = openModule(kModule);
        const auto make = reinterpret_cast<Make>(moduleFunction(module, kModule, "korvalis_system_keyring"));
        return std::unique_ptr<Keyring>(make());
    } catch (const std::runtime_error &e) {
        return std::make_unique<MissingKeyring>(QString::fromUtf8(e.what()));
    }
}

} // namespace korvalis::collect
