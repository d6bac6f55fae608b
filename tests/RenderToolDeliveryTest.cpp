// tavelin-render end to end: the sample format, dither and rate delivered.

#include "RenderToolFixture.h"
#include "Signals.h"

#include <AudioFormats.h>
#include <Loudness.h>
#include <SavedState.h>

#include <FLAC/stream_encoder.h>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace toolTests;

// The level of a tone in the first channel, in dB of full scale: the power through a Hann
// window over each whole second from `start` (1 Hz bins, so whole hertz fall on bins), averaged.
double toneDb (const juce::AudioBuffer<float>& audio, double rate, double frequency, int start = 0)
{
    // Each segment is one second long, so a whole-hertz frequency lands on a bin. For example,
    // 48000 samples at 48 kHz give 1 Hz bins.
    const auto length = (int) rate;
    double power = 0.0;
    int segments = 0;
    // Only whole seconds are measured. A trailing part of a second is dropped, and audio shorter
    // than one second after start gives no segments at all.
    for (auto from = start; from + length <= audio.getNumSamples(); from += length, ++segments)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / length);
            // This is a single-bin DFT: the windowed signal is correlated with a complex
            // exponential at the requested frequency.
            const auto phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
            const auto x = (double) audio.getSample (0, from + i) * window;
            re += x * std::cos (phase);
            im -= x * std::sin (phase);
        }

        // A Hann window keeps half of a tone's amplitude; one side of the spectrum holds half again.
        const auto amplitude = std::hypot (re, im) * 4.0 / length;
        // The result is peak amplitude squared, so a full-scale sine reads 0 dB. An amplitude of
        // 0.1 gives 0.01, which is -20 dB.
        power += amplitude * amplitude;
    }

    // The 1e-40 floor keeps the logarithm finite, so silence, or no whole second at all, reads
    // -400 dB instead of failing. jmax avoids dividing by zero segments.
    return 10.0 * std::log10 (juce::jmax (1.0e-40, power / juce::jmax (1, segments)));
}

// The noise around a frequency: the mean power of the bins from 20 to 200 Hz on either side.
double floorDb (const juce::AudioBuffer<float>& audio, double rate, double frequency, int start)
{
    double power = 0.0;
    int bins = 0;
    // Offsets run 20, 29, … 200, which is 21 offsets on each side, 42 bins in total. For a 1000 Hz
    // tone they cover 800 to 980 Hz and 1020 to 1200 Hz, leaving out the 20 Hz closest to the
    // tone. Each floorDb call therefore runs 42 full toneDb passes.
    for (int offset = 20; offset <= 200; offset += 9)
        for (const auto sign : { -1, 1 })
        {
            // Each bin is turned from dB back into power so the mean is taken over power, not over
            // decibels.
            power += std::pow (10.0, toneDb (audio, rate, frequency + sign * offset, start) / 10.0);
            ++bins;
        }

    return 10.0 * std::log10 (power / bins);
}

// What the written bits, container and rate rules give, without running a file through.
TEST (DeliveryFormats, TheContainerFromTheNameAndTheSampleFormatFromBits)
{
    constexpr auto int24Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // Five billion bytes is past what a 32-bit RIFF size can count. The cases show that such a
    // size, or an unknown size (nullopt), turns WAV into RF64.
    constexpr juce::int64 beyond4GB = 5'000'000'000;
    struct Case
    {
        int input;
        const char* output;
        std::optional<int> bits;
        std::optional<juce::int64> bytes;
        int expected; // 0: refused
    };

    // Without bits, the input's sample format is kept, except that Vorbis into WAV becomes float.
    // FLAC refuses float and 32-bit samples. 8-bit samples switch between unsigned and signed to
    // suit the container. Little-endian 16-bit data keeps its endian flag only in AIFF. WAVEX
    // input stays WAVEX.
    const Case cases[] = {
        { int24Wav, "a.wav", std::nullopt, 1000, int24Wav },
        { int24Wav, "a.wav", 16, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { int24Wav, "a.wav", audioFormats::floatBits, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { int24Wav, "a.wav", std::nullopt, beyond4GB, SF_FORMAT_RF64 | SF_FORMAT_PCM_24 },
        { int24Wav, "a.wav", std::nullopt, std::nullopt, SF_FORMAT_RF64 | SF_FORMAT_PCM_24 },
        { SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, "a.wav", 24, 1000, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24 },
        { int24Wav, "a.rf64", 32, 1000, SF_FORMAT_RF64 | SF_FORMAT_PCM_32 },
        { int24Wav, "a.w64", audioFormats::floatBits, beyond4GB, SF_FORMAT_W64 | SF_FORMAT_FLOAT },
        { int24Wav, "a.aiff", 16, 1000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { int24Wav, "a.aif", audioFormats::floatBits, 1000, SF_FORMAT_AIFF | SF_FORMAT_FLOAT },
        { SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, "a.aifc", std::nullopt, 1000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE },
        { SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, "a.wav", std::nullopt, 1000, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { int24Wav, "a.flac", 16, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { SF_FORMAT_OGG | SF_FORMAT_VORBIS, "a.flac", 24, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { SF_FORMAT_OGG | SF_FORMAT_VORBIS, "a.wav", std::nullopt, 1000, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { int24Wav, "a.flac", audioFormats::floatBits, 1000, 0 },
        { int24Wav, "a.flac", 32, 1000, 0 },
        { SF_FORMAT_WAV | SF_FORMAT_FLOAT, "a.flac", std::nullopt, 1000, 0 },
        { int24Wav, "a.mp3", std::nullopt, 1000, 0 },
        { int24Wav, "a.ogg", 16, 1000, 0 },
        { SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "a.flac", std::nullopt, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8 },
        { SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, "a.w64", std::nullopt, 1000, SF_FORMAT_W64 | SF_FORMAT_PCM_U8 },
        { SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "a.aiff", std::nullopt, 1000, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8 },
    };

    for (const auto& c : cases)
    {
        juce::String refusal;
        const auto format = audioFormats::outputFormat (c.input, juce::File ("/tmp").getChildFile (c.output), c.bits, 2, c.bytes, refusal);
        // A refusal has no value, so value_or(0) makes it compare equal to the 0 expected for
        // refused cases. The refusal text goes into the failure message.
        EXPECT_EQ (format.value_or (0), c.expected) << c.output << " " << c.bits.value_or (-1) << ": " << refusal;
        // The refusal text must be empty exactly when a format is returned, and set exactly when
        // none is.
        EXPECT_EQ (refusal.isEmpty(), c.expected != 0) << c.output;
    }
}

// Every refusal of what the delivery cannot be comes before any audio is read or written, in
// both forms, exit 2: a container that cannot hold the samples, and dither where nothing is
// rounded. Where --bits decides, no input is opened at all: a cut-short one is never reached.
TEST_F (RenderTool, RefusesWhatTheDeliveryCannotBeBeforeReading)
{
    write ("in.wav", programme (2, 4410), 24);
    writeAs ("float.wav", programme (2, 4410), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAs ("double.wav", programme (2, 4410), SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    writeAs ("lossy.ogg", programme (2, 4410), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    writeAs ("a.flac", programme (2, 4410), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto cut = cutShort ("a.flac", "cut.flac");
    ASSERT_TRUE (file ("out").createDirectory());
    const auto in = file ("in.wav").getFullPathName();
    const auto floatIn = file ("float.wav").getFullPathName();
    const auto flac = file ("a.flac").getFullPathName();
    const auto out = file ("out").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        const char* said;
    };

    // With two paths, the second one is the output file. With -o, the paths are a batch of inputs
    // written into a directory, and a refusal caused by one input starts with that input's file
    // name.
    const Case cases[] = {
        { { in, file ("out.flac").getFullPathName(), "--bits", "float" }, "cannot hold 32-bit float samples" },
        { { in, file ("out.flac").getFullPathName(), "--bits", "32" }, "cannot hold 32-bit samples" },
        { { in, file ("out.mp3").getFullPathName() }, "OUTPUT must end in" },
        { { in, file ("out.wav").getFullPathName(), "--bits", "20" }, "--bits" },
        { { in, file ("out.wav").getFullPathName(), "--bits", "float", "--dither", "tpdf" }, "nothing to dither" },
        { { in, file ("out.wav").getFullPathName(), "--rate", "4000" }, "--rate" },
        { { in, file ("out.wav").getFullPathName(), "--dither", "shaped" }, "--dither" },
        { { floatIn, file ("out.flac").getFullPathName() }, "cannot hold 32-bit float samples" },
        { { file ("double.wav").getFullPathName(), file ("out.flac").getFullPathName() }, "cannot hold 64-bit float samples" },
        { { floatIn, file ("out.wav").getFullPathName(), "--dither", "tpdf" }, "nothing to dither" },
        { { file ("lossy.ogg").getFullPathName(), file ("out.wav").getFullPathName(), "--dither", "tpdf" }, "nothing to dither" },
        { { flac, cut, "-o", out, "--bits", "32" }, "a.flac: a FLAC file cannot hold 32-bit samples" },
        { { in, flac, "-o", out, "--bits", "float", "--dither", "tpdf" }, "nothing to dither" },
        { { in, floatIn, "-o", out, "--dither", "tpdf" }, "float.wav: --dither tpdf" },
        { { in, file ("lossy.ogg").getFullPathName(), "-o", out, "--dither", "tpdf" }, "lossy.ogg: --dither tpdf" },
    };

    // The directory is compared after every run, so a refused run must leave no file behind, not
    // even an empty output.
    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
        // After trimming the end, the message must contain no newline, so each refusal is a single
        // line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
        EXPECT_EQ (snapshot (directory), before) << described;
    }
}

// A tone just above the 16-bit step: rounded alone, its error follows the tone and rings as
// harmonics; with TPDF dither the error is noise, independent of the tone.
TEST_F (RenderTool, DitherTurnsRoundingDistortionIntoNoise)
{
    constexpr double rate = 48000.0;
    constexpr int seconds = 6;
    // At -90 dBFS the amplitude is about 3.16e-5, a little more than one 16-bit step of 1/32768
    // (about 3.05e-5).
    const auto quiet = signals::buffer (signals::sine (rate, 1000.0, juce::Decibels::decibelsToGain (-90.0f), seconds * (int) rate), 2);
    // The input is written as float, so the tone reaches the tool without having been rounded.
    writeAs ("quiet.wav", quiet, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rate);
    const auto input = file ("quiet.wav").getFullPathName();

    auto render = [&] (const char* name, juce::StringArray extra)
    {
        // All three renders share these settings and differ only in bits and dither, so any
        // difference between them comes from the final rounding. Asking for 16 bits without
        // --dither gives dithered output.
        juce::StringArray arguments { input, file (name).getFullPathName(), "--threshold", "0", "--quiet" };
        arguments.addArray (extra);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.output;
        return read (file (name)).audio;
    };

    const auto reference = render ("float.wav", { "--bits", "float" });
    const auto dithered = render ("dithered.wav", { "--bits", "16" });
    const auto rounded = render ("rounded.wav", { "--bits", "16", "--dither", "none" });

    // Past the filters' first moments, whole seconds.
    const auto start = (int) rate / 2;
    for (const auto harmonic : { 3000.0, 5000.0, 7000.0 })
    {
        // With dither, each harmonic is within 6 dB of the surrounding noise. Plain rounding
        // leaves each harmonic more than 20 dB above that noise.
        EXPECT_LT (toneDb (dithered, rate, harmonic, start) - floorDb (dithered, rate, harmonic, start), 6.0) << harmonic;
        EXPECT_GT (toneDb (rounded, rate, harmonic, start) - floorDb (rounded, rate, harmonic, start), 20.0) << harmonic;
    }

    // The error against the unrounded output: zero mean, and half a step RMS (a third of a
    // step squared from TPDF, a twelfth from rounding).
    constexpr double step = 1.0 / 32768.0;
    double sum = 0.0, squares = 0.0;
    // count is the number of samples per channel after start. The sums run over both channels, so
    // they are divided by 2 × count.
    const auto count = dithered.getNumSamples() - start;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = start; i < dithered.getNumSamples(); ++i)
        {
            // Dividing by the step expresses the difference from the float reference in 16-bit
            // steps.
            const auto error = ((double) dithered.getSample (channel, i) - reference.getSample (channel, i)) / step;
            sum += error;
            squares += error * error;
        }

    EXPECT_NEAR (sum / (2 * count), 0.0, 0.01);
    EXPECT_NEAR (std::sqrt (squares / (2 * count)), 0.5, 0.01);

    // The same bytes again, alone and in a batch.
    ASSERT_TRUE (file ("batch").createDirectory());
    // The same settings are rendered again, both alone and as a batch. The batch writes
    // batch/quiet.wav, named after the input.
    render ("again.wav", { "--bits", "16" });
    ASSERT_EQ (runTool ({ input, "-o", file ("batch").getFullPathName(), "--bits", "16", "--threshold", "0", "--quiet" }).exitCode, 0);
    juce::MemoryBlock first, again, batch;
    file ("dithered.wav").loadFileAsData (first);
    file ("again.wav").loadFileAsData (again);
    file ("batch/quiet.wav").loadFileAsData (batch);
    // Whole files are compared, headers included, so the dither noise must come out the same in
    // every run and in batch mode.
    EXPECT_TRUE (first == again);
    EXPECT_TRUE (first == batch);
}

TEST_F (RenderTool, ResamplesKeepingLevelLengthAndPlace)
{
    constexpr double rateIn = 96000.0, rateOut = 44100.0;
    // The 17 extra samples keep the resampled length from being a whole number. 192017 × 44100 /
    // 96000 is about 88207.8, which rounds to 88208.
    const auto length = 2 * (int) rateIn + 17;
    auto tones = signals::sine (rateIn, 1000.0, 0.1f, length);
    // 30 kHz lies above the 22050 Hz Nyquist frequency of the output rate, so the resampler must
    // remove it.
    const auto ultrasonic = signals::sine (rateIn, 30000.0, 0.1f, length);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] += ultrasonic[i];

    // The time reference is ten seconds at 96 kHz, 960000 samples. Scaled to 44.1 kHz it must
    // become 441000.
    constexpr juce::uint32 timeReference = 10 * 96000;
    // writeAs calls stamp on the open file so the broadcast info is written into it.
    const auto stamp = [] (SNDFILE* sound)
    {
        SF_BROADCAST_INFO broadcast {};
        broadcast.time_reference_low = timeReference;
        sf_command (sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));
    };

    writeAs ("tones.wav", signals::buffer (tones, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT, stamp, rateIn);
    juce::AudioBuffer<float> impulse (2, length);
    impulse.clear();
    // The impulse is half a second in. At 44.1 kHz it should land at 48000 × 0.459375, which is
    // 22050, within one sample.
    constexpr int impulseAt = 48000;
    impulse.setSample (0, impulseAt, 0.5f);
    impulse.setSample (1, impulseAt, 0.5f);
    writeAs ("impulse.wav", impulse, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rateIn);

    // Float output means no rounding or dither enters the level comparison.
    const juce::StringArray settings { "--threshold", "0", "--bits", "float" };
    auto render = [&] (const char* input, const char* output, juce::StringArray extra)
    {
        juce::StringArray arguments { file (input).getFullPathName(), file (output).getFullPathName() };
        arguments.addArray (settings);
        arguments.addArray (extra);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << output << ": " << run.output;
        return run;
    };

    // The 96 kHz render, without resampling, gives the reference level. Only the render without
    // --quiet is expected to print its format report.
    render ("tones.wav", "at96.wav", { "--quiet" });
    const auto report = render ("tones.wav", "at44.wav", { "--rate", "44100" });
    EXPECT_TRUE (report.output.contains ("32-bit float WAV, 44100 Hz")) << report.output;
    const auto at96 = read (file ("at96.wav"));
    const auto at44 = read (file ("at44.wav"));

    EXPECT_EQ (at44.info.samplerate, 44100);
    EXPECT_EQ (at44.info.frames, std::llround (length * rateOut / rateIn));
    // The tone level must survive resampling within 0.01 dB. Each side is measured from half a
    // second in, at its own rate.
    EXPECT_NEAR (toneDb (at44.audio, rateOut, 1000.0, (int) rateOut / 2), toneDb (at96.audio, rateIn, 1000.0, (int) rateIn / 2), 0.01);
    // 30 kHz would fold down to 14.1 kHz.
    EXPECT_LT (toneDb (at44.audio, rateOut, rateOut - 30000.0, (int) rateOut / 2), -100.0);
    ASSERT_TRUE (at44.broadcast.has_value());
    EXPECT_EQ (at44.broadcast->time_reference_low, (juce::uint32) std::llround (timeReference * rateOut / rateIn));

    render ("impulse.wav", "impulse44.wav", { "--rate", "44100", "--quiet" });
    const auto moved = read (file ("impulse44.wav")).audio;
    auto peakAt = 0;
    // The search uses the first channel only. The strict greater-than keeps the earliest of
    // several equal peaks.
    for (int i = 0; i < moved.getNumSamples(); ++i)
        if (std::abs (moved.getSample (0, i)) > std::abs (moved.getSample (0, peakAt)))
            peakAt = i;
    EXPECT_NEAR (peakAt, impulseAt * rateOut / rateIn, 1.0);
}
} // namespace
