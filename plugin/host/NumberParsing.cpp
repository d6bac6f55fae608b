#include "NumberParsing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{
constexpr std::string_view spaces = " \t\n\v\f\r";

std::string_view trimmed (std::string_view text) noexcept
{
    const auto first = text.find_first_not_of (spaces);
    if (first == std::string_view::npos)
        return {};

    return text.substr (first, text.find_last_not_of (spaces) - first + 1);
}

// Whether a decimal number without a sign, nonzero but beyond a double's range, lies above
// its largest value rather than below its smallest: whether its first significant digit
// stands at the units or higher once the exponent is applied.
bool isAtLeastOne (std::string_view number) noexcept
{
    const auto exponentAt = std::min (number.find_first_of ("eE"), number.size());
    const auto mantissa = number.substr (0, exponentAt);
    const auto point = (long long) std::min (mantissa.find ('.'), mantissa.size());
    const auto firstDigit = (long long) mantissa.find_first_of ("123456789");
    const auto digitPower = firstDigit < point ? point - firstDigit - 1 : point - firstDigit;

    auto exponentText = number.substr (std::min (exponentAt + 1, number.size()));
    if (! exponentText.empty() && exponentText.front() == '+')
        exponentText.remove_prefix (1);

    long long exponent = 0;
    const auto [end, error] = std::from_chars (exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    if (error == std::errc::result_out_of_range)
        return exponentText.front() != '-';

    return exponent >= -digitPower;
}

// Any number from_chars reads, NaN and the infinities included, after the spaces and a '+'
// that it does not take itself; where it finds the number out of range, the infinity or zero
// that strtod gives.
std::optional<double> parse (std::string_view text) noexcept
{
    auto number = trimmed (text);
    if (number.substr (0, 1) == "+" && number.substr (1, 1) != "-")
        number.remove_prefix (1);

    auto value = 0.0;
    const auto* numberEnd = number.data() + number.size();
    const auto [end, error] = std::from_chars (number.data(), numberEnd, value);
    if (error == std::errc::invalid_argument || end != numberEnd)
        return std::nullopt;

    if (error == std::errc::result_out_of_range)
    {
        const auto negative = number.front() == '-';
        const auto magnitude = isAtLeastOne (number.substr (negative ? 1 : 0)) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    return value;
}
} // namespace

std::optional<double> numberParsing::savedValue (std::string_view text) noexcept
{
    const auto number = parse (text);
    return number && std::isnan (*number) ? std::nullopt : number;
}

std::optional<double> numberParsing::optionValue (std::string_view text) noexcept
{
    const auto number = parse (text);
    return number && std::isfinite (*number) ? number : std::nullopt;
}
