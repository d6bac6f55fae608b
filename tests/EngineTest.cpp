// The oversampled mid/side chain and its gain-reduction meter.

#include "ReferenceChain.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
// Every prepared processor here runs at 48 kHz with 512-sample blocks unless a test passes its own
// values.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The input passed through the framework's oversampler alone, built as the processor builds it.
juce::AudioBuffer<float> bareOversamplerRoundTrip (const juce::AudioBuffer<float>& input, int hostBlock)
{
    // Two channels and an oversampling factor of 4, which is four 2x half-band stages, so 16 times
    // the host rate. Maximum quality is on and integer latency is off, so the delay is left
    // fractional.
    juce::dsp::Oversampling<float> oversampler (2, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    // initProcessing must run before any processSamplesUp call. It sizes the stages for the
    // longest block they will be given.
    oversampler.initProcessing ((size_t) hostBlock);

    auto output = input;
    for (int start = 0; start < output.getNumSamples(); start += hostBlock)
    {
        // The last piece may be short. For example, 2000 samples in 256-sample pieces gives seven
        // full pieces and one of 208.
        const auto length = juce::jmin (hostBlock, output.getNumSamples() - start);
        auto block = juce::dsp::AudioBlock<float> (output).getSubBlock ((size_t) start, (size_t) length);
        // Up and straight back down with nothing between leaves only the filters' delay and
        // ripple. processSamplesDown writes the result back into the same block.
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    }

    return output;
}

// What setHeavySettings puts on the cells.
const CellSettings heavyCellSettings { -24.0f, 3.0f, 0.3f, 300.0f };

// These are parameter values, given in the parameters' own terms. heavyCellSettings holds what the
// cells are expected to receive from them, so the two sets of numbers are not meant to match.
void setHeavySettings (TavelinAudioProcessor& processor)
{
    fixtures::setParameter (processor, "threshold", -24.0f);
    fixtures::setParameter (processor, "ratio", 2.0f);
    fixtures::setParameter (processor, "attack", 1.0f);
    fixtures::setParameter (processor, "release", 3.0f);
}

// The whole buffer goes through in pieces of hostBlock samples, so state carries from one piece to
// the next.
void process (TavelinAudioProcessor& processor, juce::AudioBuffer<float>& audio, int hostBlock = blockSize)
{
    fixtures::processInBlocks (processor, audio, { hostBlock });
}

TEST (Chain, EmptyBlockLeavesBufferAndMeterAlone)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    // gainReductionDb is atomic, so it can be seeded directly. The value lets the test see whether
    // processBlock touched it at all.
    processor->gainReductionDb = -3.0f;

    // Two channels and zero samples: processBlock must return before the meter decays, or -3 would
    // move.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);
    // The meter still reads -3, so a block with no samples did not count as a block.
    EXPECT_EQ (processor->gainReductionDb.load(), -3.0f);
}

TEST (Chain, QuietSignalPassesThroughTheFiltersOnly)
{
    // Noise at 0.2 stays under the default threshold, so the cells should change nothing.
    const auto input = signals::stereo (signals::noise (0.2f, 4096, 1), signals::noise (0.2f, 4096, 2));
    // The reference uses the same block length as the processor, so the filters' delay and ripple
    // line up sample for sample.
    const auto expected = bareOversamplerRoundTrip (input, blockSize);

    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    auto output = input;
    process (*processor, output);

    // Mid/side encoding and decoding restores left and right up to float rounding.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (channel, i), expected.getSample (channel, i), 1.0e-6f) << channel << ", " << i;

    // An exact zero, not a small negative: a signal under the threshold registers no reduction at
    // all.
    EXPECT_EQ (processor->gainReductionDb.load(), 0.0f);
}

TEST (Chain, MakeupMultipliesTheWholeBlock)
{
    const auto input = signals::stereo (signals::noise (0.5f, 2048, 3), signals::noise (0.5f, 2048, 4));

    auto plain = fixtures::preparedProcessor (sampleRate, blockSize);
    auto withMakeup = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*plain);
    setHeavySettings (*withMakeup);
    // Both processors compress identically, and only this one adds 24 dB of makeup.
    fixtures::setParameter (*withMakeup, "makeup", 24.0f);

    auto unity = input;
    auto raised = input;
    process (*plain, unity);
    process (*withMakeup, raised);

    // 24 dB is 10^(24/20) = 10^1.2, about 15.85. Bit identity means makeup is a plain multiply by
    // this float after the whole chain.
    const auto gain = std::pow (10.0f, 1.2f);
    auto expected = unity;
    expected.applyGain (gain);
    EXPECT_TRUE (signals::bitIdentical (raised, expected));

    auto reference = bareOversamplerRoundTrip (input, blockSize);
    // Without this check the makeup comparison could pass on a chain that never compressed.
    EXPECT_FALSE (signals::bitIdentical (unity, reference)) << "heavy settings must compress";
}

TEST (Chain, IdenticalChannelsStayIdentical)
{
    // The same noise on both channels makes the side signal zero, so only the mid path carries
    // anything.
    const auto input = signals::buffer (signals::noise (0.9f, 4096, 5), 2);
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*processor);

    auto output = input;
    process (*processor, output);
    // memcmp compares bits, so decoding must rebuild left and right from identical operations with
    // no rounding difference between them.
    EXPECT_EQ (std::memcmp (output.getReadPointer (0), output.getReadPointer (1), sizeof (float) * 4096), 0);
    // Noise at 0.9 drives the mid cell past the threshold, so the meter shows more than 1 dB of
    // reduction.
    EXPECT_LT (processor->gainReductionDb.load(), -1.0f);
}

TEST (Chain, PureSideIsCompressedButNotMetered)
{
    const auto side = signals::sine (sampleRate, 1000.0, 0.9f, 8192);
    std::vector<float> inverted (side.size());
    // Left is s and right is -s, so mid is zero and side carries the whole sine.
    for (size_t i = 0; i < side.size(); ++i)
        inverted[i] = -side[i];

    const auto input = signals::stereo (side, inverted);
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*processor);

    auto output = input;
    // Every block's meter reading must be exactly zero even though the side is compressed, so the
    // meter follows the mid cell alone.
    fixtures::processInBlocks (*processor, output, { blockSize }, [] (float meter) { EXPECT_EQ (meter, 0.0f); });

    const auto uncompressed = bareOversamplerRoundTrip (input, blockSize);
    // Over the first 4096 samples, the output peak must fall below half the filters-only peak.
    EXPECT_LT (signals::peak (output, 0, 4096), 0.5f * signals::peak (uncompressed, 0, 4096));
}

TEST (Chain, MonoLayoutCompressesChannelZeroWithCellZero)
{
    const auto input = signals::buffer (signals::noise (0.9f, 4096, 6), 1);
    // The third argument prepares a mono processor.
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize, true);
    setHeavySettings (*processor);

    ReferenceChain reference;
    reference.prepare (sampleRate, blockSize);
    auto expected = input;
    // 4096 samples in 512-sample slices gives exactly eight, so no short final slice is needed.
    for (int start = 0; start < expected.getNumSamples(); start += blockSize)
    {
        auto block = signals::slice (expected, start, start + blockSize);
        reference.process (block, { heavyCellSettings, 0.0f });
        // Only channel 0 is copied back, since the reference is compared against a one-channel
        // buffer.
        expected.copyFrom (0, start, block, 0, 0, blockSize);
    }

    auto output = input;
    process (*processor, output);
    EXPECT_TRUE (frameworkChain::audioMatches (output, expected, 1.0f));
    EXPECT_LT (processor->gainReductionDb.load(), -1.0f);
    // The mono meter must agree with what the reference chain reports for its single cell.
    EXPECT_TRUE (frameworkChain::meterMatches (processor->gainReductionDb.load(), reference.getGainReductionDb()));
}

TEST (Chain, BlockLengthsDoNotChangeTheOutput)
{
    // 20000 samples with noise on the left and a sine on the right, so mid and side both carry
    // signal.
    const auto input = signals::stereo (signals::noise (1.0f, 20000, 7), signals::sine (sampleRate, 440.0, 0.7f, 20000));

    auto whole = fixtures::preparedProcessor (sampleRate, blockSize);
    auto pieces = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*whole);
    setHeavySettings (*pieces);

    auto a = input;
    auto b = input;
    process (*whole, a);
    // The lengths are taken in turn, including single samples and odd sizes. Bit identity means
    // block boundaries leave no trace on the cells, the filters or the glides.
    fixtures::processInBlocks (*pieces, b, { 17, 512, 1, 300, 64, 511 });
    EXPECT_TRUE (signals::bitIdentical (a, b));
}

TEST (Chain, OversizedHostBlockIsProcessedInPreparedPieces)
{
    const auto input = signals::stereo (signals::noise (1.0f, 2000, 8), signals::noise (1.0f, 2000, 9));

    // Both processors are prepared for 256 samples.
    auto contractKeeping = fixtures::preparedProcessor (sampleRate, 256);
    auto contractBreaking = fixtures::preparedProcessor (sampleRate, 256);
    setHeavySettings (*contractKeeping);
    setHeavySettings (*contractBreaking);

    auto a = input;
    auto b = input;
    process (*contractKeeping, a, 256);
    // One 2000-sample call breaks the announced size. The processor must cut it into 256-sample
    // pieces internally so its output matches the caller that kept to 256.
    process (*contractBreaking, b, 2000);
    EXPECT_TRUE (signals::bitIdentical (a, b));
}

TEST (Chain, SampleRateChangeRepreparesCellsAtSixteenTimesTheRate)
{
    auto processor = fixtures::preparedProcessor (44100.0, blockSize);
    setHeavySettings (*processor);
    juce::AudioBuffer<float> block (2, 1);
    block.clear();
    juce::MidiBuffer midi;
    // A block runs at 44.1 kHz first, so the cells hold constants and state from the old rate
    // before the re-prepare.
    processor->processBlock (block, midi);
    processor->releaseResources();
    processor->prepareToPlay (96000.0, 128);

    for (const auto& cell : processor->getEngine().getCells())
        EXPECT_TRUE (cells::haveSameConstants (cell, heavyCellSettings, 96000.0 * 16));
}

TEST (Chain, BlockBeforePrepareLeavesAudioAloneButForMakeup)
{
    for (const auto mono : { false, true })
    {
        // This processor is never prepared. The block below must still be handled without any
        // oversampler or cells being set up.
        TavelinAudioProcessor processor;
        if (mono)
            processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

        fixtures::setParameter (processor, "makeup", 6.0f);
        // The meter is seeded so that its decay can be seen after the block.
        processor.gainReductionDb = -10.0f;

        const auto input = signals::buffer (signals::noise (0.5f, 256, 10), mono ? 1 : 2);
        auto output = input;
        juce::MidiBuffer midi;
        processor.processBlock (output, midi);

        auto expected = input;
        // The only change made to unprepared audio is the 6 dB makeup gain.
        expected.applyGain (juce::Decibels::decibelsToGain (6.0f));
        EXPECT_TRUE (signals::bitIdentical (output, expected)) << (mono ? "mono" : "stereo");
        // -10 × 0.7 = -7, which is one step of the per-block meter decay that
        // SilenceDecaysAsTheTableSays tabulates.
        EXPECT_FLOAT_EQ (processor.gainReductionDb.load(), -7.0f);
    }
}

TEST (Chain, NonFiniteInputRecoversByTheNextBlock)
{
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        for (const auto mono : { false, true })
        {
            auto processor = fixtures::preparedProcessor (sampleRate, blockSize, mono);
            setHeavySettings (*processor);

            auto poisoned = signals::buffer (signals::noise (0.5f, blockSize, 11), mono ? 1 : 2);
            // A single bad sample on channel 0 can poison filter and envelope state, which would
            // otherwise carry into later blocks.
            poisoned.setSample (0, 100, bad);
            juce::MidiBuffer midi;
            processor->processBlock (poisoned, midi);

            auto next = signals::buffer (signals::noise (0.5f, blockSize, 12), mono ? 1 : 2);
            // The following block is clean noise. Recovery is required by this block, not
            // eventually.
            processor->processBlock (next, midi);
            for (int channel = 0; channel < next.getNumChannels(); ++channel)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (std::isfinite (next.getSample (channel, i))) << bad << (mono ? " mono " : " stereo ") << i;

            EXPECT_TRUE (std::isfinite (processor->gainReductionDb.load()));
        }
}

// Each case pairs a bad prepareToPlay call with the block lengths the host then sends. Output and
// meter must stay finite in every case, in mono and in stereo.
TEST (Chain, HostileHostCallsKeepTheOutputFinite)
{
    struct Case
    {
        const char* name;
        double rate;
        int announcedBlock;
        std::vector<int> blockLengths;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "block size 0", 48000.0, 0, { 512, 1, 700 } },
        { "negative block size", 48000.0, -64, { 256 } },
        { "huge block size", 48000.0, std::numeric_limits<int>::max(), { 4096, 20000 } },
        { "rate 0", 0.0, 512, { 512 } },
        { "negative rate", -44100.0, 512, { 512 } },
        { "rate NaN", nan, 512, { 512 } },
        { "rate 1 Hz", 1.0, 512, { 512 } },
        { "rate 10 MHz", 1.0e7, 512, { 512 } },
    };

    for (const auto& c : cases)
        for (const auto mono : { false, true })
        {
            auto processor = std::make_unique<TavelinAudioProcessor>();
            if (mono)
                processor->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

            processor->prepareToPlay (c.rate, c.announcedBlock);
            setHeavySettings (*processor);

            // Noise at 2.0 goes past full scale, so the cells are driven hard under every bad rate
            // and size.
            auto audio = signals::buffer (signals::noise (2.0f, 30000, 21), mono ? 1 : 2);
            fixtures::processInBlocks (*processor, audio, c.blockLengths);

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (channel, i))) << c.name << (mono ? ", mono" : ", stereo") << ", sample " << i;

            EXPECT_TRUE (std::isfinite (processor->gainReductionDb.load())) << c.name;
        }
}

TEST (Chain, StereoBlockAfterAMonoPrepareIsCompressedInMidSide)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize, true);
    // The layout changes to stereo after a mono prepare, with no new prepareToPlay.
    processor->setBusesLayout ({ { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } });
    setHeavySettings (*processor);

    auto audio = signals::stereo (signals::noise (1.0f, blockSize * 4, 31), signals::noise (1.0f, blockSize * 4, 32));
    auto reference = audio;
    process (*processor, audio);

    auto prepared = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*prepared);
    process (*prepared, reference);
    // Bit identity with a processor that was prepared as stereo means processing adapts to the
    // layout it finds at process time.
    EXPECT_TRUE (signals::bitIdentical (audio, reference));
}

TEST (Chain, ParameterAutomatedToNaNFallsBackToItsDefault)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    auto reference = fixtures::preparedProcessor (sampleRate, blockSize);
    // Both processors get the same heavy settings plus 6 dB of makeup, so the NaN values replace
    // real, non-default settings.
    for (auto* p : { processor.get(), reference.get() })
    {
        setHeavySettings (*p);
        fixtures::setParameter (*p, "makeup", 6.0f);
    }

    // Hosts hand normalised values to the parameters unchecked.
    for (const auto* id : { "threshold", "ratio", "makeup" })
        processor->parameterState.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    // Threshold 0, ratio 1 and makeup 0 are the defaults the NaN values must fall back to.
    fixtures::setParameter (*reference, "threshold", 0.0f);
    fixtures::setParameter (*reference, "ratio", 1.0f);
    fixtures::setParameter (*reference, "makeup", 0.0f);

    // The parameters hold their defaults at once, so the next save writes them.
    EXPECT_EQ (fixtures::savedState (*processor), fixtures::savedState (*reference));

    auto audio = signals::buffer (signals::noise (1.0f, blockSize * 4, 41), 2);
    auto expected = audio;
    process (*processor, audio);
    process (*reference, expected);
    // Audio is identical as well, so no glide starts from the old settings toward the defaults
    // that the reference does not also run.
    EXPECT_TRUE (signals::bitIdentical (audio, expected));
}

// A listener stands for a wrapper, which passes on to the host what the processor's
// parameters report.
struct LastReportedValues : public juce::AudioProcessorListener
{
    // Keeps only the latest value per parameter index, overwriting earlier reports.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // operator[] on an index that was never reported inserts 0.
    std::map<int, float> values;
};

TEST (Chain, NaNIsHeldAsTheDefaultAtOnceAndReportedAsSuchByTheNextBlock)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    // Starting at -12 makes the fall back to the default a visible change.
    fixtures::setParameter (*processor, "threshold", -12.0f);
    LastReportedValues reported;
    processor->addListener (&reported);

    auto* threshold = processor->parameterState.getParameter ("threshold");
    threshold->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    // The default threshold of 0 sits at the top of the range, which is normalised 1.0. This holds
    // straight after the NaN arrives.
    EXPECT_EQ (threshold->getValue(), 1.0f);

    auto audio = signals::buffer (signals::noise (0.5f, blockSize, 42), 2);
    juce::MidiBuffer midi;
    // The report is made from within processBlock, which is why the listener stays attached
    // through this call.
    processor->processBlock (audio, midi);
    processor->removeListener (&reported);

    // Reported after the NaN, which a wrapper takes for the host's own change and ignores.
    EXPECT_EQ (reported.values[0], 1.0f);
}

//==============================================================================
TEST (Meter, SteadySineReachesTheGainOfTheCellsLaw)
{
    // A 0 dB sine over a -24 dB threshold at ratio 3 is held at -24 + 24 / 3 = -16 dB: a
    // reduction of 16 dB. With a 300 ms release the envelope sags by under 0.2 dB between
    // peaks of a 1 kHz sine (at most 0.13 dB of gain), and the half-band filters ripple by
    // far less, so 0.3 dB covers both.
    constexpr auto expectedDb = -16.0f;
    constexpr auto toleranceDb = 0.3f;

    // One second of a 1 kHz sine at full scale on both channels, long enough to reach a steady
    // envelope.
    const auto input = signals::buffer (signals::sine (sampleRate, 1000.0, 1.0f, 48000), 2);
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*processor);

    auto output = input;
    process (*processor, output);

    EXPECT_NEAR (processor->gainReductionDb.load(), expectedDb, toleranceDb);
    const auto outputPeakDb = juce::Decibels::gainToDecibels (signals::peak (output, 0, 24000));
    EXPECT_NEAR (outputPeakDb, expectedDb, toleranceDb);
}

// A host block longer than prepared for goes through in pieces; the meter shows its deepest
// piece once, not the last piece's reduction nor a fall back per piece.
TEST (Meter, OversizedHostBlockShowsItsDeepestPieceOnce)
{
    constexpr int prepared = 256;
    // 8 × 256 = 2048 samples: a 256-sample burst followed by seven pieces of silence.
    juce::AudioBuffer<float> input (2, 8 * prepared);
    input.clear();
    const auto burst = signals::buffer (signals::sine (sampleRate, 1000.0, 1.0f, prepared), 2);
    for (int channel = 0; channel < 2; ++channel)
        input.copyFrom (channel, 0, burst, channel, 0, prepared);

    auto inPieces = fixtures::preparedProcessor (sampleRate, prepared);
    auto whole = fixtures::preparedProcessor (sampleRate, prepared);
    setHeavySettings (*inPieces);
    setHeavySettings (*whole);

    auto a = input;
    auto deepest = 0.0f;
    // Fed one prepared piece per call, the deepest of the eight per-call readings is kept.
    fixtures::processInBlocks (*inPieces, a, { prepared }, [&deepest] (float meter) { deepest = std::min (deepest, meter); });
    auto b = input;
    // A single 2048-sample host block, which the processor must split into eight 256-sample pieces
    // itself.
    process (*whole, b, input.getNumSamples());

    EXPECT_LT (deepest, -1.0f);
    // The whole-block reading must equal the deepest piece exactly. It is neither the last piece's
    // value nor that value decayed seven more times by 0.7.
    EXPECT_EQ (whole->gainReductionDb.load(), deepest);
}

TEST (Meter, SilenceDecaysAsTheTableSays)
{
    // Each entry is 0.7 times the one before, starting from -10. The next one, -0.0968891, is
    // under 0.1 dB in size, so it snaps to 0 and stays there.
    const float expected[] = { -7.0f, -4.9f, -3.43f, -2.401f, -1.6807f, -1.17649f, -0.823543f,
                               -0.57648f, -0.403536f, -0.282475f, -0.197733f, -0.138413f, 0.0f, 0.0f };

    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    processor->gainReductionDb = -10.0f;

    // One 512-sample block per table entry: 14 × 512 = 7168 samples.
    juce::AudioBuffer<float> silence (2, blockSize * (int) std::size (expected));
    silence.clear();

    std::vector<float> seen;
    fixtures::processInBlocks (*processor, silence, { blockSize }, [&seen] (float meter) { seen.push_back (meter); });

    ASSERT_EQ (seen.size(), std::size (expected));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR (seen[i], expected[i], 1.0e-4f) << "block " << i + 1;
}

TEST (Meter, ReductionAfterDecayJumpsAndSmallReductionsDoNotCount)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*processor);

    // Just over the threshold: a reduction well under 0.1 dB does not count.
    fixtures::setParameter (*processor, "threshold", -6.0f);
    fixtures::setParameter (*processor, "ratio", 1.0f);
    // The seeded reading shows whether the gentle block decays it or replaces it.
    processor->gainReductionDb = -2.0f;
    auto gentle = signals::buffer (signals::sine (sampleRate, 1000.0, juce::Decibels::decibelsToGain (-5.8f), blockSize), 2);
    juce::MidiBuffer midi;
    processor->processBlock (gentle, midi);
    // -2 × 0.7 = -1.4: the tiny reduction is ignored, and the meter decays as in silence.
    EXPECT_FLOAT_EQ (processor->gainReductionDb.load(), -1.4f);

    // A heavier setting: the reduction glides in, and the meter follows it block by block
    // instead of decaying from its last reading.
    fixtures::setParameter (*processor, "threshold", -24.0f);
    fixtures::setParameter (*processor, "ratio", 3.0f);
    const auto loud = signals::buffer (signals::sine (sampleRate, 1000.0, 1.0f, blockSize), 2);
    auto block = loud;
    processor->processBlock (block, midi);
    // A plain decay would give -0.98. A deeper reading shows that a real reduction replaces the
    // decaying value at once.
    EXPECT_LT (processor->gainReductionDb.load(), -1.4f);

    // The block count is rounded up so that the loop covers the whole glide.
    const auto glideBlocks = (int) std::ceil (ControlGlides::glideSeconds * sampleRate / blockSize);
    for (int i = 0; i < glideBlocks; ++i)
    {
        block = loud;
        processor->processBlock (block, midi);
    }
    // Once the glide has finished, the reading reflects the full heavier setting.
    EXPECT_LT (processor->gainReductionDb.load(), -20.0f);
}

TEST (Meter, OutputFlushedToZeroPublishesAFiniteValueThatDecays)
{
    // A mono processor with a single cell.
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize, true);
    setHeavySettings (*processor);
    fixtures::setParameter (*processor, "ratio", 3.0f);

    // A huge spike drives the envelope up; once the filters have rung out, tiny samples come
    // out of the cell so reduced that they flush to zero.
    juce::AudioBuffer<float> block (1, blockSize);
    block.clear();
    // 1e30 drives the envelope far up. The tiny samples from 300 on come out of the cell reduced
    // so much that they flush to zero, and the meter must not turn that into minus infinity.
    block.setSample (0, 0, 1.0e30f);
    for (int i = 300; i < blockSize; ++i)
        block.setSample (0, i, 1.0e-30f);

    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    const auto published = processor->gainReductionDb.load();
    EXPECT_TRUE (std::isfinite (published));
    EXPECT_LT (published, -60.0f);

    juce::AudioBuffer<float> silence (1, blockSize);
    // At 0.7 per block, 40 blocks scale any reading by about 6.4e-7. A reading of -60 to -150 dB
    // therefore passes under 0.1 dB well within the loop and snaps to exactly 0.
    for (int i = 0; i < 40; ++i)
    {
        silence.clear();
        processor->processBlock (silence, midi);
    }
    EXPECT_EQ (processor->gainReductionDb.load(), 0.0f);
}

TEST (Meter, DeepFiniteReductionIsPublishedUnclamped)
{
    // +92 dBFS over a -24 dB threshold at 9:1 is held about 103 dB down: deeper than the floor
    // that stands in for minus infinity, and published as measured.
    constexpr auto level = 39810.7f; // +92 dBFS
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    fixtures::setParameter (*processor, "threshold", -24.0f);
    fixtures::setParameter (*processor, "ratio", 3.0f);

    // Eight 512-sample blocks give the envelope time to settle.
    auto audio = signals::buffer (signals::sine (sampleRate, 1000.0, level, blockSize * 8), 2);
    process (*processor, audio);

    const auto published = processor->gainReductionDb.load();
    EXPECT_TRUE (std::isfinite (published));
    // A reading below -100.5 shows the meter publishes the measured depth rather than cutting it
    // off at a floor.
    EXPECT_LT (published, -100.5f);
}

TEST (Meter, ReleaseAndPrepareResetTheMeter)
{
    auto processor = fixtures::preparedProcessor (sampleRate, blockSize);
    setHeavySettings (*processor);
    auto loud = signals::buffer (signals::sine (sampleRate, 1000.0, 1.0f, blockSize * 4), 2);
    process (*processor, loud);
    // ASSERT stops the test here if the loud sine did not compress, since the resets below could
    // not be seen otherwise.
    ASSERT_LT (processor->gainReductionDb.load(), -10.0f);

    // A deactivated plug-in compresses nothing.
    processor->releaseResources();
    EXPECT_EQ (processor->gainReductionDb.load(), 0.0f);

    // The meter is seeded again so that the reset by prepareToPlay can be seen on its own.
    processor->gainReductionDb = -5.0f;
    processor->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (processor->gainReductionDb.load(), 0.0f);
}
} // namespace
