#pragma once

#include <optional>
#include <string_view>

// Decimal numbers read from text, the same in every locale and with every C library: the
// decimal point is always '.', whatever the host or the shell has set. Both readers accept
// surrounding spaces (space, tab, line breaks) and one leading '+', and refuse an empty text
// or anything after the number.
namespace numberParsing
{
// A saved state's value: "inf", "infinity" and "nan" in any case are read too. NaN is no
// number; infinities and numbers beyond a double's range come back as infinities of their
// sign, numbers too small for it as a zero of their sign.
std::optional<double> savedValue (std::string_view text) noexcept;

// A command-line option's value: finite numbers only.
std::optional<double> optionValue (std::string_view text) noexcept;
} // namespace numberParsing
