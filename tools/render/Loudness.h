#pragma once

#include "TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <optional>
#include <vector>

// Integrated loudness, loudness range, true peak and the loudest momentary and short-term
// readings of a stream of blocks (EBU R 128). The loudness is libebur128's; the true peak is
// the project's own sixteen-fold meter.
class Loudness
{
public:
    // Range, the peaks and the maxima cost more than the integrated loudness alone; a pass that
    // needs only some of them can leave the rest out.
    enum class Measures
    {
        all,
        integratedOnly,
        truePeakOnly // no loudness at all: only truePeakDbtp() may be asked
    };

    // How a mono stream counts: as its one channel (BS.1770's weight of 1, as the file is), or
    // as the same signal on two loudspeakers, 3 LU louder.
    enum class MonoAs
    {
        single,
        dual
    };

    Loudness (int numChannels, double sampleRate, MonoAs monoAs = MonoAs::single, Measures measures = Measures::all);

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    double integratedLufs() const;
    // None for a stream without a whole short-term window (3 s) or without measurable
    // loudness: no range rests on it.
    std::optional<double> rangeLu() const;
    // -inf where no sample rose above zero. Ends the stream: nothing may be added after it.
    double truePeakDbtp();
    double samplePeakDbfs() const;

    // Several streams measured as one programme (an album): their gated blocks pooled, as
    // BS.1770 measures a programme in parts.
    static double integratedLufs (const std::vector<const Loudness*>& parts);
    // None where no part has a range to measure.
    static std::optional<double> rangeLu (const std::vector<const Loudness*>& parts);
    // The loudest of the readings taken after every 100 ms of the stream, as a meter polls
    // them whatever the blocks' size; -inf before the first reading or for silence.
    double maxMomentaryLufs() const noexcept { return loudestMomentary; }
    double maxShortTermLufs() const noexcept { return loudestShortTerm; }

private:
    struct Release
    {
        void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
    };

    void addUpToAReading (const float* frames, size_t numFrames);
    bool rangeMeasured() const;
    static std::vector<ebur128_state*> statesOf (const std::vector<const Loudness*>& parts);
    void takeReadings();

    int numChannels;
    // No loudness state where only the true peak is measured.
    std::unique_ptr<ebur128_state, Release> state;
    std::optional<TruePeakMeter> truePeak;
    std::vector<float> interleaved;
    bool pollsMaxima;
    size_t framesPerReading;
    size_t framesSinceReading = 0;
    juce::int64 framesAdded = 0;
    double loudestMomentary = -HUGE_VAL, loudestShortTerm = -HUGE_VAL;
};
