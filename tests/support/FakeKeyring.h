#pragma once
// A keyring held in memory, for tests: what was stored, how often, and a refusal on demand.
#include "collect/sources/SourceKeys.h"

#include <QMap>
#include <QString>

#include <optional>

namespace korvalis::testing {

class FakeKeyring : public collect::Keyring {
public:
    std::optional<QString> read(const QString &name) override
    {
        if (!keys.contains(name))
            return std::nullopt;
        return keys.value(name);
    }
    bool write(const QString &name, const QString &key, QString *error) override
    {
        ++writes;
        if (refuse) {
            *error = QStringLiteral("связка ключей заперта");
            return false;
        }
        keys.insert(name, key);
        return true;
    }
    QMap<QString, QString> keys;
    int writes = 0;
    bool refuse = false;
};

} // namespace korvalis::testing
