// Saved states from anywhere. Whatever the bytes: restoring them does not crash, leaves every
// parameter on a legal value and the audio finite, and what is saved afterwards restores to
// the same values and saves the same bytes again.

#include "Require.h"

#include <PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr int blockSize = 64;

bool isLegal (const juce::RangedAudioParameter& parameter, float value)
{
    const auto& range = parameter.getNormalisableRange();
    return std::isfinite (value) && value >= range.start && value <= range.end
           && std::abs (range.snapToLegalValue (value) - value) < 1.0e-4f;
}

std::vector<float> valuesOf (TavelinAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            values.push_back (ranged->convertFrom0to1 (ranged->getValue()));
            require (isLegal (*ranged, values.back()), "every parameter holds a legal value");
        }

    return values;
}

juce::MemoryBlock saved (TavelinAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Built once: a processor costs its filter designs, and the fuzzer wants many runs a second.
struct Fixture
{
    Fixture()
    {
        processor.prepareToPlay (48000.0, blockSize);
        again.prepareToPlay (48000.0, blockSize);
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    TavelinAudioProcessor processor, again;
    const juce::MemoryBlock fresh = saved (processor);
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;
    processor.setStateInformation (fixture.fresh.getData(), (int) fixture.fresh.getSize());

    processor.setStateInformation (data, (int) std::min<std::size_t> (size, std::numeric_limits<int>::max()));
    const auto values = valuesOf (processor);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (1);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            require (std::isfinite (block.getSample (channel, i)), "the output is finite");

    const auto state = saved (processor);
    fixture.again.setStateInformation (state.getData(), (int) state.getSize());
    require (valuesOf (fixture.again) == values, "the saved block restores the same values");
    require (saved (fixture.again) == state, "the restored block saves the same bytes");
    return 0;
}
