// The processor as the framework's wrapper sees it: buses, fixed answers, parameters and
// the mapping of the controls onto the two compressor cells.

#include "Signals.h"

#include <CellSettings.h>

#include <gtest/gtest.h>


namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// Matching mono or stereo pairs are accepted; mismatched pairs, 5.1, any disabled bus and one
// discrete channel are refused, so the check goes by the channel set itself and not by the channel
// count alone.
TEST (BusLayouts, AcceptsStereoAndMonoOnly)
{
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };

    const Case cases[] = {
        { "stereo in and out", layoutOf (Set::stereo(), Set::stereo()), true },
        { "mono in and out", layoutOf (Set::mono(), Set::mono()), true },
        { "mono in, stereo out", layoutOf (Set::mono(), Set::stereo()), false },
        { "stereo in, mono out", layoutOf (Set::stereo(), Set::mono()), false },
        { "5.1 in and out", layoutOf (Set::create5point1(), Set::create5point1()), false },
        { "one discrete channel", layoutOf (Set::discreteChannels (1), Set::discreteChannels (1)), false },
        { "input disabled", layoutOf (Set::disabled(), Set::stereo()), false },
        { "both disabled", layoutOf (Set::disabled(), Set::disabled()), false },
    };

    // One processor serves every case because checkBusesLayoutSupported only answers and does not
    // apply the layout, so the cases do not affect one another.
    TavelinAudioProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

TEST (BusLayouts, FreshProcessorHasTwoStereoMainBusesAndNoMidi)
{
    TavelinAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    // Input and output buses must give the same answers.
    for (const auto isInput : { true, false })
    {
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), "Main");
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }

    // Neither adding an input bus nor removing the output bus is allowed, so the processor keeps
    // exactly one main bus in each direction.
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (FixedAnswers, MatchTheHostContract)
{
    TavelinAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tavelin");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // The wrappers supply the host's bypass switch and call processBlockBypassed for it.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // Latency: the filters' 66.125-sample delay in whole samples, told from construction on,
    // so that a host that asks before activating hears no change. Tail: the filters' ring
    // (133 samples) and twice the slowest release.
    EXPECT_EQ (processor.getLatencySamples(), 66);
    for (const auto rate : { 44100.0, 96000.0 })
    {
        // The rate is set the way a host sets it before it prepares. At 44100 Hz the tail is 133 /
        // 44100 + 0.6, about 0.603016 s. The 0.6 is twice the 300 ms of the slowest release step.
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), 66) << rate;
        EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 133.0 / rate + 0.6) << rate;
    }

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Program indices out of range, above or below, give an empty name and do not fail.
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    // Program changes and renames are ignored. Program 0 stays current and named Default, and the
    // saved state stays byte for byte the same.
    const auto before = fixtures::savedState (processor);
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (fixtures::savedState (processor), before);
}

//==============================================================================
struct ParameterRow
{
    const char* id;
    const char* name;
    // normalisedDefault is defaultValue placed within start to end. For example, attack 2 in 1 to
    // 3 gives 0.5, and threshold 0 in -24 to 0 gives 1.
    float start, end, interval, defaultValue, normalisedDefault;
};

// Row i must match parameters[i], so this table is in the same order as the processor's parameter
// list.
const ParameterRow parameterTable[] = {
    { "threshold", "Threshold", -24.0f, 0.0f, 0.1f, 0.0f, 1.0f },
    { "ratio", "Ratio", 1.0f, 3.0f, 1.0f, 1.0f, 0.0f },
    { "attack", "Attack", 1.0f, 3.0f, 1.0f, 2.0f, 0.5f },
    { "release", "Release", 1.0f, 3.0f, 1.0f, 2.0f, 0.5f },
    { "makeup", "Makeup", 0.0f, 24.0f, 0.1f, 0.0f, 0.0f },
};

TEST (Parameters, FiveFloatParametersInControlOrder)
{
    TavelinAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The size is checked with an assertion before the loop, so indices 0 to 4 are always in
    // range.
    ASSERT_EQ (parameters.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        const auto& row = parameterTable[i];
        // A parameter of any other type gives null here, and the assertion stops the test before
        // it is used.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr) << row.id;

        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->range.start, row.start);
        EXPECT_EQ (parameter->range.end, row.end);
        EXPECT_EQ (parameter->range.interval, row.interval);
        EXPECT_EQ (parameter->range.skew, 1.0f);
        EXPECT_FALSE (parameter->range.symmetricSkew);
        EXPECT_EQ (parameter->get(), row.defaultValue) << row.id;
        // The default is read through the base class, in the normalised form a host sees.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue(), row.normalisedDefault) << row.id;
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        // The parameter state's raw value must also start at the plain default, so the two views
        // agree from construction on.
        EXPECT_EQ (processor.parameterState.getRawParameterValue (row.id)->load(), row.defaultValue);
    }
}

TEST (Parameters, HostValuesSnapToTheGrid)
{
    struct Case
    {
        const char* id;
        float normalised;
        float raw;
        float normalisedBack;
    };

    // Ratio has range 1 to 3 in steps of 1. A normalised 0.24 maps to 1.48 and snaps to 1; 0.25
    // maps to 1.5 and snaps to 2; 0.74 maps to 2.48 and snaps to 2; 0.75 maps to 2.5 and snaps to
    // 3. normalisedBack is (raw - 1) / 2. Makeup values of 1.7 and -0.3 are clamped to 24 and 0.
    const Case cases[] = {
        { "ratio", 0.24f, 1.0f, 0.0f },
        { "ratio", 0.25f, 2.0f, 0.5f },
        { "ratio", 0.74f, 2.0f, 0.5f },
        { "ratio", 0.75f, 3.0f, 1.0f },
        { "attack", 1.0f, 3.0f, 1.0f },
        { "release", 0.0f, 1.0f, 0.0f },
        { "threshold", 0.0f, -24.0f, 0.0f },
        { "threshold", 0.5f, -12.0f, 0.5f },
        { "threshold", 1.0f, 0.0f, 1.0f },
        { "makeup", 0.5f, 12.0f, 0.5f },
        { "makeup", 1.7f, 24.0f, 1.0f },
        { "makeup", -0.3f, 0.0f, 0.0f },
    };

    // Each case sets the value it then reads, so it does not matter that all cases share one
    // processor.
    TavelinAudioProcessor processor;
    for (const auto& c : cases)
    {
        auto* parameter = processor.parameterState.getParameter (c.id);
        parameter->setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (processor.parameterState.getRawParameterValue (c.id)->load(), c.raw) << c.id << " at " << c.normalised;
        EXPECT_FLOAT_EQ (parameter->getValue(), c.normalisedBack) << c.id << " at " << c.normalised;
    }
}

TEST (Parameters, HostTextsHaveNoUnit)
{
    TavelinAudioProcessor processor;
    auto* threshold = processor.parameterState.getParameter ("threshold");
    auto* ratio = processor.parameterState.getParameter ("ratio");
    auto* makeup = processor.parameterState.getParameter ("makeup");

    // Threshold and makeup show one decimal, matching their 0.1 interval, and ratio shows none.
    // Threshold at 0.5 is -24 + 0.5 × 24, which gives -12.0.
    EXPECT_EQ (threshold->getText (0.0f, 100), "-24.0");
    EXPECT_EQ (threshold->getText (0.5f, 100), "-12.0");
    EXPECT_EQ (ratio->getText (0.5f, 100), "2");
    EXPECT_EQ (makeup->getText (1.0f, 100), "24.0");
}

//==============================================================================
::testing::AssertionResult hasSettings (const CompressorCell& cell, CellSettings expected)
{
    const auto& s = cell.getSettings();
    // All four settings are compared at once with ==. On a mismatch, every field the cell actually
    // holds is reported.
    if (s == expected)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "the cell has threshold " << s.thresholdDb << " dB, ratio " << s.ratio << ", attack "
                                         << s.attackMs << " ms, release " << s.releaseMs << " ms";
}

TEST (ControlMapping, ConstructorGivesTheDefaultsMapping)
{
    TavelinAudioProcessor processor;
    for (const auto& cell : processor.getEngine().getCells())
        EXPECT_TRUE (hasSettings (cell, { 0.0f, 1.3f, 3.0f, 30.0f }));
}

TEST (ControlMapping, StepsAndBreakPointsReachBothCells)
{
    struct Case
    {
        float threshold, ratio, attack, release;
        CellSettings expected;
    };

    // Threshold passes through unchanged, even -12.3. Ratio steps 1, 2 and 3 give 1.3, 3 and 9.
    // Attack steps give 0.3, 3 and 30 ms, and release steps give 3, 30 and 300 ms. The break
    // points sit at 1.5 and 2.5: 1.49 still maps to step 1, and 2.5 maps to step 3.
    const Case cases[] = {
        { 0.0f, 1.0f, 2.0f, 2.0f, { 0.0f, 1.3f, 3.0f, 30.0f } },
        { -24.0f, 2.0f, 1.0f, 1.0f, { -24.0f, 3.0f, 0.3f, 3.0f } },
        { -12.3f, 3.0f, 3.0f, 3.0f, { -12.3f, 9.0f, 30.0f, 300.0f } },
        { -6.0f, 1.49f, 1.49f, 1.49f, { -6.0f, 1.3f, 0.3f, 3.0f } },
        { -6.0f, 1.5f, 1.5f, 1.5f, { -6.0f, 3.0f, 3.0f, 30.0f } },
        { -6.0f, 2.49f, 2.49f, 2.49f, { -6.0f, 3.0f, 3.0f, 30.0f } },
        { -6.0f, 2.5f, 2.5f, 2.5f, { -6.0f, 9.0f, 30.0f, 300.0f } },
    };

    TavelinAudioProcessor processor;
    // The one-sample block is cleared every time. It serves only to carry the stored values into
    // both cells.
    juce::AudioBuffer<float> block (2, 1);
    juce::MidiBuffer midi;
    for (const auto& c : cases)
    {
        // The raw values are stored directly, so the break points are reached off the grid; a
        // block takes them to the cells, as a host's does.
        processor.parameterState.getRawParameterValue ("threshold")->store (c.threshold);
        processor.parameterState.getRawParameterValue ("ratio")->store (c.ratio);
        processor.parameterState.getRawParameterValue ("attack")->store (c.attack);
        processor.parameterState.getRawParameterValue ("release")->store (c.release);
        block.clear();
        processor.processBlock (block, midi);

        for (const auto& cell : processor.getEngine().getCells())
            EXPECT_TRUE (hasSettings (cell, c.expected)) << "threshold " << c.threshold << ", steps "
                                                         << c.ratio << " " << c.attack << " " << c.release;
    }
}

TEST (ControlMapping, EveryNonEmptyBlockRefreshesTheCells)
{
    auto processor = fixtures::preparedProcessor (48000.0, 64);
    fixtures::setParameter (*processor, "threshold", -18.0f);
    fixtures::setParameter (*processor, "ratio", 3.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);
    // An empty block leaves the constructor's mapping in place even though threshold and ratio
    // were changed. Only the first cell is checked here.
    EXPECT_TRUE (hasSettings (processor->getEngine().getCells()[0], { 0.0f, 1.3f, 3.0f, 30.0f }));

    juce::AudioBuffer<float> block (2, 1);
    block.clear();
    processor->processBlock (block, midi);
    // One sample is enough: threshold -18 and ratio step 3 (which gives 9) reach both cells, while
    // attack and release keep their defaults of 3 and 30 ms.
    for (const auto& cell : processor->getEngine().getCells())
        EXPECT_TRUE (hasSettings (cell, { -18.0f, 9.0f, 3.0f, 30.0f }));
}
} // namespace
