#include "Loudness.h"

#include "Interleaving.h"

Loudness::Loudness (int numChannels, double sampleRate, MonoAs monoAs, Measures measures)
    : state (ebur128_init ((unsigned) numChannels, (unsigned long) sampleRate,
                           measures == Measures::all ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I))
{
    if (numChannels == 1)
        ebur128_set_channel (state.get(), 0, monoAs == MonoAs::dual ? EBUR128_DUAL_MONO : EBUR128_CENTER);
}

void Loudness::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto numChannels = (int) state->channels;
    interleaved.resize ((size_t) (numSamples * numChannels));
    interleaving::interleave (block, numChannels, 0, numSamples, interleaved.data());
    ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) numSamples);
}

double Loudness::integratedLufs() const
{
    double lufs = 0.0;
    return ebur128_loudness_global (state.get(), &lufs) == EBUR128_SUCCESS ? lufs : -HUGE_VAL;
}

double Loudness::rangeLu() const
{
    double range = 0.0;
    return ebur128_loudness_range (state.get(), &range) == EBUR128_SUCCESS ? range : 0.0;
}

double Loudness::truePeakDbtp() const
{
    double loudest = 0.0;
    for (unsigned channel = 0; channel < state->channels; ++channel)
    {
        double peak = 0.0;
        if (ebur128_true_peak (state.get(), channel, &peak) == EBUR128_SUCCESS)
            loudest = std::max (loudest, peak);
    }

    return 20.0 * std::log10 (std::max (loudest, 1.0e-10));
}
