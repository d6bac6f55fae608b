/*
 * Wraps one libsoxr resampler for the tool's per-channel float buffers. The constructor sets it up
 * for a fixed rate pair and channel count. Both process(), which feeds a span of frames, and
 * flush(), which drains the filter at the end, go through run(). Each call overwrites the shared
 * output buffer from its start and returns how many frames it now holds, so a caller must take the
 * output before its next call. Errors from libsoxr surface as MasteringFailure.
 */
#include "Resampler.h"

#include "MasteringFailure.h"

#include <cmath>

namespace
{
// Output room offered to each soxr_process call; run() keeps at least this much free past what it
// has already collected.
constexpr size_t outputChunkFrames = 4096;
} // namespace

Resampler::Resampler (double inputRate, double outputRate, int channels)
    : numChannels (channels), ratio (outputRate / inputRate), inputChannels ((size_t) channels), outputChannels ((size_t) channels)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler.reset (soxr_create (inputRate, outputRate, (unsigned) numChannels, &error, &io, &quality, nullptr));
    // A non-null error string from soxr_create means the resampler could not be made.
    if (error != nullptr)
        throw MasteringFailure { "cannot resample from " + juce::String (inputRate) + " to " + juce::String (outputRate) + " Hz: " + error };
}

int Resampler::process (const juce::AudioBuffer<float>& input, int startSample, int numFrames)
{
    return run (&input, startSample, (size_t) numFrames);
}

int Resampler::flush()
{
    // A null input tells run(), and libsoxr, that the stream has ended, so the frames the filter
    // still holds come out.
    return run (nullptr, 0, 0);
}

// Feeds the frames (no input: the end of the stream) and collects everything that comes out.
int Resampler::run (const juce::AudioBuffer<float>* input, int startSample, size_t numFrames)
{
    // Room for the whole result plus one chunk, so most calls never regrow: 1000 frames from 44100
    // to 48000 Hz give ceil(1088.4) + 4096 = 5185 frames. The buffer only grows, never shrinks.
    const auto expected = (int) std::ceil ((double) numFrames * ratio) + (int) outputChunkFrames;
    if (output.getNumSamples() < expected)
        output.setSize (numChannels, expected, false, false, true);

    int collected = 0;
    size_t consumed = 0;
    for (;;)
    {
        if (collected + (int) outputChunkFrames > output.getNumSamples())
            output.setSize (numChannels, collected + 2 * (int) outputChunkFrames, true, false, true);

        // Pointers are rebuilt every round, since a regrowth may have moved the buffer and both
        // the read and write positions advance.
        for (int channel = 0; channel < numChannels; ++channel)
        {
            if (input != nullptr)
                inputChannels[(size_t) channel] = input->getReadPointer (channel) + startSample + consumed;
            outputChannels[(size_t) channel] = output.getWritePointer (channel) + collected;
        }

        size_t taken = 0, produced = 0;
        if (const auto error = soxr_process (resampler.get(), input != nullptr ? inputChannels.data() : nullptr, numFrames - consumed,
                                             &taken, outputChannels.data(), outputChunkFrames, &produced))
            throw MasteringFailure { juce::String ("resampling failed: ") + error };

        consumed += taken;
        collected += (int) produced;
        // Done when all input is in and nothing more is ready; at the end, when nothing is left.
        const auto drained = input != nullptr ? produced < outputChunkFrames : produced == 0;
        if (consumed == numFrames && drained)
            break;
    }

    return collected;
}
