#include "RenderOptions.h"

#include <Controls.h>

namespace
{
constexpr int largestBlock = 1 << 16;

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);
    if (end == start || *end != 0 || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::File fileFrom (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

const char* RenderOptions::usage()
{
    return "usage: tavelin-render INPUT OUTPUT [--threshold DB] [--ratio 1|2|3] [--attack 1|2|3] [--release 1|2|3]\n"
           "                      [--makeup DB] [--state FILE] [--save-state FILE] [--block N] [--plot PNG] [--quiet]";
}

juce::Result RenderOptions::parse (const juce::StringArray& arguments, RenderOptions& options)
{
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--quiet")
        {
            options.quiet = true;
            continue;
        }

        if (! argument.startsWith ("--"))
        {
            positional.add (argument);
            continue;
        }

        if (i + 1 >= arguments.size())
            return juce::Result::fail (argument + " needs a value");

        const auto value = arguments[++i];

        if (argument == "--state")
            options.stateFile = fileFrom (value);
        else if (argument == "--save-state")
            options.saveStateFile = fileFrom (value);
        else if (argument == "--plot")
            options.plotFile = fileFrom (value);
        else if (argument == "--block")
        {
            const auto number = parseNumber (value);
            if (! number || *number != std::floor (*number) || *number < 1 || *number > largestBlock)
                return juce::Result::fail ("--block must be a whole number from 1 to " + juce::String (largestBlock) + ", not \"" + value + "\"");

            options.blockSize = (int) *number;
        }
        else
        {
            // The plug-in's own ranges; its parameters snap in-range values to their grid.
            const auto* control = std::find_if (controls::table.begin(), controls::table.end(),
                                                [&argument] (const controls::Control& c) { return argument == "--" + juce::String (c.id); });
            if (control == controls::table.end())
                return juce::Result::fail ("unknown option " + argument);

            const auto number = parseNumber (value);
            if (! number)
                return juce::Result::fail (argument + " needs a number, not \"" + value + "\"");

            if (*number < control->start || *number > control->end || (control->isStepped() && *number != std::floor (*number)))
                return juce::Result::fail (argument + " must be " + (control->isStepped() ? "1, 2 or 3" : "from " + juce::String (control->start, 0) + " to " + juce::String (control->end, 0)) + ", not " + value);

            options.parameters.set (control->id, *number);
        }
    }

    if (positional.size() != 2)
        return juce::Result::fail ("expected INPUT and OUTPUT");

    options.input = fileFrom (positional[0]);
    options.output = fileFrom (positional[1]);

    if (options.input == options.output)
        return juce::Result::fail ("OUTPUT must not be the INPUT file");

    return juce::Result::ok();
}
