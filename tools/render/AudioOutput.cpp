#include "AudioOutput.h"

#include "AudioFormats.h"
#include "MasteringFailure.h"

#include <cmath>

namespace
{
sf_count_t virtualLength (void* file) { return static_cast<ReplacingFile*> (file)->length(); }
sf_count_t virtualSeek (sf_count_t offset, int whence, void* file) { return static_cast<ReplacingFile*> (file)->seek (offset, whence); }
sf_count_t virtualRead (void* destination, sf_count_t count, void* file) { return static_cast<ReplacingFile*> (file)->read (destination, count); }
sf_count_t virtualWrite (const void* data, sf_count_t count, void* file) { return static_cast<ReplacingFile*> (file)->write (data, count); }
sf_count_t virtualTell (void* file) { return static_cast<ReplacingFile*> (file)->tell(); }

// A sample in [-1, 1] as the nearest step of an integer of `steps` steps per unit, left-aligned
// in 32 bits as libsndfile takes integers. +1 has no step of its own and becomes the largest.
int toInteger (float sample, double steps, juce::int64 alignment) noexcept
{
    const auto step = juce::jlimit (-steps, steps - 1.0, std::nearbyint ((double) sample * steps));
    return (int) ((juce::int64) step * alignment);
}
} // namespace

AudioOutput::AudioOutput (ReplacingFile& replacingFile, const juce::File& targetFile, int format, int channels, double sampleRate,
                          const AudioMetadata& metadataToCarry)
    : target (targetFile), metadata (metadataToCarry), numChannels (channels),
      bits (audioFormats::isInteger (format) ? audioFormats::bitsPerSample (format) : 0),
      stepsPerUnit (std::ldexp (1.0, bits - 1)),
      alignment ((juce::int64) 1 << (32 - juce::jmax (1, bits)))
{
    static SF_VIRTUAL_IO io { virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell };
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = format;
    file = sf_open_virtual (&io, SFM_WRITE, &info, &replacingFile);
    if (file == nullptr)
        throw MasteringFailure { "cannot write " + audioFormats::describe (format) + " to " + target.getFullPathName() + " ("
                                 + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")" };

    metadata.writeTo (file);
}

AudioOutput::~AudioOutput()
{
    if (file != nullptr)
        sf_close (file);
}

void AudioOutput::fail (const juce::String& what)
{
    throw MasteringFailure { "cannot write " + target.getFullPathName() + ": " + what };
}

void AudioOutput::write (const juce::AudioBuffer<float>& audio, int startSample, int numFrames)
{
    const auto numSamples = (size_t) (numFrames * numChannels);
    sf_count_t written = 0;
    if (bits > 0)
    {
        integers.resize (numSamples);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* samples = audio.getReadPointer (channel, startSample);
            for (int i = 0; i < numFrames; ++i)
                integers[(size_t) (i * numChannels + channel)] = toInteger (samples[i], stepsPerUnit, alignment);
        }

        written = sf_writef_int (file, integers.data(), numFrames);
    }
    else
    {
        floats.resize (numSamples);
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* samples = audio.getReadPointer (channel, startSample);
            for (int i = 0; i < numFrames; ++i)
                floats[(size_t) (i * numChannels + channel)] = samples[i];
        }

        written = sf_writef_float (file, floats.data(), numFrames);
    }

    if (written != numFrames || sf_error (file) != SF_ERR_NO_ERROR)
        fail (juce::String (sf_strerror (file)).trimCharactersAtEnd ("."));
}

void AudioOutput::close()
{
    const auto closed = sf_close (file);
    file = nullptr;
    if (closed != 0)
        fail (sf_error_number (closed));
}
