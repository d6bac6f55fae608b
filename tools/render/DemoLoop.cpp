// Writes the demonstration clip: a few bars of a synthesised drum-and-bass loop at 174 BPM,
// with kick and snare peaks that the compressor catches.
//   tavelin-demo-loop OUTPUT.wav

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double beatsPerMinute = 174.0;
constexpr int bars = 4;
constexpr float headroom = 0.5f;

float kick (double t)
{
    // The pitch falls from 50 + 110 = 160 Hz at t = 0 toward 50 Hz, at a rate of 30 per second.
    // The level decays more slowly, at 9 per second.
    const auto pitch = 50.0 + 110.0 * std::exp (-t * 30.0);
    return (float) (std::sin (juce::MathConstants<double>::twoPi * pitch * t) * std::exp (-t * 9.0));
}

float snare (double t, juce::Random& noise)
{
    const auto body = std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) * std::exp (-t * 25.0);
    // A 190 Hz body decaying at 25 per second under noise decaying at 18 per second. Every call
    // draws one value from `noise`, so the order of calls shapes the noise.
    return (float) (0.5 * body + 0.7 * (noise.nextFloat() * 2.0 - 1.0) * std::exp (-t * 18.0));
}

float hat (double t, juce::Random& noise)
{
    // A noise burst decaying at 90 per second, down to about 1/e after 11 ms.
    return (float) ((noise.nextFloat() * 2.0 - 1.0) * std::exp (-t * 90.0));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tavelin-demo-loop OUTPUT.wav\n";
        return 2;
    }

    const auto beat = 60.0 / beatsPerMinute;
    // One beat is 60 / 174 ≈ 0.345 s, so 16 beats at 48 kHz truncate to 264827 samples.
    const auto numSamples = (int) (bars * 4 * beat * sampleRate);
    juce::AudioBuffer<float> loop (2, numSamples);
    // A fixed seed, and one draw per snare and hat call in a fixed order, make every run write the
    // same samples.
    juce::Random noise (174);

    // The classic two-step: kick on 1 and the "and" of 3, snare on 2 and 4, hats on eighths.
    const double kicks[] = { 0.0, 2.5 };
    const double snares[] = { 1.0, 3.0 };
    const double bassNotes[] = { 43.65, 43.65, 51.91, 38.89 }; // F1, F1, G#1, D#1 per bar

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        // Time within the current bar, so each onset restarts every bar. An earlier hit keeps
        // sounding under a later one and the two add up.
        const auto inBar = std::fmod (t, 4 * beat);
        const auto bar = (int) (t / (4 * beat));

        auto drums = 0.0f;
        for (const auto k : kicks)
            if (inBar >= k * beat)
                drums += 0.95f * kick (inBar - k * beat);
        for (const auto s : snares)
            if (inBar >= s * beat)
                drums += 0.8f * snare (inBar - s * beat, noise);
        // fmod over half a beat restarts the hat on every eighth.
        drums += 0.18f * hat (std::fmod (t, beat / 2), noise);

        // tanh with a drive of 2 squares off the sine, so the bass peaks at 0.45 * tanh(2) ≈ 0.43.
        const auto bass = 0.45f * (float) std::tanh (2.0 * std::sin (juce::MathConstants<double>::twoPi * bassNotes[bar % 4] * t));
        const auto pad = 0.06f * (float) std::sin (juce::MathConstants<double>::twoPi * 349.23 * t);

        loop.setSample (0, i, headroom * (drums + bass + pad));
        // The right channel has slightly quieter drums and an inverted pad, so only the pad and
        // drums differ between sides while the bass is identical.
        loop.setSample (1, i, headroom * (0.9f * drums + bass - pad));
    }

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // JUCE's FileOutputStream writes after any existing content, so the old file is removed first.
    output.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (output), sampleRate, 2, 24, {}, 0));
    // Exit code 1 is a failure to create or fill the writer, as opposed to 2 for bad usage.
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (loop, 0, numSamples))
    {
        std::cerr << "tavelin-demo-loop: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
