// The readers of decimal numbers: a saved state's values and the tool's options.

#include <NumberParsing.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace
{
constexpr auto infinity = std::numeric_limits<double>::infinity();
// An empty expectation: the reader must reject the text.
const std::optional<double> none;

::testing::AssertionResult same (const std::optional<double>& expected, const std::optional<double>& actual)
{
    // Bit for bit, so that the zeros' signs count too.
    if (expected.has_value() == actual.has_value() && (! expected || std::memcmp (&*expected, &*actual, sizeof (double)) == 0))
        return ::testing::AssertionSuccess();

    // std::to_string prints six decimals, so values that differ below that (such as -1e-310 and
    // -0.0, both shown as -0.000000) can look alike in this message even though the check compares
    // their bits.
    return ::testing::AssertionFailure() << "expected " << (expected ? std::to_string (*expected) : "no number")
                                         << ", read " << (actual ? std::to_string (*actual) : "no number");
}

// One input text and what each reader must make of it. The table shows the difference between the
// two: savedValue reads infinities and turns overflow into a signed infinity, while optionValue
// rejects both. Both readers reject NaN and turn underflow into a zero of the same sign.
struct Case
{
    std::string text;
    std::optional<double> savedValue, optionValue;
};

const Case cases[] = {
    // plain numbers, signs and exponents
    { "6.5", 6.5, 6.5 },
    { "-3", -3.0, -3.0 },
    { "0", 0.0, 0.0 },
    { "-0", -0.0, -0.0 },
    { "+6.5", 6.5, 6.5 },
    { "1e3", 1000.0, 1000.0 },
    { "1E+3", 1000.0, 1000.0 },
    { "2.5e-1", 0.25, 0.25 },
    { ".5", 0.5, 0.5 },
    { "5.", 5.0, 5.0 },
    { "+-3", none, none },
    { "-+3", none, none },
    { "++3", none, none },
    { "+", none, none },
    { "-", none, none },
    // surrounding spaces, and none inside
    { " +6.5 ", 6.5, 6.5 },
    { "\t-2.25\r\n", -2.25, -2.25 },
    { "", none, none },
    { " \t\r\n", none, none },
    { "+ 6", none, none },
    { "1 2", none, none },
    // infinities and NaN, in any case
    { "inf", infinity, none },
    { "-Infinity", -infinity, none },
    { "INF", infinity, none },
    { "+inf", infinity, none },
    { "nan", none, none },
    { "NaN", none, none },
    { "-nan", none, none },
    { "nan(1)", none, none },
    // beyond a double's range: infinities above, zeros of the same sign below
    { "1e400", infinity, none },
    { "-1e400", -infinity, none },
    { "1.7976931348623159e308", infinity, none },
    { "0.1e310", infinity, none },
    { "1e99999999999999999999", infinity, none },
    { std::string (400, '9'), infinity, none },
    { "1e-400", 0.0, 0.0 },
    { "-1e-400", -0.0, -0.0 },
    { "1000e-330", 0.0, 0.0 },
    { "1e-99999999999999999999", 0.0, 0.0 },
    { "0." + std::string (400, '0') + "1", 0.0, 0.0 },
    { "-1e-310", -1e-310, -1e-310 }, // a denormal is still in range
    // text around or instead of a number
    { "3dB", none, none },
    { "loud", none, none },
    { "1,5", none, none },
    { "0x10", none, none },
    { "1e", none, none },
    { "infinite", none, none },
};
} // namespace

// Every case goes through both readers, and the failure message names the reader that went wrong.
TEST (NumberParsing, SavedValuesAndOptionsReadTheirCases)
{
    for (const auto& c : cases)
    {
        EXPECT_TRUE (same (c.savedValue, numberParsing::savedValue (c.text))) << "saved value \"" << c.text << "\"";
        EXPECT_TRUE (same (c.optionValue, numberParsing::optionValue (c.text))) << "option \"" << c.text << "\"";
    }
}

TEST (NumberParsing, ADecimalCommaLocaleChangesNothing)
{
    // The name is copied into a std::string because a later setlocale call may overwrite the
    // buffer that setlocale returns.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    const char* commaLocales[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8" };
    const char* installed = nullptr;
    // The first locale that setlocale accepts stays in effect, and the check on installed stops
    // the loop from switching away from it.
    for (const auto* name : commaLocales)
        if (installed == nullptr && std::setlocale (LC_ALL, name) != nullptr)
            installed = name;

    if (installed == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed (tried de_DE and fr_FR)";

    // The decimal point and both readings are taken while the comma locale is in effect.
    const auto commaIsTheDecimalPoint = std::strcmp (std::localeconv()->decimal_point, ",") == 0;
    const auto point = numberParsing::savedValue ("1.5");
    const auto comma = numberParsing::optionValue ("1,5");
    // The previous locale is restored before any ASSERT can return early, so a failure here leaves
    // the later tests running in the locale they started with.
    std::setlocale (LC_ALL, previous.c_str());

    // This confirms that the locale really uses a decimal comma, without which the two
    // expectations below would prove nothing.
    ASSERT_TRUE (commaIsTheDecimalPoint) << installed;
    EXPECT_TRUE (same (1.5, point)) << installed;
    EXPECT_TRUE (same (none, comma)) << installed;
}
