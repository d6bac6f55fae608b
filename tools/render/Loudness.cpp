/*
 * Puts a libebur128 state and the true-peak meter behind a single add(). Each block goes to the
 * meter first, then is interleaved into a reused buffer for libebur128. With Measures::all, blocks
 * are fed in pieces cut at every tenth of a second of the stream, so the momentary and short-term
 * maxima are polled on fixed marks. The static overloads pool several states to measure parts as
 * one programme.
 */
#include "Loudness.h"

#include "Interleaving.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double readingsPerSecond = 10.0;
constexpr double shortTermSeconds = 3.0;

ebur128_state* loudnessState (int numChannels, double sampleRate, Loudness::Measures measures)
{
    if (measures == Loudness::Measures::truePeakOnly)
        return nullptr;

    // integratedOnly asks only for mode I. samplePeakDbfs and rangeMeasured dereference the state,
    // so they presume a mode other than truePeakOnly.
    constexpr int everyReading = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S;
    const auto mode = measures == Loudness::Measures::integratedOnly ? EBUR128_MODE_I : everyReading;
    return ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate, mode);
}
} // namespace

Loudness::Loudness (int channels, double sampleRate, MonoAs monoAs, Measures measures)
    : numChannels (channels),
      state (loudnessState (channels, sampleRate, measures)),
      pollsMaxima (measures == Measures::all),
      framesPerReading ((size_t) std::max (1.0, std::round (sampleRate / readingsPerSecond)))
{
    if (measures != Measures::integratedOnly)
        truePeak.emplace (numChannels);

    // A mono channel counts either as centre (weight 1) or as dual mono, which counts it as two
    // loudspeakers.
    if (state != nullptr && numChannels == 1)
        ebur128_set_channel (state.get(), 0, monoAs == MonoAs::dual ? EBUR128_DUAL_MONO : EBUR128_CENTER);
}

void Loudness::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (truePeak)
        truePeak->add (block, numSamples);
    // Counted even without a loudness state, because rangeMeasured compares it with the 3-second
    // window.
    framesAdded += numSamples;
    if (state == nullptr)
        return;

    interleaved.resize ((size_t) (numSamples * numChannels));
    interleaving::interleave (block, numChannels, 0, numSamples, interleaved.data());
    if (! pollsMaxima)
    {
        ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) numSamples);
        return;
    }

    for (size_t done = 0; done < (size_t) numSamples;)
    {
        // A piece ends at the next mark. With 4800 frames per reading and 1000 already since the
        // last one, a 10000-frame block goes in as 3800, 4800 and 1400 frames.
        const auto piece = std::min ((size_t) numSamples - done, framesPerReading - framesSinceReading);
        addUpToAReading (interleaved.data() + done * (size_t) numChannels, piece);
        done += piece;
    }
}

// The readings fall on the stream's own 100-ms marks, wherever the blocks begin and end.
void Loudness::addUpToAReading (const float* frames, size_t numFrames)
{
    ebur128_add_frames_float (state.get(), frames, numFrames);
    framesSinceReading += numFrames;
    if (framesSinceReading == framesPerReading)
    {
        framesSinceReading = 0;
        takeReadings();
    }
}

void Loudness::takeReadings()
{
    double reading = 0.0;
    if (ebur128_loudness_momentary (state.get(), &reading) == EBUR128_SUCCESS)
        loudestMomentary = std::max (loudestMomentary, reading);
    if (ebur128_loudness_shortterm (state.get(), &reading) == EBUR128_SUCCESS)
        loudestShortTerm = std::max (loudestShortTerm, reading);
}

double Loudness::integratedLufs() const
{
    double lufs = 0.0;
    // Callers test the result with isfinite; -inf also covers a stream that is all below the gate.
    return ebur128_loudness_global (state.get(), &lufs) == EBUR128_SUCCESS ? lufs : -HUGE_VAL;
}

std::optional<double> Loudness::rangeLu() const
{
    if (! rangeMeasured())
        return std::nullopt;

    double range = 0.0;
    // A library failure here gives 0 LU rather than none, because the stream was already judged
    // long and loud enough.
    return ebur128_loudness_range (state.get(), &range) == EBUR128_SUCCESS ? range : 0.0;
}

bool Loudness::rangeMeasured() const
{
    // The window is 3 s at the state's own rate, so 144000 frames at 48 kHz.
    return std::isfinite (integratedLufs()) && (double) framesAdded >= shortTermSeconds * (double) state->samplerate;
}

double Loudness::truePeakDbtp() { return truePeak ? truePeak->peakDbtp() : -HUGE_VAL; }

double Loudness::samplePeakDbfs() const
{
    double loudest = 0.0;
    for (unsigned channel = 0; channel < state->channels; ++channel)
    {
        double peak = 0.0;
        if (ebur128_sample_peak (state.get(), channel, &peak) == EBUR128_SUCCESS)
            loudest = std::max (loudest, peak);
    }

    // The peaks are linear gains, and no peak above zero gives -inf.
    return loudest > 0.0 ? 20.0 * std::log10 (loudest) : -HUGE_VAL;
}

std::vector<ebur128_state*> Loudness::statesOf (const std::vector<const Loudness*>& parts)
{
    std::vector<ebur128_state*> states;
    for (const auto* part : parts)
        states.push_back (part->state.get());
    return states;
}

double Loudness::integratedLufs (const std::vector<const Loudness*>& parts)
{
    auto states = statesOf (parts);
    double lufs = 0.0;
    return ! states.empty() && ebur128_loudness_global_multiple (states.data(), states.size(), &lufs) == EBUR128_SUCCESS ? lufs : -HUGE_VAL;
}

std::optional<double> Loudness::rangeLu (const std::vector<const Loudness*>& parts)
{
    // If any part has a range, the range is measured over all parts pooled.
    if (std::none_of (parts.begin(), parts.end(), [] (const Loudness* part) { return part->rangeMeasured(); }))
        return std::nullopt;

    auto states = statesOf (parts);
    double range = 0.0;
    return ! states.empty() && ebur128_loudness_range_multiple (states.data(), states.size(), &range) == EBUR128_SUCCESS ? range : 0.0;
}
