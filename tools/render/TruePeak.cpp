#include "TruePeak.h"

#include <algorithm>
#include <cmath>

namespace
{
// Sixteen raised samples per sample still fall a little under the peak between them (up to
// 0.002 dB on sines up to 0.45 of the rate): the reading is raised by a margin, so that it errs
// on the side that keeps a ceiling.
constexpr double marginDb = 0.005;
} // namespace

TruePeakMeter::TruePeakMeter (int channels) : oversampler ((size_t) channels), numChannels (channels)
{
    oversampler.initProcessing (chunkSize);
}

void TruePeakMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    jassert (! tailFed);
    const juce::dsp::AudioBlock<const float> whole (block.getArrayOfReadPointers(), (size_t) numChannels, (size_t) numSamples);
    for (size_t done = 0; done < (size_t) numSamples; done += chunkSize)
        raise (whole.getSubBlock (done, std::min ((size_t) chunkSize, (size_t) numSamples - done)));
}

void TruePeakMeter::raise (const juce::dsp::AudioBlock<const float>& block)
{
    const auto raised = oversampler.processSamplesUp (block);
    for (size_t channel = 0; channel < raised.getNumChannels(); ++channel)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (raised.getChannelPointer (channel), (int) raised.getNumSamples());
        loudest = std::max ({ loudest, -range.getStart(), range.getEnd() });
    }
}

double TruePeakMeter::peakDbtp()
{
    if (! tailFed)
    {
        // The up filters' delay is under the whole chain's; silence that long brings out the rest.
        juce::AudioBuffer<float> silence (numChannels, (int) std::ceil (oversampler.getLatencyInSamples()) + 1);
        silence.clear();
        add (silence, silence.getNumSamples());
        tailFed = true;
    }

    return loudest > 0.0f ? 20.0 * std::log10 ((double) loudest) + marginDb : -HUGE_VAL;
}

double TruePeakMeter::errorGain()
{
    static const double gain = []
    {
        constexpr int length = 256; // host samples: longer than the up filters' response
        HalfBandOversampler filters (1);
        filters.initProcessing (length);
        juce::AudioBuffer<float> impulse (1, length);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        const auto response = filters.processSamplesUp (juce::dsp::AudioBlock<const float> (impulse));

        double largest = 0.0;
        for (size_t phase = 0; phase < HalfBandOversampler::factor; ++phase)
        {
            double sum = 0.0;
            for (auto i = phase; i < response.getNumSamples(); i += HalfBandOversampler::factor)
                sum += std::abs ((double) response.getSample (0, (int) i));
            largest = std::max (largest, sum);
        }

        return largest * juce::Decibels::decibelsToGain (marginDb);
    }();

    return gain;
}
