// The change rule: which figure texts are numbers, and whether a figure went up or down
// and got better or worse from one stored day to the next.
#include "db/FigureChange.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvalis::db;

namespace {

// figureValue gives a number or nullopt. Zero means "not read" only for TIC and PageRank; for the
// other figures it is a real count. Digits may be grouped by single plain or non-breaking spaces,
// and outer blanks are dropped. One point or comma is allowed, with digits on both sides. Signs,
// exponents, full-width digits and words give nullopt, and values beyond 32 bits are kept.
TEST(FigureChange, WhichTextsAreNumbers)
{
    struct Case {
        Figure figure;
        QString text;
        std::optional<double> value;
    };
    const std::vector<Case> cases = {
        {Figure::Tic, "120", 120},
        {Figure::Tic, "0", std::nullopt},             // TIC not read
        {Figure::PageRank, "0", std::nullopt},        // PageRank not read
        {Figure::PageRank, "00", std::nullopt},       // still nothing read
        {Figure::PageRank, "7", 7},
        {Figure::YandexPages, "0", 0},                // no pages is a count
        {Figure::Alexa, "0", 0},
        {Figure::Trust, "0", 0},
        {Figure::YandexPages, "?", std::nullopt},
        {Figure::GooglePages, "", std::nullopt},
        {Figure::GooglePages, "   ", std::nullopt},
        {Figure::Alexa, "n/a", std::nullopt},
        {Figure::GooglePages, "1230000", 1230000},
        {Figure::GooglePages, "1 230 000", 1230000},
        {Figure::GooglePages, "1\u00A0230\u00A0000", 1230000},
        {Figure::GooglePages, " 42 ", 42},
        {Figure::Trust, "4.5", 4.5},
        {Figure::Trust, "4,5", 4.5},
        {Figure::Trust, "0.25", 0.25},
        {Figure::Trust, "4.", std::nullopt},
        {Figure::Trust, ".5", std::nullopt},
        {Figure::Trust, "4.5.1", std::nullopt},
        {Figure::Trust, "1,230.5", std::nullopt},
        {Figure::Tic, "-5", std::nullopt},
        {Figure::Tic, "+5", std::nullopt},
        {Figure::Tic, "1e3", std::nullopt},
        {Figure::GooglePages, "12 ", 12},
        {Figure::GooglePages, "1  2", std::nullopt},  // two blanks are no grouping
        {Figure::GooglePages, "примерно 5", std::nullopt},
        {Figure::GooglePages, "５", std::nullopt},     // full-width digit
        {Figure::Alexa, "12345678901", 12345678901.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 \"%2\"").arg(int(c.figure)).arg(c.text).toStdString());
        EXPECT_EQ(figureValue(c.figure, c.text), c.value);
    }
}

// figureChange reads both texts with figureValue and compares them: a larger number is Up and a
// smaller one Down. Up counts as better except for Alexa, where Down does. If either side is no
// number, including an empty previous day, the result is no change.
TEST(FigureChange, DirectionAndQualityOfEachFigure)
{
    const Change upBetter{Direction::Up, true};
    const Change upWorse{Direction::Up, false};
    const Change downBetter{Direction::Down, true};
    const Change downWorse{Direction::Down, false};
    // The value-initialised Change is what is expected for equal figures or when a side is no
    // number.
    const Change none{};
    struct Case {
        Figure figure;
        QString previous;
        QString current;
        Change change;
    };
    const std::vector<Case> cases = {
        {Figure::Tic, "10", "20", upBetter},
        {Figure::Tic, "20", "10", downWorse},
        {Figure::PageRank, "3", "4", upBetter},
        {Figure::PageRank, "4", "3", downWorse},
        {Figure::YandexPages, "100", "1000", upBetter},
        {Figure::YandexPages, "1000", "100", downWorse},
        {Figure::GooglePages, "5", "0", downWorse},
        {Figure::GooglePages, "1 230 000", "1230001", upBetter},
        {Figure::Alexa, "5000", "4000", downBetter}, // a smaller rank is better
        {Figure::Alexa, "4000", "5000", upWorse},
        {Figure::Trust, "0.5", "0.75", upBetter},
        {Figure::Trust, "0,75", "0.5", downWorse},
        // Equal figures, however written.
        {Figure::Tic, "10", "10", none},
        {Figure::Trust, "4.5", "4,50", none},
        {Figure::GooglePages, "1 000", "1000", none},
        // A side that is no number.
        {Figure::Tic, "0", "10", none},  // TIC not read the day before
        {Figure::Tic, "10", "0", none},  // nor today
        {Figure::PageRank, "0", "3", none},
        {Figure::YandexPages, "?", "100", none},
        {Figure::YandexPages, "100", "?", none},
        {Figure::GooglePages, "", "5", none},
        {Figure::Alexa, "n/a", "5", none},
        {Figure::Trust, "?", "?", none},
        // First day: nothing before it.
        {Figure::Alexa, QString(), "5000", none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1: \"%2\" -> \"%3\"").arg(int(c.figure)).arg(c.previous, c.current).toStdString());
        EXPECT_EQ(figureChange(c.figure, c.previous, c.current), c.change);
    }
}

TEST(FigureChange, OnlyTheAlexaRankIsBetterSmaller)
{
    // Every figure up to kFigureCount is checked, so a figure added later is covered as well.
    for (int k = 0; k < kFigureCount; ++k)
        EXPECT_EQ(smallerIsBetter(Figure(k)), Figure(k) == Figure::Alexa) << k;
}

// groupedDigits puts spaces between groups of three digits, counted from the right of the whole
// part, and leaves the part after a point or comma as it is. Text that is not a plain number comes
// back unchanged, such as "12." or "1.2.3", and so does text that is already grouped.
TEST(FigureChange, DigitsInGroupsOfThree)
{
    struct Case {
        QString text;
        QString grouped;
    };
    const std::vector<Case> cases = {
        {"1230000", "1 230 000"}, {"123", "123"},   {"1234", "1 234"},     {"123456", "123 456"},
        {"0", "0"},               {"1234.5", "1 234.5"}, {"12345,25", "12 345,25"},
        {"?", "?"},               {"", ""},         {"n/a", "n/a"},        {"1 230", "1 230"},
        {"12a", "12a"},           {"12.", "12."},   {"1.2.3", "1.2.3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(groupedDigits(c.text), c.grouped) << c.text.toStdString();
}

} // namespace
