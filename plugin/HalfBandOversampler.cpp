/*
 * Raises audio sixteen-fold through four 2x half-band FIR stages and lowers it back; each stage
 * keeps per-channel input histories and a buffer at its higher rate. A channel's up tasks run
 * stage 0 to 3, each reading the buffer the stage below filled. Its down tasks run stage 3 to 0,
 * each writing into the buffer below, so stage 3's buffer holds the oversampled audio the caller
 * works on. Work runs queued tasks a piece of pieceLength outputs at a time, then finishUp or
 * finishDown slides each history so the next block continues it. initProcessing must come first.
 */
#include "HalfBandOversampler.h"
#include "InstructionSet.h"

#include <algorithm>
#include <cstring>

namespace
{
// The framework's design for each 2x stage at maximum quality, stage 1 nearest the host rate.
struct StageDesign
{
    // Transition widths and stopband levels in dB, for the stage's up filter and its down filter.
    float transitionUp, stopbandUp, transitionDown, stopbandDown;
};

// Stage 0 gets half the transition width of the others and the deepest stopbands: 0.05 and -90 dB
// up, 0.06 and -75 dB down; each later stage is 10 dB shallower, down to -60 and -45 dB for stage
// 3.
StageDesign designForStage (size_t n)
{
    const auto first = n == 0 ? 0.5f : 1.0f;
    return { 0.10f * first, -90.0f + 10.0f * (float) n, 0.12f * first, -75.0f + 10.0f * (float) n };
}

juce::dsp::FIR::Coefficients<float> halfBandDesign (float transitionWidth, float stopbandDb)
{
    return *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
}

// Moves the `keep` entries that follow the first `consumed` ones to the front, so the next block's
// history starts with the newest inputs; the vector must hold at least consumed + keep entries.
void keepNewest (std::vector<float>& history, size_t keep, size_t consumed) noexcept
{
    std::copy (history.begin() + (std::ptrdiff_t) consumed, history.begin() + (std::ptrdiff_t) (consumed + keep), history.begin());
}

constexpr auto pieceLength = HalfBandOversampler::pieceLength;

// Eight floats: one AVX register, two SSE ones in the narrow form.
using Lanes = float __attribute__ ((vector_size (32)));
// 32 floats over 8-float vectors: four vectors per piece.
constexpr auto lanesPerPiece = pieceLength * sizeof (float) / sizeof (Lanes);

forcedinline Lanes loadLanes (const float* source) noexcept
{
    Lanes lanes;
    std::memcpy (&lanes, source, sizeof (lanes));
    return lanes;
}

// sums[i] = (h[i] + h[i + 2j']) * tap 0 + ... over the mirrored pairs, added tap by tap from
// zero in the same order as a direct convolution, so that every sum rounds the same way. The
// piece's sums stay in registers over all taps; wider vectors, where the processor has them
// (InstructionSet.h), only take fewer registers.
forcedinline void accumulateSymmetric (const float* outerTaps, size_t numTaps, size_t halfLength, const float* history, float* sums) noexcept
{
    // All pieceLength sums are computed whatever the piece's count, which is why every history is
    // padded by a piece.
    Lanes piece[lanesPerPiece] = {};

    for (size_t j = 0; j < numTaps; ++j)
    {
        const auto tap = outerTaps[j];
        const auto* older = history + j;
        const auto* newer = history + halfLength - j;

        for (size_t k = 0; k < lanesPerPiece; ++k)
        {
            const auto offset = k * sizeof (Lanes) / sizeof (float);
            piece[k] += (loadLanes (older + offset) + loadLanes (newer + offset)) * tap;
        }
    }

    std::memcpy (sums, piece, sizeof (piece));
}
} // namespace

//==============================================================================
HalfBandOversampler::HalfBandFilter::HalfBandFilter (const juce::dsp::FIR::Coefficients<float>& design)
    : order (design.getFilterOrder())
{
    const auto* taps = design.getRawCoefficients();
    // For an order of 30 this gives halfLength 15, centre tap taps[15] and outer taps taps[0],
    // taps[2] ... taps[14], eight of them.
    halfLength = (order + 1) / 2;
    centreTap = taps[halfLength];

    // Every other tap but the centre is zero; the nonzero ones come in mirrored pairs.
    for (size_t k = 0; k < halfLength; k += 2)
        outerTaps.push_back (taps[k]);
}

// oddDelay reads downFilter, so downFilter must stay declared before oddDelay in Stage. For
// halfLength 15 it is 8, the lower-rate lag at which the odd-phase input meets the centre tap.
HalfBandOversampler::Stage::Stage (size_t numChannels, float transitionUp, float stopbandUp, float transitionDown, float stopbandDown)
    : upFilter (halfBandDesign (transitionUp, stopbandUp)),
      downFilter (halfBandDesign (transitionDown, stopbandDown)),
      oddDelay (downFilter.halfLength / 2 + 1),
      upHistory (numChannels),
      downEven (numChannels),
      downOdd (numChannels),
      accumulate (VectorForms<&accumulateSymmetric>::chosen())
{
}

// The histories hold a piece more than a block needs: the last piece of a block may reach
// past its end, into outputs that are computed and not kept.
void HalfBandOversampler::Stage::allocate (size_t maxInputSamples)
{
    buffer.setSize ((int) upHistory.size(), (int) (maxInputSamples * 2));

    for (size_t channel = 0; channel < upHistory.size(); ++channel)
    {
        // Stage::up writes up to index m + maxInputSamples - 1, and a piece starting near the end
        // reads up to m + start + 31, which the extra pieceLength covers; the odd phase is only
        // read for kept outputs and needs no padding.
        upHistory[channel].assign (upFilter.halfLength + maxInputSamples + pieceLength, 0.0f);
        downEven[channel].assign (downFilter.halfLength + maxInputSamples + pieceLength, 0.0f);
        downOdd[channel].assign (oddDelay + maxInputSamples, 0.0f);
    }
}

void HalfBandOversampler::Stage::reset() noexcept
{
    buffer.clear();

    for (auto* histories : { &upHistory, &downEven, &downOdd })
        for (auto& history : *histories)
            std::fill (history.begin(), history.end(), 0.0f);
}

// Output i at the higher rate: the symmetric pairs around the newest input for the even
// sample, the centre tap alone for the odd one.
void HalfBandOversampler::Stage::up (size_t channel, const float* input, size_t start, size_t count) noexcept
{
    auto* history = upHistory[channel].data();
    const auto m = upFilter.halfLength;

    // Zero-stuffing halves the signal's level, so each input is doubled to give the stage unity
    // gain.
    for (auto i = start; i < start + count; ++i)
        history[m + i] = 2 * input[i];

    float sums[pieceLength];
    accumulate (upFilter.outerTaps.data(), upFilter.outerTaps.size(), m, history + start, sums);

    auto* output = buffer.getWritePointer ((int) channel);
    // The odd output 2n + 1 meets only the centre tap, at the input (m - 1) / 2 samples back,
    // which sits at history index n + (m + 1) / 2.
    const auto* centre = history + (m + 1) / 2;
    for (size_t i = 0; i < count; ++i)
    {
        output[2 * (start + i)] = sums[i];
        output[2 * (start + i) + 1] = centre[start + i] * upFilter.centreTap;
    }
}

void HalfBandOversampler::Stage::down (size_t channel, float* output, size_t start, size_t count) noexcept
{
    auto* even = downEven[channel].data();
    auto* odd = downOdd[channel].data();
    const auto m = downFilter.halfLength;
    const auto* input = buffer.getReadPointer ((int) channel);

    for (auto i = start; i < start + count; ++i)
    {
        // Even-phase samples take the symmetric pairs and odd-phase ones only the centre tap, so
        // the block is split into the two phases.
        even[m + i] = input[2 * i];
        odd[oddDelay + i] = input[2 * i + 1];
    }

    float sums[pieceLength];
    accumulate (downFilter.outerTaps.data(), downFilter.outerTaps.size(), m, even + start, sums);

    for (size_t i = 0; i < count; ++i)
        output[start + i] = sums[i] + odd[start + i] * downFilter.centreTap;
}

void HalfBandOversampler::Stage::finishUp (size_t numInput) noexcept
{
    for (auto& history : upHistory)
        keepNewest (history, upFilter.halfLength, numInput);
}

void HalfBandOversampler::Stage::finishDown (size_t numOutput) noexcept
{
    for (auto& history : downEven)
        keepNewest (history, downFilter.halfLength, numOutput);

    for (auto& history : downOdd)
        keepNewest (history, oddDelay, numOutput);
}

//==============================================================================
HalfBandOversampler::Work::Work (size_t numChannels)
{
    // One up and one down task per stage and channel is the most a block adds, so add never grows
    // the vector on the audio thread.
    tasks.reserve (2 * numStages * numChannels);
}

void HalfBandOversampler::Work::clear() noexcept
{
    tasks.clear();
    numPieces = piecesRun = current = position = 0;
}

void HalfBandOversampler::Work::add (const Task& task) noexcept
{
    jassert (tasks.size() < tasks.capacity());
    if (task.start == task.end)
        return;

    if (tasks.empty())
        position = task.start;

    tasks.push_back (task);
    // Pieces are counted per task, rounding up: a task of 100 samples counts (100 + 31) / 32 = 4
    // pieces.
    numPieces += (task.end - task.start + pieceLength - 1) / pieceLength;
}

void HalfBandOversampler::Work::runShare (size_t done, size_t of) noexcept
{
    // Compares piecesRun / numPieces with done / of by cross-multiplying: with 10 pieces and a
    // share of 1 / 3 it runs until 4 pieces are done.
    while (piecesRun * of < numPieces * done)
        runPiece();
}

void HalfBandOversampler::Work::runPiece() noexcept
{
    const auto& task = tasks[current];
    // A piece never spans two tasks, so the last piece of a task may be short and the piece count
    // matches what add summed.
    const auto count = std::min (pieceLength, task.end - position);

    if (task.up)
        task.stage->up (task.channel, task.input, position, count);
    else
        task.stage->down (task.channel, task.output, position, count);

    ++piecesRun;
    position += count;
    // Tasks are run in the order they were added, which is what makes each stage's input ready
    // before it is read.
    if (position == task.end && ++current < tasks.size())
        position = tasks[current].start;
}

//==============================================================================
HalfBandOversampler::HalfBandOversampler (size_t channels) : numChannels (channels), wholeBlock (channels)
{
    stages.reserve (numStages);
    for (size_t n = 0; n < numStages; ++n)
    {
        const auto design = designForStage (n);
        stages.emplace_back (numChannels, design.transitionUp, design.stopbandUp, design.transitionDown, design.stopbandDown);
    }
}

void HalfBandOversampler::initProcessing (size_t maxHostBlock)
{
    auto samples = maxHostBlock;
    for (auto& stage : stages)
    {
        // Stage n takes inputs at 2^n times the host rate: for a host block of 512 the stages are
        // sized for 512, 1024, 2048 and 4096 inputs, and stage 3's buffer holds 8192.
        stage.allocate (samples);
        samples *= 2;
    }

    isReady = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();
}

juce::dsp::AudioBlock<float> HalfBandOversampler::oversampledBlock (size_t hostSamples) noexcept
{
    if (! isReady)
        return {};

    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, hostSamples * factor);
}

// Every stage of a channel in turn, from the host's rate up: each stretch needs only the
// stretches of the stage below that came before it.
void HalfBandOversampler::addUp (const juce::dsp::AudioBlock<const float>& input, size_t start, size_t count, Work& work) noexcept
{
    const auto channels = std::min (input.getNumChannels(), numChannels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* source = input.getChannelPointer (channel);

        for (auto& stage : stages)
        {
            // Each stage's range is doubled for the next: start 64 and count 32 give tasks [64,
            // 96), [128, 192), [256, 384) and [512, 768).
            work.add ({ &stage, channel, source, nullptr, start, start + count, true });
            source = stage.buffer.getReadPointer ((int) channel);
            start *= 2;
            count *= 2;
        }

        // After four doublings start and count are 16 times larger; dividing restores them for the
        // next channel.
        start /= factor;
        count /= factor;
    }
}

// From the highest rate down; stage n's down filter writes into the buffer of stage n - 1.
void HalfBandOversampler::addDown (juce::dsp::AudioBlock<float>& output, size_t start, size_t count, Work& work) noexcept
{
    const auto channels = std::min (output.getNumChannels(), numChannels);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        for (auto n = stages.size() - 1; n > 0; --n)
        {
            const auto scale = (size_t) 1 << n;
            // Stage n - 1's up output has already been read by stage n's up filter, so its buffer
            // is reused to carry the lowered signal down; stage n's lower rate is 2^n times the
            // host's, hence the scale.
            work.add ({ &stages[n], channel, nullptr, stages[n - 1].buffer.getWritePointer ((int) channel),
                        start * scale, (start + count) * scale, false });
        }

        work.add ({ &stages.front(), channel, nullptr, output.getChannelPointer (channel), start, start + count, false });
    }
}

void HalfBandOversampler::finishUp (size_t hostSamples) noexcept
{
    for (auto& stage : stages)
    {
        stage.finishUp (hostSamples);
        hostSamples *= 2;
    }
}

void HalfBandOversampler::finishDown (size_t hostSamples) noexcept
{
    for (auto& stage : stages)
    {
        stage.finishDown (hostSamples);
        hostSamples *= 2;
    }
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto samples = input.getNumSamples();
    auto oversampled = oversampledBlock (samples);
    if (! isReady)
        return oversampled;

    wholeBlock.clear();
    addUp (input, 0, samples, wholeBlock);
    wholeBlock.runAll();
    finishUp (samples);
    return oversampled;
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! isReady)
        return;

    const auto samples = output.getNumSamples();
    wholeBlock.clear();
    addDown (output, 0, samples, wholeBlock);
    wholeBlock.runAll();
    finishDown (samples);
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    auto latency = 0.0f;
    size_t order = 1;

    for (const auto& stage : stages)
    {
        order *= 2;
        // Each filter delays by half its order at the stage's higher rate, 2^(n + 1) times the
        // host's: up and down orders summing to 60 in stage 0 add 60 * 0.5 / 2 = 15 host samples.
        latency += (float) (stage.upFilter.order + stage.downFilter.order) * 0.5f / (float) order;
    }

    return latency;
}
