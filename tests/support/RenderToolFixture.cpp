/*
 * Helpers for tests of the offline tool: running it as a child process, building a saved preset to
 * feed it, measuring the files it writes, and inspecting the folders and chunks it leaves.
 * Loudness comes from libebur128 in integrated mode over all files together. True peak comes from
 * a reference of its own: libsoxr upsamples sixteen times at very high quality, and the largest
 * absolute sample is taken. snapshot reads a folder into a sorted map, so two snapshots compare
 * equal only when every file and link matches.
 */
#include "RenderToolFixture.h"

#include "Signals.h"

#include <ebur128.h>
#include <soxr.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace toolTests
{
Run runTool (const juce::StringArray& arguments, const std::function<void()>& inChild)
{
    return Child (arguments, inChild).finish();
}

juce::MemoryBlock presetState()
{
    TavelinAudioProcessor processor;
    fixtures::setParameter (processor, "threshold", -9.5f);
    fixtures::setParameter (processor, "ratio", 3.0f);
    fixtures::setParameter (processor, "makeup", 2.5f);
    return fixtures::savedState (processor);
}

double referenceTruePeakDbtp (const juce::AudioBuffer<float>& audio, double rate)
{
    constexpr int factor = 16, chunk = 4096;
    const auto numChannels = audio.getNumChannels();
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, void (*) (soxr_t)> resampler (
        soxr_create (rate, rate * factor, (unsigned) numChannels, &error, &io, &quality, nullptr), soxr_delete);
    // On failure the test is marked failed and NAN is returned, so any comparison with the result
    // fails too.
    EXPECT_EQ (error, nullptr) << error;
    if (error != nullptr)
        return NAN;

    // The output holds a whole chunk at sixteen times plus 64 frames of slack per channel; the
    // sizes count interleaved samples, not frames.
    std::vector<float> in ((size_t) (chunk * numChannels)), out ((size_t) ((chunk * factor + 64) * numChannels));
    auto loudest = 0.0f;
    auto take = [&] (const float* frames, size_t numFrames)
    {
        size_t done = 0, made = 0;
        do
        {
            soxr_process (resampler.get(), frames, numFrames, &done, out.data(), out.size() / (size_t) numChannels, &made);
            for (size_t i = 0; i < made * (size_t) numChannels; ++i)
                loudest = std::max (loudest, std::abs (out[i]));
            // A null input means flush: the loop then runs until soxr produces no more output,
            // instead of stopping when the input runs out.
            frames = frames != nullptr ? frames + done * (size_t) numChannels : nullptr;
            numFrames -= done;
        } while (numFrames > 0 || (frames == nullptr && made > 0));
    };

    for (int start = 0; start < audio.getNumSamples(); start += chunk)
    {
        const auto count = std::min (chunk, audio.getNumSamples() - start);
        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
                in[(size_t) (i * numChannels + channel)] = audio.getSample (channel, start + i);
        take (in.data(), (size_t) count);
    }
    take (nullptr, 0); // the rest, flushed

    // A loudest sample of 0.5 gives about -6.02 dBTP; all-silent audio gives minus infinity.
    return loudest > 0.0f ? 20.0 * std::log10 ((double) loudest) : -HUGE_VAL;
}

Metered meter (const std::vector<juce::File>& files)
{
    std::vector<std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>> states;
    std::vector<ebur128_state*> raw;
    auto truePeakDbtp = -HUGE_VAL;
    for (const auto& source : files)
    {
        SF_INFO info {};
        auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
        EXPECT_NE (sound, nullptr) << source.getFullPathName();
        if (sound == nullptr)
            return { NAN, NAN };

        std::vector<float> frames ((size_t) (info.frames * info.channels));
        sf_readf_float (sound, frames.data(), info.frames);
        sf_close (sound);

        // states owns each state and destroys it through ebur128_destroy, while raw only borrows
        // the pointers, so states must outlive the loudness call below.
        states.emplace_back (ebur128_init ((unsigned) info.channels, (unsigned long) info.samplerate, EBUR128_MODE_I),
                             [] (ebur128_state* state) { ebur128_destroy (&state); });
        ebur128_add_frames_float (states.back().get(), frames.data(), (size_t) info.frames);
        raw.push_back (states.back().get());
        juce::AudioBuffer<float> audio (info.channels, (int) info.frames);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int channel = 0; channel < info.channels; ++channel)
                audio.setSample (channel, i, frames[(size_t) (i * info.channels + channel)]);
        truePeakDbtp = std::max (truePeakDbtp, referenceTruePeakDbtp (audio, info.samplerate));
    }

    double lufs = 0.0;
    // Integrated loudness is gated over all files at once, not averaged from per-file readings.
    ebur128_loudness_global_multiple (raw.data(), raw.size(), &lufs);
    return { lufs, truePeakDbtp };
}

std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path root (folder.getFullPathName().toStdString());
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        const auto name = entry.path().lexically_relative (root).string();
        // This is checked before is_regular_file, which follows links, so a link is recorded by
        // its target path rather than its content; directories get no entry of their own.
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink (entry.path()).string();
        else if (entry.is_regular_file())
        {
            juce::MemoryBlock bytes;
            juce::File (entry.path().string()).loadFileAsData (bytes);
            files[name] = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    }

    return files;
}

std::vector<std::string> hiddenFiles (const juce::File& folder)
{
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : snapshot (folder))
        if (std::filesystem::path (name).filename().string().front() == '.')
            hidden.push_back (name);
    return hidden;
}

std::vector<std::string> chunksOf (SNDFILE* sound, const char* id)
{
    SF_CHUNK_INFO wanted {};
    // The copy leaves room for a terminating zero, and id_size 4 makes libsndfile match on four
    // characters.
    std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
    wanted.id_size = 4;
    std::vector<std::string> chunks;
    for (auto* it = sf_get_chunk_iterator (sound, &wanted); it != nullptr; it = sf_next_chunk_iterator (it))
    {
        SF_CHUNK_INFO chunk {};
        sf_get_chunk_size (it, &chunk);
        std::string bytes (chunk.datalen, '\0');
        chunk.data = bytes.data();
        sf_get_chunk_data (it, &chunk);
        chunks.push_back (bytes);
    }

    return chunks;
}

std::vector<std::string> chunksIn (const juce::File& source, const char* id)
{
    SF_INFO info {};
    auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    // An unreadable file gives no chunks, the same result as a file without any.
    if (sound == nullptr)
        return {};

    auto chunks = chunksOf (sound, id);
    sf_close (sound);
    return chunks;
}

juce::AudioBuffer<float> programme (int numChannels, int numSamples)
{
    auto audio = signals::buffer (signals::sine (sampleRate, 441.0, 0.25f, numSamples), numChannels);
    const auto overtone = signals::sine (sampleRate, 1234.5, 0.1f, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        audio.addFrom (channel, 0, overtone.data(), numSamples, channel == 0 ? 1.0f : -0.5f);

    return audio;
}
} // namespace toolTests
