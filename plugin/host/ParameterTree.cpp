#include "ParameterTree.h"

#include "Controls.h"
#include "NumberParsing.h"
#include "SavedState.h"

#include <cmath>
#include <optional>

namespace
{
// The names that the parameter tree gives its elements.
const juce::Identifier parameterElementType { "PARAM" };
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

float defaultOf (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

float controlValue (const juce::AudioProcessorValueTreeState& parameters, size_t controlIndex) noexcept
{
    const auto* parameterId = controls::table[controlIndex].id;
    const auto value = parameters.getRawParameterValue (parameterId)->load();
    return std::isfinite (value) ? value : defaultOf (*parameters.getParameter (parameterId));
}

// What the parameter takes from a saved "value": the number limited to the range and snapped
// to the grid, or the default when there is no number (a missing value, NaN or other text).
float legalValue (const juce::RangedAudioParameter& parameter, const juce::var& saved)
{
    const auto number = saved.isVoid() ? std::nullopt : numberParsing::savedValue (saved.toString().toStdString());
    if (! number)
        return defaultOf (parameter);

    const auto& range = parameter.getNormalisableRange();
    const auto limited = (float) juce::jlimit ((double) range.start, (double) range.end, *number);
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (limited));
}

// The values a restored tree hands the parameters: every element a parameter binds to (the
// framework binds by "id", whatever the tag) gets the value the parameter will take, so no
// text that is not a legal value reaches a parameter and the next save writes what the
// parameters hold; a parameter the tree lacks keeps its value, its element added behind the
// restored ones in the order of the IDs.
void repairRestoredValues (juce::ValueTree& restored, const juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray ids;
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->getParameterID());

    ids.sort (false);

    for (const auto& id : ids)
    {
        if (restored.getChildWithProperty (parameterIdProperty, id).isValid())
            continue;

        juce::ValueTree element (parameterElementType);
        element.setProperty (parameterIdProperty, id, nullptr);
        element.setProperty (parameterValueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (element, nullptr);
    }

    for (auto element : restored)
        if (const auto* parameter = parameters.getParameter (element.getProperty (parameterIdProperty).toString()))
            element.setProperty (parameterValueProperty, legalValue (*parameter, element.getProperty (parameterValueProperty)), nullptr);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout parameterTree::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& control : controls::table)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { control.id },
                                                                 control.name,
                                                                 juce::NormalisableRange<float> { control.start, control.end, control.interval, 1.0f },
                                                                 control.defaultValue));

    return layout;
}

CompressionEngine::Controls parameterTree::engineControls (const juce::AudioProcessorValueTreeState& parameters) noexcept
{
    const CellSettings cells { controlValue (parameters, controls::threshold),
                               controls::stepSetting (controls::ratio, controlValue (parameters, controls::ratio)),
                               controls::stepSetting (controls::attack, controlValue (parameters, controls::attack)),
                               controls::stepSetting (controls::release, controlValue (parameters, controls::release)) };
    return { cells, juce::Decibels::decibelsToGain (controlValue (parameters, controls::makeup)) };
}

void parameterTree::saveState (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination)
{
    const auto xml = parameters.copyState().createXml();
    juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool parameterTree::restoreState (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    auto restored = SavedState::read (data, sizeInBytes, parameters.state.getType());
    if (! restored.isValid())
        return false;

    repairRestoredValues (restored, parameters);
    parameters.replaceState (restored);
    return true;
}
