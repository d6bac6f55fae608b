// Audio files from anywhere, through the offline tool's reading path (libsndfile, and libmpg123 for
// MP3, behind the tool's own checks). Whatever the bytes, the file is refused with a reason, or
// every frame its header promises is read, as finite samples, from bytes that are really there.

#include "Require.h"

#include <AudioInput.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr int blockSize = 4096;

bool allFinite (const juce::AudioBuffer<float>& block, int numFrames)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        for (int i = 0; i < numFrames; ++i)
            if (! std::isfinite (block.getSample (channel, i)))
                return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String reason;
    auto input = AudioInput::open (data, size, reason);
    if (input == nullptr)
    {
        require (reason.isNotEmpty(), "a refusal gives its reason");
        return 0;
    }

    const auto numChannels = input->getNumChannels();
    require (numChannels == 1 || numChannels == 2, "one or two channels");
    require (input->getSampleRate() >= AudioInput::lowestSampleRate && input->getSampleRate() <= AudioInput::highestSampleRate,
             "a supported rate");
    const auto promised = input->getPromisedFrames();
    require (! promised || *promised > 0, "some audio");

    // As the tool reads: blocks until one comes back short.
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::int64 frames = 0;
    for (int got = blockSize; got == blockSize;)
    {
        got = input->read (block, blockSize);
        if (got < 0)
        {
            require (input->getError().isNotEmpty(), "a damaged file says how");
            return 0;
        }

        frames += got;
        require (! promised || frames <= *promised, "no more frames than promised");
        require (allFinite (block, got), "every sample read is a finite number");
    }

    if (input->finish().isNotEmpty())
        return 0;

    require (! promised || frames == *promised, "every promised frame read");
    // Uncompressed, their bytes must all be in the file.
    if (const auto bytesPerSample = input->getBytesPerSample(); bytesPerSample > 0)
        require ((juce::uint64) frames * (juce::uint64) numChannels * (juce::uint64) bytesPerSample <= size,
                 "every frame read is in the file");

    return 0;
}
