#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

// Hands `process` the block in consecutive pieces of at most `pieceSize` samples: how a host
// block longer than what was prepared for goes through.
template <typename Process>
void forEachPiece (juce::dsp::AudioBlock<float> block, size_t pieceSize, Process&& process)
{
    jassert (pieceSize > 0);
    const auto numSamples = block.getNumSamples();
    for (size_t start = 0; start < numSamples; start += pieceSize)
        process (block.getSubBlock (start, std::min (pieceSize, numSamples - start)));
}
