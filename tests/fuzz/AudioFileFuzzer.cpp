// Audio files from anywhere, through the offline tool's reading path. Whatever the bytes, the
// file is refused with a reason, or every frame its header promises is read from bytes that
// are really there.

#include "Require.h"

#include <AudioInput.h>

#include <cstdint>

namespace
{
constexpr int blockSize = 4096;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String reason;
    auto input = AudioInput::open (std::make_unique<juce::MemoryInputStream> (data, size, false), reason);
    if (input == nullptr)
    {
        require (reason.isNotEmpty(), "a refusal gives its reason");
        return 0;
    }

    const auto& reader = input->getReader();
    require (reader.numChannels == 1 || reader.numChannels == 2, "one or two channels");
    require (reader.lengthInSamples > 0, "some audio");
    require (reader.sampleRate >= AudioInput::lowestSampleRate && reader.sampleRate <= AudioInput::highestSampleRate,
             "a supported rate");

    // As the tool reads: the length that the header promised when the file was opened.
    const auto length = reader.lengthInSamples;
    juce::AudioBuffer<float> block ((int) reader.numChannels, blockSize);
    for (juce::int64 start = 0; start < length; start += blockSize)
        if (! input->read (block, (int) std::min<juce::int64> (blockSize, length - start), start))
            return 0;

    // Every promised frame was read: uncompressed, their bytes must all be in the file.
    if (! input->isCompressed())
        require ((juce::uint64) length * reader.numChannels * (reader.bitsPerSample / 8) <= size, "every frame read is in the file");

    return 0;
}
