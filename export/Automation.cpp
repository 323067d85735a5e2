/*
 * Values travel as Variants that convert only between fitting types and throw AutomationError
 * otherwise; arrays keep their own lower bound and check each index. Servers written here look up
 * a member by name with resolveMember, which also checks the call kind, and check the argument
 * count with requireArgumentCount. A process-wide registry maps program identifiers, matched
 * without case, to factories under a mutex; createObject takes a copy of the factory under the
 * lock, calls it outside the lock, and gives every failure the same ", ProgID" suffix.
 */
#include "export/Automation.h"

#include <QHash>
#include <mutex>

namespace korvalis::exporting {

namespace {

// Puts a member name or identifier in double quotes for the failure texts.
QString quoted(QStringView text)
{
    return QLatin1Char('"') + text.toString() + QLatin1Char('"');
}

// Being noreturn lets the conversions end their switch in this call without a return.
[[noreturn]] void typeMismatch()
{
    throw AutomationError(QStringLiteral("Несоответствие типов"));
}

} // namespace

AutomationError::AutomationError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

QString AutomationError::message() const
{
    // The text was stored as UTF-8 by toStdString, so this gives the original message back.
    return QString::fromUtf8(what());
}

// --- Variant -----------------------------------------------------------------------------

Variant::Variant(bool value) : m_type(Type::Bool), m_bool(value) {}

Variant::Variant(std::int32_t value) : m_type(Type::Int32), m_int(value) {}

Variant::Variant(const QString &value) : m_type(Type::String), m_text(value) {}

Variant::Variant(const char16_t *value) : m_type(Type::String), m_text(QString::fromUtf16(value)) {}

Variant::Variant(ObjectRef object) : m_type(Type::Object), m_object(std::move(object)) {}

Variant Variant::makeArray(int lower, int upper)
{
    // upper equal to lower - 1 makes an empty array: makeArray(1, 0) has no elements, makeArray(1,
    // 3) has three, indexed 1 to 3.
    if (upper < lower - 1)
        throw AutomationError(QStringLiteral("Недопустимые границы массива"));
    Variant v;
    v.m_type = Type::Array;
    v.m_lower = lower;
    v.m_elements.resize(static_cast<std::size_t>(upper - lower + 1));
    return v;
}

bool Variant::toBool() const
{
    switch (m_type) {
    case Type::Bool: return m_bool;
    case Type::Int32: return m_int != 0;
    default: typeMismatch();
    }
}

std::int32_t Variant::toInt() const
{
    switch (m_type) {
    case Type::Int32: return m_int;
    case Type::Bool: return m_bool ? -1 : 0; // automation's true is all bits set
    default: typeMismatch();
    }
}

QString Variant::toString() const
{
    switch (m_type) {
    // Empty converts to an empty string; Object and Array do not convert.
    case Type::Empty: return QString();
    case Type::String: return m_text;
    case Type::Int32: return QString::number(m_int);
    case Type::Bool: return m_bool ? QStringLiteral("True") : QStringLiteral("False");
    default: typeMismatch();
    }
}

ObjectRef Variant::toObject() const
{
    // An Object Variant holding a null reference counts as a mismatch as well.
    if (m_type != Type::Object || !m_object)
        typeMismatch();
    return m_object;
}

void Variant::requireArray() const
{
    if (m_type != Type::Array)
        typeMismatch();
}

int Variant::lowerBound() const
{
    requireArray();
    return m_lower;
}

int Variant::upperBound() const
{
    requireArray();
    // An empty array gives lower - 1 here, so every index fails in slot.
    return m_lower + static_cast<int>(m_elements.size()) - 1;
}

std::size_t Variant::slot(int index) const
{
    requireArray();
    // With lower bound 1, index 3 maps to slot 2; index 0 or 4 throws.
    if (index < m_lower || index > upperBound())
        throw AutomationError(QStringLiteral("Индекс массива вне допустимых границ: %1").arg(index));
    return static_cast<std::size_t>(index - m_lower);
}

const Variant &Variant::element(int index) const
{
    return m_elements[slot(index)];
}

void Variant::setElement(int index, const Variant &value)
{
    m_elements[slot(index)] = value;
}

void Variant::setElement(int index, const QString &value)
{
    Variant &target = m_elements[slot(index)];
    // The row buffer is refilled for every row: reuse the element instead of rebuilding it.
    if (target.m_type != Type::String)
        target = Variant();
    target.m_type = Type::String;
    target.m_text = value;
}

bool Variant::operator==(const Variant &other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Empty: return true;
    case Type::Bool: return m_bool == other.m_bool;
    case Type::Int32: return m_int == other.m_int;
    case Type::String: return m_text == other.m_text;
    // Objects are equal only when they are the same instance; arrays also need the same lower
    // bound.
    case Type::Object: return m_object == other.m_object;
    case Type::Array: return m_lower == other.m_lower && m_elements == other.m_elements;
    }
    return false;
}

// --- Calls -------------------------------------------------------------------------------

ObjectRef invokeForObject(const ObjectRef &target, QStringView member, CallKind kind,
                          std::span<const Variant> args)
{
    const Variant result = target->invoke(member, kind, args);
    // The type is checked first so that a non-object result fails with the member's name rather
    // than the bare mismatch from toObject.
    if (result.type() != Variant::Type::Object || !result.toObject())
        throw AutomationError(QStringLiteral("Несоответствие типов: ") + quoted(member));
    return result.toObject();
}

std::size_t resolveMember(QStringView member, CallKind kind, std::span<const MemberInfo> members)
{
    // A linear search where the first entry whose name matches decides; a later entry with the
    // same name is never reached.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (member.compare(QStringView(members[i].name), Qt::CaseInsensitive) != 0)
            continue;
        unsigned wanted = 0;
        switch (kind) {
        case CallKind::Read: wanted = MemberMethod | MemberPropertyGet; break;
        case CallKind::Call: wanted = MemberMethod; break;
        case CallKind::Get: wanted = MemberPropertyGet; break;
        case CallKind::Put: wanted = MemberPropertyPut; break;
        }
        // Reading a put-only member: wanted is 1 | 2 = 3, and 3 & 4 = 0, so it fails as "Член не
        // найден", while a name missing from the table fails as "Неизвестное имя".
        if ((members[i].flags & wanted) == 0)
            throw AutomationError(QStringLiteral("Член не найден: ") + quoted(member));
        return i;
    }
    throw AutomationError(QStringLiteral("Неизвестное имя: ") + quoted(member));
}

void requireArgumentCount(QStringView member, std::span<const Variant> args, std::size_t count)
{
    if (args.size() != count)
        throw AutomationError(QStringLiteral("Неверное число параметров: ") + quoted(member));
}

// --- Class registry ----------------------------------------------------------------------

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, ObjectFactory> factories; // key: identifier in lower case
};

Registry &registry()
{
    // A function-local static, created on first use; its construction is thread-safe by the
    // language.
    static Registry instance;
    return instance;
}

QString registryKey(const QString &progId)
{
    return progId.toLower();
}

} // namespace

void registerClass(const QString &progId, ObjectFactory factory)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.insert(registryKey(progId), std::move(factory));
}

void unregisterClass(const QString &progId)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.factories.remove(registryKey(progId));
}

bool isClassRegistered(const QString &progId)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.factories.contains(registryKey(progId));
}

ObjectRef createObject(const QString &progId)
{
    const QString suffix = QStringLiteral(", ProgID: ") + quoted(progId);
    ObjectFactory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        // An absent identifier yields an empty function. The copy lets the factory run without the
        // lock, so a factory that registers classes or creates objects itself does not block on
        // the non-recursive mutex.
        factory = r.factories.value(registryKey(progId));
    }
    if (!factory)
        throw AutomationError(QStringLiteral("Недопустимая строка с указанием класса") + suffix);

    ObjectRef object;
    try {
        object = factory();
    } catch (const AutomationError &e) {
        throw AutomationError(e.message() + suffix);
    } catch (const std::exception &e) {
        throw AutomationError(QString::fromUtf8(e.what()) + suffix);
    }
    if (!object)
        throw AutomationError(QStringLiteral("Не удалось создать объект сервера") + suffix);
    return object;
}

} // namespace korvalis::exporting
