#include "BroadcastChunk.h"

#include "AudioFormats.h"
#include "MasteringFailure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr char chunkId[] = "bext";
constexpr size_t idBytes = 4, sizeBytes = 4, headerBytes = idBytes + sizeBytes;
// The fixed part of the chunk's data, before the coding history: the texts (description to
// origination time), the time reference, the version, the UMID, the loudness fields and reserved
// bytes. libsndfile's structure holds the same fields with padding between them.
constexpr size_t textsBytes = 338, timeReferenceAt = 338, versionAt = 346, loudnessAt = 412, reservedAt = 422, historyAt = 602;
constexpr uint16_t writtenVersion = 2;
constexpr int16_t notCalculated = 0x7FFF;
// libsndfile reads no bext chunk over 10 kB, so the history stays within what that leaves.
constexpr size_t mostChunkBytes = 10 * 1024, mostHistoryBytes = mostChunkBytes - historyAt;
constexpr char lineEnd[] = "\r\n";

bool holdsBroadcastChunk (int format)
{
    const auto container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

// The input's history as lines, each ended CR LF whatever ended it (or nothing did); the text
// ends at its size, at the first zero byte or at the block's end, whichever comes first.
std::vector<std::string> historyLines (const std::vector<char>& info)
{
    const auto capacity = info.size() - offsetof (SF_BROADCAST_INFO, coding_history);
    uint32_t declared = 0;
    std::memcpy (&declared, info.data() + offsetof (SF_BROADCAST_INFO, coding_history_size), sizeof (declared));
    const auto* text = info.data() + offsetof (SF_BROADCAST_INFO, coding_history);
    const std::string history (text, strnlen (text, std::min<size_t> (declared, capacity)));

    std::vector<std::string> lines;
    for (size_t start = 0; start < history.size();)
    {
        const auto end = std::min (history.find_first_of (lineEnd, start), history.size());
        if (end > start)
            lines.push_back (history.substr (start, end - start) + lineEnd);
        start = end + 1;
    }

    return lines;
}

// EBU R 98's form: coding algorithm, sampling frequency, word length, mode, free text.
std::string codingLine (int format, double sampleRate, int numChannels)
{
    const juce::String mode = numChannels == 1 ? "mono" : "stereo";
    return ("A=PCM,F=" + juce::String ((int) sampleRate) + ",W=" + juce::String (audioFormats::bitsPerSample (format)) + ",M=" + mode
            + ",T=" JucePlugin_Name " " JucePlugin_VersionString " mastering" + lineEnd)
        .toStdString();
}

// The oldest lines give way when the whole would be too long for readers to take.
std::string history (const std::vector<std::string>& lines, const std::string& added, size_t& leftOut)
{
    size_t total = added.size();
    for (const auto& line : lines)
        total += line.size();

    leftOut = 0;
    while (total > mostHistoryBytes && leftOut < lines.size())
        total -= lines[leftOut++].size();

    std::string joined;
    for (auto line = lines.begin() + (std::ptrdiff_t) leftOut; line != lines.end(); ++line)
        joined += *line;
    return joined + added;
}

void putLittleEndian (std::vector<char>& bytes, size_t at, uint32_t value, size_t numBytes)
{
    for (size_t i = 0; i < numBytes; ++i)
        bytes[at + i] = (char) ((value >> (8 * i)) & 0xff);
}

// The UMID and the reserved bytes stay zero; the loudness fields say "not calculated".
std::vector<char> chunkForMaster (const std::vector<char>& info, const std::string& codingHistory)
{
    SF_BROADCAST_INFO fields {};
    std::memcpy (&fields, info.data(), offsetof (SF_BROADCAST_INFO, coding_history_size));
    static_assert (offsetof (SF_BROADCAST_INFO, origination_time) + sizeof (fields.origination_time) == textsBytes);

    std::vector<char> chunk (historyAt + codingHistory.size(), 0);
    std::memcpy (chunk.data(), &fields, textsBytes);
    constexpr auto halfBytes = sizeof (fields.time_reference_low);
    putLittleEndian (chunk, timeReferenceAt, fields.time_reference_low, halfBytes);
    putLittleEndian (chunk, timeReferenceAt + halfBytes, fields.time_reference_high, halfBytes);
    putLittleEndian (chunk, versionAt, writtenVersion, sizeof (writtenVersion));
    for (auto at = loudnessAt; at < reservedAt; at += sizeof (notCalculated))
        putLittleEndian (chunk, at, (uint16_t) notCalculated, sizeof (notCalculated));

    std::copy (codingHistory.begin(), codingHistory.end(), chunk.begin() + historyAt);
    return chunk;
}

[[noreturn]] void fail (const juce::File& target, const juce::String& what)
{
    throw MasteringFailure { "cannot write " + target.getFullPathName() + ": " + what };
}

uint32_t littleEndian32 (const unsigned char* bytes)
{
    return (uint32_t) bytes[0] | (uint32_t) bytes[1] << 8 | (uint32_t) bytes[2] << 16 | (uint32_t) bytes[3] << 24;
}

// Where the chunk's data begins in a RIFF or RF64 file, walking its chunks from the start up
// to the audio (whose 32-bit size in RF64 stands for a larger one); -1 where it is not found.
juce::int64 chunkDataOffset (ReplacingFile& file)
{
    unsigned char riff[12] {};
    file.seek (0, SEEK_SET);
    if (file.read (riff, sizeof (riff)) != (juce::int64) sizeof (riff)
        || (std::memcmp (riff, "RIFF", idBytes) != 0 && std::memcmp (riff, "RF64", idBytes) != 0) || std::memcmp (riff + 8, "WAVE", idBytes) != 0)
        return -1;

    const auto length = file.length();
    for (juce::int64 at = sizeof (riff); at + (juce::int64) headerBytes <= length;)
    {
        unsigned char header[headerBytes] {};
        file.seek (at, SEEK_SET);
        if (file.read (header, headerBytes) != (juce::int64) headerBytes || std::memcmp (header, "data", idBytes) == 0)
            return -1;

        const auto size = littleEndian32 (header + idBytes);
        if (std::memcmp (header, chunkId, idBytes) == 0)
            return size >= reservedAt ? at + (juce::int64) headerBytes : -1;

        at += (juce::int64) headerBytes + size + (size & 1);
    }

    return -1;
}

int16_t hundredths (double value)
{
    // The largest value stays clear of the mark for "not calculated".
    return std::isfinite (value) ? (int16_t) juce::jlimit (-32768.0, (double) notCalculated - 1.0, std::round (value * 100.0)) : notCalculated;
}
} // namespace

bool broadcastChunk::takeOver (AudioMetadata& metadata, int format, double sampleRate, int numChannels, juce::String& warning)
{
    if (metadata.broadcast.empty() || ! holdsBroadcastChunk (format))
        return false;

    size_t leftOut = 0;
    const auto codingHistory = history (historyLines (metadata.broadcast), codingLine (format, sampleRate, numChannels), leftOut);
    if (leftOut > 0)
        warning = "the broadcast chunk's coding history leaves out its oldest " + (leftOut == 1 ? juce::String ("line") : juce::String ((int) leftOut) + " lines")
                  + ", as the whole would pass what readers of the chunk take ("
                  + juce::String ((int) mostChunkBytes) + " bytes)";

    metadata.chunks.push_back ({ chunkId, chunkForMaster (metadata.broadcast, codingHistory) });
    metadata.broadcast.clear();
    return true;
}

void broadcastChunk::writeLoudness (ReplacingFile& file, const juce::File& target, Loudness& written)
{
    const auto at = chunkDataOffset (file);
    if (at < 0)
        fail (target, "the broadcast chunk written for its loudness is not to be found in the file");

    const auto range = written.rangeLu();
    const std::array<int16_t, 5> figures { hundredths (written.integratedLufs()),
                                           range ? hundredths (*range) : notCalculated,
                                           hundredths (written.truePeakDbtp()),
                                           hundredths (written.maxMomentaryLufs()),
                                           hundredths (written.maxShortTermLufs()) };
    std::vector<char> bytes (reservedAt - loudnessAt);
    for (size_t i = 0; i < figures.size(); ++i)
        putLittleEndian (bytes, i * sizeof (int16_t), (uint16_t) figures[i], sizeof (int16_t));

    file.seek (at + (juce::int64) loudnessAt, SEEK_SET);
    file.write (bytes.data(), (juce::int64) bytes.size());
}
