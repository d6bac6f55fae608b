#pragma once

#include "AudioInput.h"

#include <cstdio>
#include <limits>

// The file's bytes, from a file or from memory, as libsndfile's and libmpg123's readers take them.
class AudioInput::Bytes
{
public:
    virtual ~Bytes() = default;

    virtual juce::int64 getLength() const = 0;
    // Reads up to numBytes at the position; how many came, 0 at the end or on an error.
    virtual juce::int64 readAt (juce::int64 position, void* destination, juce::int64 numBytes) = 0;

    juce::int64 read (void* destination, juce::int64 numBytes)
    {
        const auto got = readAt (position, destination, numBytes);
        position += got;
        return got;
    }

    juce::int64 seek (juce::int64 offset, int whence)
    {
        const auto base = whence == SEEK_CUR ? position : whence == SEEK_END ? getLength() : 0;
        if (offset > std::numeric_limits<juce::int64>::max() - base || base + offset < 0)
            return -1;

        position = base + offset;
        return position;
    }

    juce::int64 position = 0;
};
