/*
 * Turns processed float blocks into a file through libsndfile's virtual I/O over a ReplacingFile,
 * or only measures them when there is no file. write() rejects non-finite samples, hold() appends
 * the frames to `held` and, when dithering, records each channel's long runs of zeros, and emit()
 * hands on the oldest frames, quantised for integer formats or interleaved for float ones.
 * `heldFrom` and `numHeld` tie the stream's frame indices to `held` and to the silent runs. The
 * calls go write() as often as needed, then flush(), then close(), which also reopens the finished
 * file to check its tags.
 */
#include "AudioOutput.h"

#include "AudioFormats.h"
#include "Interleaving.h"
#include "MasteringFailure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The opaque pointer is the ReplacingFile given to sf_open_virtual, so each callback forwards to
// it.
sf_count_t virtualLength (void* file) { return static_cast<ReplacingFile*> (file)->length(); }
sf_count_t virtualSeek (sf_count_t offset, int whence, void* file) { return static_cast<ReplacingFile*> (file)->seek (offset, whence); }
sf_count_t virtualRead (void* destination, sf_count_t count, void* file) { return static_cast<ReplacingFile*> (file)->read (destination, count); }
sf_count_t virtualWrite (const void* data, sf_count_t count, void* file) { return static_cast<ReplacingFile*> (file)->write (data, count); }
sf_count_t virtualTell (void* file) { return static_cast<ReplacingFile*> (file)->tell(); }

// Spreads a seed over all 64 bits, so that nearby seeds give unrelated sequences.
SF_VIRTUAL_IO virtualIo { virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell };

juce::uint64 mix (juce::uint64 value) noexcept
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}
} // namespace

double AudioOutput::TriangularNoise::uniform() noexcept
{
    // Each call advances the state by a fixed odd constant and mixes it; the top 53 bits scaled by
    // 2^-53 give a value in [0, 1), so next() lies in (-1, 1) steps.
    state += 0x9e3779b97f4a7c15ULL;
    return (double) (mix (state) >> 11) * 0x1.0p-53;
}

// For 16 bits, stepsPerUnit is 32768 and alignment 1 << 16; for 24 bits, alignment is 256. At 48
// kHz shortestSilentRun is 240 frames, and lookahead is 239, since a zero is known to start a
// blanked run only after that many more zeros. Dithered 16-bit safeLevel is (32768 - 1.5) / 32768.
AudioOutput::AudioOutput (ReplacingFile* replacingFile, const juce::File& targetFile, const Settings& settings,
                          const AudioMetadata& metadataToCarry)
    : output (replacingFile), target (targetFile), metadata (metadataToCarry), numChannels (settings.numChannels),
      bits (audioFormats::isInteger (settings.format) ? audioFormats::bitsPerSample (settings.format) : 0),
      stepsPerUnit (std::ldexp (1.0, bits - 1)),
      alignment ((juce::int64) 1 << (32 - juce::jmax (1, bits))),
      dither (settings.dither && bits > 0),
      silentRuns ((size_t) numChannels),
      shortestSilentRun (std::max<juce::int64> (1, std::llround (shortestBlankedSilence * settings.sampleRate))),
      lookahead (dither ? (int) shortestSilentRun - 1 : 0),
      // Rounding moves a sample by up to half a step, dither by up to one more.
      safeLevel ((stepsPerUnit - 0.5 - (dither ? 1.0 : 0.0)) / stepsPerUnit)
{
    // Seeding each channel from the mixed seed plus its index keeps the channels' noise unrelated;
    // this runs before the early return so that a measure-only output dithers too.
    for (int channel = 0; channel < numChannels; ++channel)
        noise.emplace_back (mix (settings.ditherSeed + (juce::uint64) channel));

    if (output == nullptr)
        return;

    SF_INFO info {};
    info.samplerate = (int) settings.sampleRate;
    info.channels = numChannels;
    info.format = settings.format;
    file = sf_open_virtual (&virtualIo, SFM_WRITE, &info, replacingFile);
    if (file == nullptr)
        throw MasteringFailure { "cannot write " + audioFormats::describe (settings.format) + " to " + target.getFullPathName() + " ("
                                 + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")" };

    if (settings.plainWavWhenSmall)
        sf_command (file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    refusedMetadata = metadata.writeTo (file);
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

void AudioOutput::SilentRuns::add (float sample, juce::int64 index, juce::int64 shortestRun)
{
    if (sample == 0.0f)
    {
        // The run is recorded once, when the count first reaches shortestRun, and is dated back to
        // its first zero; with a shortest run of 240, zeros at 100 to 339 open a run at 100 with
        // no end yet.
        if (++zeros == shortestRun)
            runs.push_back ({ index - shortestRun + 1, std::numeric_limits<juce::int64>::max() });
        return;
    }

    // The end is exclusive: a non-zero at 400 closes that run as 100 to 399.
    if (zeros >= shortestRun)
        runs.back().setEnd (index);
    zeros = 0;
}

bool AudioOutput::SilentRuns::contain (juce::int64 index)
{
    // Runs ending at or before this index can never match a later, larger index, so they are
    // dropped.
    while (! runs.empty() && runs.front().getEnd() <= index)
        runs.pop_front();
    return ! runs.empty() && runs.front().contains (index);
}

// Each sample becomes the nearest step of the integer (after the dither, if any), left-aligned
// in 32 bits as libsndfile takes integers; +1 has no step of its own. The buffer gets back the
// value that the step stands for. The noise is drawn for silence too, so that every later
// sample gets the noise it would get without it.
void AudioOutput::quantise (juce::AudioBuffer<float>& audio, int numFrames)
{
    const auto highest = stepsPerUnit - 1.0, lowest = -stepsPerUnit;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = audio.getWritePointer (channel);
        auto& channelNoise = noise[(size_t) channel];
        auto& silence = silentRuns[(size_t) channel];
        for (int i = 0; i < numFrames; ++i)
        {
            const auto dithering = dither ? channelNoise.next() : 0.0;
            const auto blank = dither && silence.contain (heldFrom + i);
            const auto wanted = std::nearbyint ((double) samples[i] * stepsPerUnit + (blank ? 0.0 : dithering));
            // Full scale is [-stepsPerUnit, stepsPerUnit - 1], so 1.0 in 16 bits wants 32768, is
            // limited to 32767 and counts as clipped.
            const auto step = juce::jlimit (lowest, highest, wanted);
            if (step != wanted)
            {
                ++clippedSamples;
                largestOverload = juce::jmax (largestOverload, (float) (std::abs (samples[i]) / safeLevel));
            }

            // Multiplying by `alignment` puts the integer's top bit at bit 31, e.g. 32767 × 65536
            // for 16 bits.
            integers[(size_t) (i * numChannels + channel)] = (int) ((juce::int64) step * alignment);
            samples[i] = (float) (step / stepsPerUnit);
        }
    }
}

int AudioOutput::write (const juce::AudioBuffer<float>& audio, int startSample, int numFrames)
{
    // An input far beyond full scale can overflow the processing; no file may hold the result.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = audio.getReadPointer (channel, startSample);
        if (! std::all_of (samples, samples + numFrames, [] (float sample) { return std::isfinite (sample); }))
            fail ("the processed audio holds a sample that is not a finite number (is the input far beyond full scale?)");
    }

    hold (audio, startSample, numFrames);
    // Only frames older than `lookahead` leave, so each one's silence is settled before quantise
    // asks about it.
    return emit (std::max (0, numHeld - lookahead));
}

int AudioOutput::flush() { return emit (numHeld); }

void AudioOutput::hold (const juce::AudioBuffer<float>& audio, int startSample, int numFrames)
{
    // Keeping the existing content and avoiding reallocation lets the held frames grow in place.
    held.setSize (numChannels, numHeld + numFrames, true, false, true);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        held.copyFrom (channel, numHeld, audio, channel, startSample, numFrames);
        if (dither)
        {
            const auto* samples = audio.getReadPointer (channel, startSample);
            for (int i = 0; i < numFrames; ++i)
                silentRuns[(size_t) channel].add (samples[i], heldFrom + numHeld + i, shortestSilentRun);
        }
    }

    numHeld += numFrames;
}

// Writes the oldest frames held, and keeps the rest at the front.
int AudioOutput::emit (int numFrames)
{
    written.setSize (numChannels, numFrames, false, false, true);
    for (int channel = 0; channel < numChannels; ++channel)
        written.copyFrom (channel, 0, held, channel, 0, numFrames);

    const auto numSamples = (size_t) (numFrames * numChannels);
    sf_count_t count = 0;
    if (bits > 0)
    {
        integers.resize (numSamples);
        quantise (written, numFrames);
        // Without a file the frames still count as written, so the clipping figures and
        // getWritten() match what a file would hold.
        count = file != nullptr ? sf_writef_int (file, integers.data(), numFrames) : numFrames;
    }
    else if (file != nullptr)
    {
        floats.resize (numSamples);
        interleaving::interleave (written, numChannels, 0, numFrames, floats.data());
        count = sf_writef_float (file, floats.data(), numFrames);
    }
    else
    {
        count = numFrames;
    }

    if (count != numFrames || (file != nullptr && sf_error (file) != SF_ERR_NO_ERROR))
        fail (juce::String (sf_strerror (file)).trimCharactersAtEnd ("."));

    numHeld -= numFrames;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = held.getWritePointer (channel);
        // The destination lies before the source, so this forward copy moves the remaining frames
        // down safely.
        std::copy (samples + numFrames, samples + numFrames + numHeld, samples);
    }

    // Advancing the stream index keeps later SilentRuns queries rising.
    heldFrom += numFrames;
    return numFrames;
}

void AudioOutput::close()
{
    jassert (numHeld == 0);
    if (output == nullptr)
        return;

    // Closing writes the header's final sizes; `file` is cleared before any throw so the
    // destructor does not close it again.
    const auto closed = sf_close (file);
    file = nullptr;
    if (closed != 0)
        fail (sf_error_number (closed));

    findTagsNotWritten();
}

// Read back from the finished file: a container may take a tag and not write it.
void AudioOutput::findTagsNotWritten()
{
    if (metadata.strings.empty())
        return;

    // The reader must start at the file's beginning, not where writing stopped.
    output->seek (0, SEEK_SET);
    SF_INFO info {};
    auto* finished = sf_open_virtual (&virtualIo, SFM_READ, &info, output);
    if (finished == nullptr)
        fail ("the finished file does not open again (" + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")");

    const auto missing = metadata.tagsMissingFrom (finished);
    sf_close (finished);
    // The tags lost by the container come first in the report, ahead of what writeTo() refused.
    refusedMetadata.insert (refusedMetadata.begin(), missing.begin(), missing.end());
}
