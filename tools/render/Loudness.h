#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <vector>

// Integrated loudness, loudness range and true peak of a stream of blocks (EBU R 128).
class Loudness
{
public:
    // Range and true peak cost more than the integrated loudness alone; a pass that needs only
    // the latter can leave them out.
    enum class Measures
    {
        all,
        integratedOnly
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
    double rangeLu() const;
    double truePeakDbtp() const;

private:
    struct Release
    {
        void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
    };

    std::unique_ptr<ebur128_state, Release> state;
    std::vector<float> interleaved;
};
