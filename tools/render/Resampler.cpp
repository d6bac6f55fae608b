#include "Resampler.h"

#include "MasteringFailure.h"

#include <cmath>

namespace
{
constexpr size_t outputChunkFrames = 4096;
} // namespace

Resampler::Resampler (double inputRate, double outputRate, int channels) : numChannels (channels), ratio (outputRate / inputRate)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler.reset (soxr_create (inputRate, outputRate, (unsigned) numChannels, &error, &io, &quality, nullptr));
    if (error != nullptr)
        throw MasteringFailure { "cannot resample from " + juce::String (inputRate) + " to " + juce::String (outputRate) + " Hz: " + error };

    interleavedOut.resize (outputChunkFrames * (size_t) numChannels);
}

int Resampler::process (const juce::AudioBuffer<float>& input, int startSample, int numFrames)
{
    interleavedIn.resize ((size_t) (numFrames * numChannels));
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = input.getReadPointer (channel, startSample);
        for (int i = 0; i < numFrames; ++i)
            interleavedIn[(size_t) (i * numChannels + channel)] = samples[i];
    }

    return run (interleavedIn.data(), (size_t) numFrames);
}

int Resampler::flush()
{
    return run (nullptr, 0);
}

// Feeds the frames (none: the end of the stream) and collects everything that comes out.
int Resampler::run (const float* interleavedInput, size_t numFrames)
{
    const auto expected = (int) std::ceil ((double) numFrames * ratio) + (int) outputChunkFrames;
    if (output.getNumSamples() < expected)
        output.setSize (numChannels, expected, false, false, true);

    int collected = 0;
    size_t consumed = 0;
    for (;;)
    {
        size_t taken = 0, produced = 0;
        const auto* in = interleavedInput != nullptr ? interleavedInput + consumed * (size_t) numChannels : nullptr;
        if (const auto error = soxr_process (resampler.get(), in, numFrames - consumed, &taken, interleavedOut.data(), outputChunkFrames, &produced))
            throw MasteringFailure { juce::String ("resampling failed: ") + error };

        consumed += taken;
        if (collected + (int) produced > output.getNumSamples())
            output.setSize (numChannels, collected + (int) produced + (int) outputChunkFrames, true, false, true);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = output.getWritePointer (channel, collected);
            for (size_t i = 0; i < produced; ++i)
                samples[i] = interleavedOut[i * (size_t) numChannels + (size_t) channel];
        }

        collected += (int) produced;
        // Done when all input is in and nothing more is ready; at the end, when nothing is left.
        const auto drained = interleavedInput != nullptr ? produced < outputChunkFrames : produced == 0;
        if (consumed == numFrames && drained)
            break;
    }

    return collected;
}
