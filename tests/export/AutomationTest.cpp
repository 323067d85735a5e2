/*
 * Tests the automation layer's building blocks on their own: Variant values with array bounds,
 * copy behaviour and strict conversions; resolveMember, which looks a name up in a table of
 * members case-insensitively and checks the kind of call against what each member allows; and the
 * class registry behind createObject. Each registry test registers a factory under a program
 * identifier, calls createObject and unregisters the class again, so no case sees another's
 * factory. Failures are checked by the text of the AutomationError they raise.
 */
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

namespace korvalis::exporting::test {
namespace {

TEST(Variant, ArrayKeepsItsBoundsAndRejectsIndicesOutsideThem)
{
    // makeArray(1, 5) gives five elements indexed 1 through 5, each empty until it is set.
    Variant row = Variant::makeArray(1, 5);
    EXPECT_EQ(row.lowerBound(), 1);
    EXPECT_EQ(row.upperBound(), 5);
    for (int k = 1; k <= 5; ++k)
        EXPECT_TRUE(row.element(k).isEmpty());

    row.setElement(1, QStringLiteral("first"));
    row.setElement(5, QStringLiteral("last"));
    EXPECT_EQ(row.element(1).toString(), QStringLiteral("first"));
    EXPECT_EQ(row.element(5).toString(), QStringLiteral("last"));

    // Refilling an element replaces its text, also when it held another type.
    row.setElement(2, Variant(std::int32_t{7}));
    row.setElement(2, QStringLiteral("7"));
    EXPECT_EQ(row.element(2).type(), Variant::Type::String);
    EXPECT_EQ(row.element(2).toString(), QStringLiteral("7"));

    // 0 and 6 lie just outside the bounds 1..5 and -1 is a negative index; reading and writing
    // must both throw for each of them.
    for (int bad : {0, 6, -1}) {
        EXPECT_THROW(row.element(bad), AutomationError) << bad;
        EXPECT_THROW(row.setElement(bad, QStringLiteral("x")), AutomationError) << bad;
    }
    // Only an array has bounds, so asking a plain string for one throws.
    EXPECT_THROW(Variant(QStringLiteral("x")).lowerBound(), AutomationError);
}

TEST(Variant, CopiesAreIndependentValues)
{
    Variant a = Variant::makeArray(1, 2);
    a.setElement(1, QStringLiteral("one"));
    // The snapshot must keep "one" after the original changes, so copies do not share the array's
    // elements.
    const Variant snapshot = a;
    a.setElement(1, QStringLiteral("changed"));
    EXPECT_EQ(snapshot.element(1).toString(), QStringLiteral("one"));
    EXPECT_FALSE(snapshot == a);
}

TEST(Variant, ConversionsThatDoNotFitThrow)
{
    // true reads as -1 (all bits set). A string is never parsed into an int or a bool, while an
    // int does format as a string.
    EXPECT_EQ(Variant(true).toInt(), -1);
    EXPECT_TRUE(Variant(std::int32_t{1}).toBool());
    EXPECT_EQ(Variant(std::int32_t{10}).toString(), QStringLiteral("10"));
    EXPECT_THROW(Variant(QStringLiteral("1")).toInt(), AutomationError);
    EXPECT_THROW(Variant(QStringLiteral("1")).toBool(), AutomationError);
    EXPECT_THROW(Variant(QStringLiteral("x")).toObject(), AutomationError);
    // A Variant holding an empty ObjectRef does not count as an object.
    EXPECT_THROW(Variant(ObjectRef()).toObject(), AutomationError);
    EXPECT_THROW(Variant::makeArray(1, 1).toString(), AutomationError);
}

TEST(ResolveMember, MatchesNamesRegardlessOfCaseAndChecksTheCallKind)
{
    // Each member lists the call kinds it accepts as bit flags, and Visible combines get and put.
    static constexpr MemberInfo members[] = {
        {u"Selection", MemberPropertyGet},
        {u"AutoFit", MemberMethod},
        {u"Value", MemberPropertyPut},
        {u"Visible", MemberPropertyGet | MemberPropertyPut},
    };
    struct Case {
        const char16_t *name;
        CallKind kind;
        int expected; // index, or -1 when the call must fail
    };
    // From these cases: a property-get member accepts Read and Get but not Call or Put; a method
    // accepts Call and Read but not Get; a put-only member rejects Read. Neither a prefix such as
    // "Selectio" nor an empty name matches anything.
    const Case cases[] = {
        {u"Selection", CallKind::Read, 0},  {u"selection", CallKind::Read, 0},
        {u"SELECTION", CallKind::Get, 0},   {u"Selection", CallKind::Call, -1},
        {u"Selection", CallKind::Put, -1},  {u"autofit", CallKind::Call, 1},
        {u"AutoFit", CallKind::Read, 1},    {u"AutoFit", CallKind::Get, -1},
        {u"value", CallKind::Put, 2},       {u"Value", CallKind::Read, -1},
        {u"visible", CallKind::Put, 3},     {u"visible", CallKind::Read, 3},
        {u"Selectio", CallKind::Read, -1},  {u"", CallKind::Read, -1},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf16(c.name);
        SCOPED_TRACE(utf8(name) + " kind " + std::to_string(static_cast<int>(c.kind)));
        if (c.expected >= 0) {
            EXPECT_EQ(resolveMember(name, c.kind, members), static_cast<std::size_t>(c.expected));
        } else {
            try {
                resolveMember(name, c.kind, members);
                ADD_FAILURE() << "no error";
            } catch (const AutomationError &e) {
                // The error quotes the name exactly as it was asked, between double quotes.
                EXPECT_TRUE(e.message().contains(QLatin1Char('"') + name + QLatin1Char('"'))) << e.what();
            }
        }
    }
}

// A minimal object whose invoke returns an empty Variant, so a factory has something real to
// return.
class Dummy : public AutomationObject {
public:
    Variant invoke(QStringView, CallKind, std::span<const Variant>) override { return {}; }
};

TEST(CreateObject, FailureTextEndsWithTheProgramIdentifier)
{
    const QString id = QStringLiteral("Korvalis.Test.Class");
    struct Case {
        const char *what;
        std::function<ObjectRef()> factory; // empty: not registered
        QString expected;
    };
    // Every message ends with ", ProgID: " and the quoted identifier. What comes before it is the
    // factory's own AutomationError text, what() of any other exception, or a fixed text for an
    // unregistered class or a null object.
    const Case cases[] = {
        {"not registered", {}, QStringLiteral("Недопустимая строка с указанием класса, ProgID: \"Korvalis.Test.Class\"")},
        {"factory refuses with an automation error",
         [] () -> ObjectRef { throw AutomationError(QStringLiteral("Сервер недоступен")); },
         QStringLiteral("Сервер недоступен, ProgID: \"Korvalis.Test.Class\"")},
        {"factory fails otherwise", [] () -> ObjectRef { throw std::runtime_error("boom"); },
         QStringLiteral("boom, ProgID: \"Korvalis.Test.Class\"")},
        {"factory gives nothing", [] { return ObjectRef(); },
         QStringLiteral("Не удалось создать объект сервера, ProgID: \"Korvalis.Test.Class\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty factory leaves the class unregistered, which is the first case.
        if (c.factory)
            registerClass(id, c.factory);
        try {
            createObject(id);
            ADD_FAILURE() << "created";
        } catch (const AutomationError &e) {
            EXPECT_EQ(e.message(), c.expected);
        }
        // Unregistering after every case keeps the next case from meeting the previous factory.
        unregisterClass(id);
    }
}

TEST(CreateObject, IdentifierMatchesRegardlessOfCaseAndUnregisterRemovesIt)
{
    const auto object = std::make_shared<Dummy>();
    registerClass(QStringLiteral("Korvalis.Test.Class"), [object] { return object; });
    // The same object comes back, compared by pointer, even though the identifier is asked in a
    // different case.
    EXPECT_EQ(createObject(QStringLiteral("korvalis.test.CLASS")), object);
    EXPECT_TRUE(isClassRegistered(QStringLiteral("KORVALIS.TEST.CLASS")));
    unregisterClass(QStringLiteral("KORVALIS.test.class"));
    EXPECT_FALSE(isClassRegistered(QStringLiteral("Korvalis.Test.Class")));
    EXPECT_THROW(createObject(QStringLiteral("Korvalis.Test.Class")), AutomationError);
}

} // namespace
} // namespace korvalis::exporting::test
