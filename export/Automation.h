#pragma once
// A small automation layer: objects whose members are called by name, with the four call
// kinds the export uses, values carried in Variants, and a class registry that creates an
// application object from its program identifier.
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace korvalis::exporting {

// Every failure of an automation call or of object creation. The text is what the user sees.
class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const QString &message);
    QString message() const;
};

class AutomationObject;
using ObjectRef = std::shared_ptr<AutomationObject>;

// How a member is called:
//  Read - a member without arguments whose result is used (method or property read);
//  Call - a method whose result is not used;
//  Get  - a property read with arguments;
//  Put  - a property assignment, the value being the one argument.
enum class CallKind { Read, Call, Get, Put };

// One automation value: empty, Boolean, 32-bit integer, text, object reference, or a
// one-dimensional array of Variants with its own index bounds.
class Variant {
public:
    enum class Type { Empty, Bool, Int32, String, Object, Array };

    Variant() = default;
    Variant(bool value);
    Variant(std::int32_t value);
    Variant(const QString &value);
    Variant(const char16_t *value);
    Variant(ObjectRef object);
    Variant(const char *) = delete; // would silently become a Boolean; use QString or u"..."

    // An array with the inclusive bounds lower..upper, every element empty.
    static Variant makeArray(int lower, int upper);

    Type type() const { return m_type; }
    bool isEmpty() const { return m_type == Type::Empty; }

    // Conversions throw AutomationError ("Несоответствие типов") when the type does not fit.
    bool toBool() const;
    std::int32_t toInt() const;
    QString toString() const;
    ObjectRef toObject() const;

    // Array access; an index outside the bounds throws AutomationError.
    int lowerBound() const;
    int upperBound() const;
    const Variant &element(int index) const;
    void setElement(int index, const Variant &value);
    void setElement(int index, const QString &value);

    bool operator==(const Variant &other) const;

private:
    void requireArray() const;
    std::size_t slot(int index) const;

    Type m_type = Type::Empty;
    bool m_bool = false;
    std::int32_t m_int = 0;
    QString m_text;
    ObjectRef m_object;
    int m_lower = 0;
    std::vector<Variant> m_elements;
};

// An object of an automation server. Members are looked up by name regardless of case;
// an unknown name throws AutomationError naming the member.
class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    virtual Variant invoke(QStringView member, CallKind kind, std::span<const Variant> args) = 0;
};

// Calls a member and insists on an object as the result (Read or Get).
ObjectRef invokeForObject(const ObjectRef &target, QStringView member, CallKind kind,
                          std::span<const Variant> args = {});

// --- Helpers for servers written in this program ---------------------------------------

// Which call kinds reach a member: a Read reaches methods and property reads, a Call only
// methods, a Get only property reads, a Put only property assignments.
enum MemberFlag : unsigned { MemberMethod = 1u, MemberPropertyGet = 2u, MemberPropertyPut = 4u };

struct MemberInfo {
    const char16_t *name;
    unsigned flags;
};

// Finds the member (regardless of case) and checks the call kind; returns its index in
// `members`. Throws AutomationError naming the member when it is unknown or the kind does
// not reach it.
std::size_t resolveMember(QStringView member, CallKind kind, std::span<const MemberInfo> members);

// Throws AutomationError ("Неверное число параметров") unless args has exactly `count` values.
void requireArgumentCount(QStringView member, std::span<const Variant> args, std::size_t count);

// --- Class registry ----------------------------------------------------------------------

// Makes a new application object. A factory that cannot create one throws (its text becomes
// the failure text) or returns null.
using ObjectFactory = std::function<ObjectRef()>;

// Program identifiers are matched regardless of case. Registering again replaces the factory.
void registerClass(const QString &progId, ObjectFactory factory);
void unregisterClass(const QString &progId);
bool isClassRegistered(const QString &progId);

// Creates an application object. Fails with AutomationError whose text is the failure text
// followed by `, ProgID: "<progId>"`.
ObjectRef createObject(const QString &progId);

} // namespace korvalis::exporting
