/*
 * Reads an audio file's metadata through libsndfile, adjusts its sample positions for the mastered
 * audio, and writes it into the output file, reporting what cannot go in. readFrom gathers the
 * text tags, the broadcast, cart and instrument blocks, the cue points, the channel map and a
 * fixed list of other chunks; for RF64 and AIFF, readMarkers then replaces the cue points and
 * instrument with ones parsed from the raw chunks. The blocks are raw bytes laid out as
 * libsndfile's structs and cast in place, and an empty block always means "absent".
 * dropPositionsBeyond sets the counts that notCarriedBy reports, and writeTo hands everything to
 * the output, with writeMarkers choosing by container whether libsndfile writes the markers or
 * this code builds the chunks.
 */
#include "AudioMetadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

namespace
{
// libsndfile refuses blocks of 16 kB and more.
typedef SF_BROADCAST_INFO_VAR (16000) BroadcastInfo;
typedef SF_CART_INFO_VAR (16000) CartInfo;

// Chunks that the writer does not write from the fields above and that stay true of the
// mastered audio. A chunk of levels or peaks (levl, PEAK) describes the old samples, and a
// material identifier (umid) the old material, so neither is among them.
constexpr std::array<const char*, 9> carriedChunks { "iXML", "axml", "acid", "trkn", "inst", "ID3 ", "id3 ", "basc", "cate" };

// Sizes the block to the whole libsndfile struct and lets sf_command fill it; a failed command
// gives an empty block, which writeTo and the rescaling code treat as "the file has none".
template <typename Info>
std::vector<char> readBlock (SNDFILE* file, int command)
{
    std::vector<char> block (sizeof (Info));
    return sf_command (file, command, block.data(), (int) block.size()) == SF_TRUE ? block : std::vector<char>();
}

// The block takes the layout of libsndfile's cue list: a 32-bit count followed by that many
// points, so three cues take 4 + 3 * sizeof (SF_CUE_POINT) bytes. No cues, or a failed query, give
// an empty block.
std::vector<char> readCues (SNDFILE* file)
{
    uint32_t count = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &count, sizeof (count)) != SF_TRUE || count == 0)
        return {};

    std::vector<char> cues (sizeof (uint32_t) + count * sizeof (SF_CUE_POINT));
    return sf_command (file, SFC_GET_CUE, cues.data(), (int) cues.size()) == SF_TRUE ? cues : std::vector<char>();
}

// Every chunk with a carried id is kept, duplicates included, in the order of carriedChunks and
// then of the file. A chunk whose size or data cannot be read is left out without a message.
std::vector<AudioMetadata::Chunk> readCarriedChunks (SNDFILE* file)
{
    // An iterator over all chunks does not tell their ids, so each carried id is asked for.
    std::vector<AudioMetadata::Chunk> chunks;
    for (const auto* id : carriedChunks)
    {
        SF_CHUNK_INFO wanted {};
        std::strcpy (wanted.id, id);
        wanted.id_size = 4;
        for (auto* iterator = sf_get_chunk_iterator (file, &wanted); iterator != nullptr; iterator = sf_next_chunk_iterator (iterator))
        {
            SF_CHUNK_INFO info {};
            if (sf_get_chunk_size (iterator, &info) != SF_ERR_NO_ERROR)
                continue;

            AudioMetadata::Chunk chunk { id, std::vector<char> (info.datalen) };
            info.data = chunk.data.data();
            if (sf_get_chunk_data (iterator, &info) == SF_ERR_NO_ERROR)
                chunks.push_back (std::move (chunk));
        }
    }

    return chunks;
}
} // namespace

// The order matters: readMarkers runs after the instrument and cues are read, so for RF64 and AIFF
// its parsed values replace what libsndfile gave.
AudioMetadata AudioMetadata::readFrom (SNDFILE* file)
{
    AudioMetadata metadata;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const auto* text = sf_get_string (file, type))
            metadata.strings.emplace_back (type, text);

    metadata.broadcast = readBlock<BroadcastInfo> (file, SFC_GET_BROADCAST_INFO);
    metadata.cart = readBlock<CartInfo> (file, SFC_GET_CART_INFO);
    metadata.instrument = readBlock<SF_INSTRUMENT> (file, SFC_GET_INSTRUMENT);
    metadata.cues = readCues (file);
    metadata.readMarkers (file);

    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    // The map gets one entry per channel; a file reporting no channels leaves it empty, so no map
    // is asked for and channelMap stays empty.
    std::vector<int> map ((size_t) std::max (0, info.channels));
    if (! map.empty() && sf_command (file, SFC_GET_CHANNEL_MAP_INFO, map.data(), (int) (map.size() * sizeof (int))) == SF_TRUE)
        metadata.channelMap = map;

    metadata.chunks = readCarriedChunks (file);
    return metadata;
}

// Multiplies every stored sample position by ratio and rounds to the nearest integer: with ratio
// 2, a cue at 44100 moves to 88200.
void AudioMetadata::rescalePositions (double ratio)
{
    if (ratio == 1.0)
        return;

    // The cast brings the rounded value back to the position's own type, so 32-bit positions stay
    // 32-bit and the 64-bit time reference stays 64-bit.
    auto scaled = [ratio] (auto position) { return (decltype (position)) std::llround ((double) position * ratio); };

    if (! broadcast.empty())
    {
        auto& info = *reinterpret_cast<BroadcastInfo*> (broadcast.data());
        // The broadcast time reference is one 64-bit count split into two 32-bit halves; they are
        // joined, scaled and split again. A high half of 1 and low half of 0 is 4294967296.
        const auto reference = scaled (((uint64_t) info.time_reference_high << 32) | info.time_reference_low);
        info.time_reference_low = (uint32_t) reference;
        info.time_reference_high = (uint32_t) (reference >> 32);
    }

    if (! cues.empty())
    {
        auto* points = reinterpret_cast<SF_CUE_POINT*> (cues.data() + sizeof (uint32_t));
        // The count comes from the block's size, not from the count stored at its start.
        const auto count = (cues.size() - sizeof (uint32_t)) / sizeof (SF_CUE_POINT);
        for (size_t i = 0; i < count; ++i)
        {
            points[i].position = scaled (points[i].position);
            points[i].sample_offset = scaled (points[i].sample_offset);
        }
    }

    if (! instrument.empty())
    {
        auto& info = *reinterpret_cast<SF_INSTRUMENT*> (instrument.data());
        // Bounded by 16 so that a stored loop_count past the loops array cannot index beyond it.
        for (int i = 0; i < std::min (info.loop_count, 16); ++i)
        {
            info.loops[i].start = scaled (info.loops[i].start);
            info.loops[i].end = scaled (info.loops[i].end);
        }
    }
}

namespace
{
// Names a tag type for the messages of tagsMissingFrom; a type without a name here is called
// "text".
std::string tagName (int type)
{
    switch (type)
    {
        case SF_STR_TITLE: return "title";
        case SF_STR_COPYRIGHT: return "copyright";
        case SF_STR_SOFTWARE: return "software";
        case SF_STR_ARTIST: return "artist";
        case SF_STR_COMMENT: return "comment";
        case SF_STR_DATE: return "date";
        case SF_STR_ALBUM: return "album";
        case SF_STR_LICENSE: return "licence";
        case SF_STR_TRACKNUMBER: return "track number";
        case SF_STR_GENRE: return "genre";
        default: return "text";
    }
}
} // namespace

// A tag counts as missing when the written file has no string of its type or one that differs from
// the source's text.
std::vector<std::string> AudioMetadata::tagsMissingFrom (SNDFILE* written) const
{
    std::vector<std::string> missing;
    for (const auto& [type, text] : strings)
        if (const auto* kept = sf_get_string (written, type); kept == nullptr || text != kept)
            missing.push_back ("the " + tagName (type) + " tag");

    return missing;
}

std::vector<std::string> AudioMetadata::writeTo (SNDFILE* file) const
{
    // A container that cannot hold a field refuses it; the rest still goes in, and the refusal
    // is told.
    // Tags are told by tagsMissingFrom(): some containers take a tag and do not write it.
    std::vector<std::string> refused;
    // The tags are set without checking the result; tagsMissingFrom reports them once the file is
    // written.
    for (const auto& [type, text] : strings)
        sf_set_string (file, type, text.c_str());

    // Empty blocks are skipped, so a field the source never had is neither set nor reported as
    // refused.
    auto setBlock = [file, &refused] (int command, const std::vector<char>& block, const char* name)
    {
        if (! block.empty() && sf_command (file, command, const_cast<char*> (block.data()), (int) block.size()) != SF_TRUE)
            refused.push_back (name);
    };

    setBlock (SFC_SET_BROADCAST_INFO, broadcast, "the broadcast chunk");
    setBlock (SFC_SET_CART_INFO, cart, "the cart chunk");
    writeMarkers (file);
    // A refused channel map is not added to the returned list.
    if (! channelMap.empty())
        sf_command (file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*> (channelMap.data()), (int) (channelMap.size() * sizeof (int)));

    for (const auto& chunk : chunks)
    {
        SF_CHUNK_INFO info {};
        std::copy (chunk.id.begin(), chunk.id.end(), info.id);
        info.id_size = (unsigned) chunk.id.size();
        info.datalen = (unsigned) chunk.data.size();
        info.data = const_cast<char*> (chunk.data.data());
        if (sf_set_chunk (file, &info) != SF_ERR_NO_ERROR)
            refused.push_back ("the " + chunk.id + " chunk");
    }

    return refused;
}

namespace
{
// Where cue points, loops and the instrument go in a libsndfile format: libsndfile writes them
// into a WAV; into RF64 (its own writer drops them) and AIFF (whose writer leaves out the
// markers beside an instrument, and the instrument always) the tool builds the chunks.
enum class MarkerHome { writtenByLibrary, riffChunks, aiffChunks, none };

// Only the container bits of the format count; the sample format and byte order do not change
// where markers go.
MarkerHome markerHomeOf (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return MarkerHome::writtenByLibrary;
        case SF_FORMAT_RF64: return MarkerHome::riffChunks;
        case SF_FORMAT_AIFF: return MarkerHome::aiffChunks;
        default: return MarkerHome::none;
    }
}

// Byte sizes of RIFF records: a cue point is six 32-bit fields (24), a smpl loop six (24), and the
// smpl header nine (36), matching the fields riffSamplerChunk writes.
constexpr size_t riffCuePointBytes = 24, riffLoopBytes = 24, smplHeaderBytes = 36;
constexpr size_t maxCuePoints = 65535; // far past any real file's, and a bound on memory
constexpr int maxLoops = 16;           // as many as SF_INSTRUMENT holds
constexpr int aiffLoops = 2;           // the sustain and the release loop
// Marker ids are positive 16-bit numbers, so there are no more markers than ids.
constexpr int maxAiffMarkerId = 32767;
// With ids from 1 to 32767, a MARK chunk of at most this many markers always has a free id left
// for add().
constexpr size_t maxAiffMarkers = maxAiffMarkerId;

// smpl's loop types, in the order of libsndfile's SF_LOOP_FORWARD, _BACKWARD, _ALTERNATING.
constexpr std::array<uint32_t, 3> riffLoopTypes { 0, 2, 1 };
// AIFF's play modes for SF_LOOP_NONE, _FORWARD and _ALTERNATING; a backward loop has none.
constexpr int aiffNoLoop = 0, aiffForward = 1, aiffForwardBackward = 2;

// The points start just after the block's 32-bit count.
const SF_CUE_POINT* cuePoints (const std::vector<char>& cues) { return reinterpret_cast<const SF_CUE_POINT*> (cues.data() + sizeof (uint32_t)); }
// Derived from the block's size, so an empty block has no points.
size_t cueCount (const std::vector<char>& cues) { return cues.empty() ? 0 : (cues.size() - sizeof (uint32_t)) / sizeof (SF_CUE_POINT); }

// Clamped to 0 through 16, so a negative or oversized stored count can never index outside
// SF_INSTRUMENT's loops.
int loopCount (const std::vector<char>& instrument)
{
    return instrument.empty() ? 0 : std::clamp (reinterpret_cast<const SF_INSTRUMENT*> (instrument.data())->loop_count, 0, maxLoops);
}

// Little-endian in RIFF, big-endian in AIFF.
class ChunkBytes
{
public:
    explicit ChunkBytes (bool bigEndianOrder) : bigEndian (bigEndianOrder) {}

    // Writes the low `size` bytes of value: 0x0102 as two bytes is 01 02 big-endian and 02 01
    // little-endian.
    void put (uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back ((char) (value >> (8 * (bigEndian ? size - 1 - i : i))));
    }

    // AIFF's counted text, padded to an even length.
    void putText (const char* text)
    {
        // An AIFF name is one length byte then the text, cut at 255 bytes. The whole must be even,
        // so an even length gets a pad byte: "ab" takes 1 + 2 + 1 = 4 bytes.
        const auto length = std::min<size_t> (std::strlen (text), 255);
        put (length, 1);
        bytes.insert (bytes.end(), text, text + length);
        if (length % 2 == 0)
            put (0, 1);
    }

    std::vector<char> bytes;

private:
    bool bigEndian;
};

// A field that the caller has checked lies inside the bytes.
uint32_t readField (const std::vector<char>& bytes, size_t at, int size, bool bigEndian)
{
    // Builds the value from its most significant byte first, reading little-endian fields from
    // their far end: bytes 01 02 read little-endian give 0x0201.
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | (uint8_t) bytes[at + (size_t) (bigEndian ? i : size - 1 - i)];
    return value;
}

uint32_t readLittle32 (const std::vector<char>& bytes, size_t at) { return readField (bytes, at, 4, false); }
uint32_t readBig16 (const std::vector<char>& bytes, size_t at) { return readField (bytes, at, 2, true); }

// Produces the same count-then-points layout as readCues, and an empty block for no points, so the
// result reads as "no cues".
std::vector<char> cueBlockOf (const std::vector<SF_CUE_POINT>& points)
{
    if (points.empty())
        return {};

    std::vector<char> block (sizeof (uint32_t) + points.size() * sizeof (SF_CUE_POINT));
    const auto count = (uint32_t) points.size();
    std::memcpy (block.data(), &count, sizeof (count));
    std::memcpy (block.data() + sizeof (uint32_t), points.data(), points.size() * sizeof (SF_CUE_POINT));
    return block;
}

// Only the first chunk with that id is read; a missing chunk or a failed read gives an empty
// vector, which the parsers below turn into an empty block.
std::vector<char> chunkData (SNDFILE* file, const char* id)
{
    SF_CHUNK_INFO wanted {};
    std::strcpy (wanted.id, id);
    wanted.id_size = 4;
    auto* iterator = sf_get_chunk_iterator (file, &wanted);
    SF_CHUNK_INFO info {};
    if (iterator == nullptr || sf_get_chunk_size (iterator, &info) != SF_ERR_NO_ERROR)
        return {};

    std::vector<char> data (info.datalen);
    info.data = data.data();
    return sf_get_chunk_data (iterator, &info) == SF_ERR_NO_ERROR ? data : std::vector<char>();
}

// Only as many points as the chunk holds, whatever its count says.
std::vector<char> cuesFromRiff (const std::vector<char>& chunk)
{
    if (chunk.size() < sizeof (uint32_t))
        return {};

    // The count is the least of the one the chunk states, the whole 24-byte records that fit after
    // it, and maxCuePoints: a 52-byte chunk claiming 5 yields (52 - 4) / 24 = 2 points.
    const auto count = std::min ({ (size_t) readLittle32 (chunk, 0), (chunk.size() - sizeof (uint32_t)) / riffCuePointBytes, maxCuePoints });
    std::vector<SF_CUE_POINT> points (count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto at = sizeof (uint32_t) + i * riffCuePointBytes;
        auto& point = points[i];
        // A RIFF cue record in order: id, position, chunk id, chunk start, block start, sample
        // offset, each 32-bit little-endian.
        point.indx = (int32_t) readLittle32 (chunk, at);
        point.position = readLittle32 (chunk, at + 4);
        point.fcc_chunk = (int32_t) readLittle32 (chunk, at + 8);
        point.chunk_start = (int32_t) readLittle32 (chunk, at + 12);
        point.block_start = (int32_t) readLittle32 (chunk, at + 16);
        point.sample_offset = readLittle32 (chunk, at + 20);
    }

    return cueBlockOf (points);
}

// libsndfile gives only some of the markers beside an instrument, and each as an offset only:
// an AIFF marker's one position is a WAV cue point's position and offset both. Only the
// markers the chunk holds whole are read, whatever its count says.
std::vector<char> cuesFromAiff (const std::vector<char>& chunk)
{
    // MARK holds a 16-bit count, then per marker a 16-bit id, a 32-bit position and a counted
    // name; the 6 bytes before the name are the id and position.
    constexpr size_t countBytes = 2, markerBytesBeforeName = 6;
    const auto announced = chunk.size() < countBytes ? 0 : std::min<size_t> (readBig16 (chunk, 0), maxCuePoints);
    std::vector<SF_CUE_POINT> points;
    // Stops at the stated count or when the name's length byte at at + 6 would lie outside the
    // chunk.
    for (auto at = countBytes; points.size() < announced && at + markerBytesBeforeName < chunk.size();)
    {
        const auto nameAt = at + markerBytesBeforeName + 1;
        const auto nameLength = (size_t) (uint8_t) chunk[nameAt - 1];
        // A marker whose name runs past the chunk ends the parse, and only the markers before it
        // are kept.
        if (nameAt + nameLength > chunk.size())
            break;

        SF_CUE_POINT point {};
        point.indx = (int16_t) readBig16 (chunk, at);
        // AIFF has one position per marker, so both fields get it, and markerPosition can read the
        // loop ends from sample_offset.
        point.position = point.sample_offset = readField (chunk, at + 2, 4, true);
        std::memcpy (&point.fcc_chunk, "data", 4);
        std::copy_n (chunk.begin() + (std::ptrdiff_t) nameAt, nameLength, point.name);
        points.push_back (point);
        // Steps over the name and its pad byte: a marker at 2 named "ab" has its name at 9 and the
        // next marker at 9 + 2 + 1 = 12.
        at = nameAt + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    }

    return cueBlockOf (points);
}

// Maps a smpl loop type to libsndfile's mode by its index in riffLoopTypes, counted from
// SF_LOOP_FORWARD: type 2 is index 1, SF_LOOP_BACKWARD. A type not in the list gives SF_LOOP_NONE.
int loopModeFromRiff (uint32_t type)
{
    const auto found = std::find (riffLoopTypes.begin(), riffLoopTypes.end(), type);
    return found == riffLoopTypes.end() ? SF_LOOP_NONE : SF_LOOP_FORWARD + (int) (found - riffLoopTypes.begin());
}

// smpl's loop ends are the last sample of the loop; SF_INSTRUMENT's are one past it.
std::vector<char> instrumentFromRiff (const std::vector<char>& chunk)
{
    if (chunk.size() < smplHeaderBytes)
        return {};

    std::vector<char> block (sizeof (SF_INSTRUMENT));
    auto& instrument = *reinterpret_cast<SF_INSTRUMENT*> (block.data());
    // smpl carries no gain or ranges, so the gain is 1 and the upper key and velocity limits 127;
    // the lower limits stay zero from the block's zeroing.
    instrument.gain = 1;
    // The unity note is the header's fourth field (offset 12) and the loop count its eighth
    // (offset 28).
    instrument.basenote = (char) readLittle32 (chunk, 12);
    instrument.velocity_hi = instrument.key_hi = 127;
    instrument.loop_count = (int) std::min ({ (size_t) readLittle32 (chunk, 28), (chunk.size() - smplHeaderBytes) / riffLoopBytes, (size_t) maxLoops });
    for (int i = 0; i < instrument.loop_count; ++i)
    {
        const auto at = smplHeaderBytes + (size_t) i * riffLoopBytes;
        auto& loop = instrument.loops[i];
        // A loop record is id, type at +4, start at +8, last sample at +12, fraction at +16 and
        // play count at +20.
        loop.mode = loopModeFromRiff (readLittle32 (chunk, at + 4));
        loop.start = readLittle32 (chunk, at + 8);
        // Adds one in 64 bits to reach SF_INSTRUMENT's one-past end, kept at the 32-bit maximum so
        // that an end of 0xFFFFFFFF does not wrap to 0.
        loop.end = (uint32_t) std::min<uint64_t> (readLittle32 (chunk, at + 12) + uint64_t { 1 }, std::numeric_limits<uint32_t>::max());
        loop.count = readLittle32 (chunk, at + 20);
    }

    return block;
}

// Writes the cue block back in the record layout that cuesFromRiff reads.
std::vector<char> riffCueChunk (const std::vector<char>& cues)
{
    ChunkBytes chunk (false);
    const auto count = cueCount (cues);
    chunk.put (count, 4);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& point = cuePoints (cues)[i];
        for (const auto field : { (uint32_t) point.indx, point.position, (uint32_t) point.fcc_chunk, (uint32_t) point.chunk_start,
                                  (uint32_t) point.block_start, point.sample_offset })
            chunk.put (field, 4);
    }

    return chunk.bytes;
}

// As libsndfile writes it into a WAV.
std::vector<char> riffSamplerChunk (const std::vector<char>& block, int sampleRate)
{
    const auto& instrument = *reinterpret_cast<const SF_INSTRUMENT*> (block.data());
    const auto loops = loopCount (block);
    ChunkBytes chunk (false);
    chunk.put (0, 4); // manufacturer
    chunk.put (0, 4); // product
    // The sample period in nanoseconds: 1e9 / 44100 is 22675 after truncation. A rate of zero or
    // less is taken as 1.
    chunk.put ((uint32_t) (1.0e9 / std::max (1, sampleRate)), 4); // nanoseconds per sample
    chunk.put ((uint8_t) instrument.basenote, 4);
    chunk.put (0, 4); // pitch fraction
    chunk.put (0, 4); // SMPTE format
    chunk.put (0, 4); // SMPTE offset
    chunk.put ((uint32_t) loops, 4);
    chunk.put (0, 4); // sampler data
    for (int i = 0; i < loops; ++i)
    {
        const auto& loop = instrument.loops[i];
        // The mode's offset from SF_LOOP_FORWARD picks the smpl type, clamped to the table, so
        // SF_LOOP_NONE, one below forward, is written as type 0.
        const auto mode = std::clamp (loop.mode - SF_LOOP_FORWARD, 0, (int) riffLoopTypes.size() - 1);
        chunk.put ((uint32_t) i, 4); // the loop's id
        chunk.put (riffLoopTypes[(size_t) mode], 4);
        chunk.put (loop.start, 4);
        // Turns the one-past end back into smpl's last sample, the reverse of instrumentFromRiff.
        chunk.put (loop.end - 1, 4);
        chunk.put (0, 4); // fraction
        chunk.put (loop.count, 4);
    }

    return chunk.bytes;
}

// AIFF keeps only the first two loops, as sustain and release, and has no backward mode.
bool aiffHoldsLoop (const SF_INSTRUMENT& instrument, int index)
{
    return index < aiffLoops && instrument.loops[index].mode != SF_LOOP_BACKWARD;
}

// A backward loop or no loop becomes AIFF's "no loop".
int aiffPlayMode (int mode)
{
    return mode == SF_LOOP_FORWARD ? aiffForward : mode == SF_LOOP_ALTERNATING ? aiffForwardBackward : aiffNoLoop;
}

int loopModeFromAiff (uint32_t playMode)
{
    return playMode == aiffForward ? SF_LOOP_FORWARD : playMode == aiffForwardBackward ? SF_LOOP_ALTERNATING : SF_LOOP_NONE;
}

// Returns the sample offset of the first cue whose index equals the marker id; cuesFromAiff stores
// each marker's id there, which is how loops find their ends.
std::optional<uint32_t> markerPosition (const std::vector<char>& cues, int id)
{
    for (size_t i = 0; i < cueCount (cues); ++i)
        if (cuePoints (cues)[i].indx == id)
            return cuePoints (cues)[i].sample_offset;
    return {};
}

// libsndfile reads a forward-backward loop as a forward one. A loop that names no marker is none.
std::vector<char> instrumentFromAiff (const std::vector<char>& chunk, const std::vector<char>& cues)
{
    // INST is six single bytes (note, detune, key and velocity ranges), a 16-bit gain at 6, and
    // two 6-byte loops from 8 (mode, begin marker, end marker): 8 + 2 * 6 = 20 bytes.
    constexpr size_t instrumentBytes = 20, firstLoopAt = 8, loopBytes = 6;
    if (chunk.size() < instrumentBytes)
        return {};

    std::vector<char> block (sizeof (SF_INSTRUMENT));
    auto& instrument = *reinterpret_cast<SF_INSTRUMENT*> (block.data());
    instrument.basenote = chunk[0];
    instrument.detune = chunk[1];
    instrument.key_lo = chunk[2];
    instrument.key_hi = chunk[3];
    instrument.velocity_lo = chunk[4];
    instrument.velocity_hi = chunk[5];
    instrument.gain = (int16_t) readBig16 (chunk, 6);
    for (size_t i = 0; i < aiffLoops; ++i)
    {
        const auto at = firstLoopAt + i * loopBytes;
        const auto mode = loopModeFromAiff (readBig16 (chunk, at));
        const auto start = markerPosition (cues, (int16_t) readBig16 (chunk, at + 2));
        const auto end = markerPosition (cues, (int16_t) readBig16 (chunk, at + 4));
        // A loop is kept only with a play mode and both marker ids found among the cues;
        // loop_count counts only those kept, so a release loop may land at index 0.
        if (mode != SF_LOOP_NONE && start && end)
            instrument.loops[instrument.loop_count++] = { mode, *start, *end, 0 };
    }

    return block;
}

// AIFF's markers: the cue points with their own ids where AIFF allows them, then a marker for
// each end of a loop that no cue point marks already, since AIFF's loops name markers.
struct AiffMarkers
{
    struct Marker
    {
        int id;
        uint32_t position;
        const char* name;
    };

    // Adds the cue points first, so that they keep their ids where they can and loop ends at the
    // same position reuse them.
    AiffMarkers (const std::vector<char>& cues, const std::vector<char>& instrument)
    {
        // Room is kept for the loops' four markers.
        for (size_t i = 0; i < std::min (cueCount (cues), maxAiffMarkers - 2 * aiffLoops); ++i)
        {
            const auto& point = cuePoints (cues)[i];
            add (point.indx, point.sample_offset, point.name);
        }

        if (instrument.empty())
            return;

        const auto& info = *reinterpret_cast<const SF_INSTRUMENT*> (instrument.data());
        // A loop AIFF cannot hold keeps the pair {0, 0}, which aiffInstrumentChunk does not use.
        for (int i = 0; i < std::min (loopCount (instrument), aiffLoops); ++i)
            if (aiffHoldsLoop (info, i))
                loopMarkers[(size_t) i] = { idAt (info.loops[i].start), idAt (info.loops[i].end) };
    }

    // Reuses the id of any marker already at that position, a cue or an earlier loop end;
    // otherwise adds an unnamed marker with a fresh id.
    int idAt (uint32_t position)
    {
        for (const auto& marker : markers)
            if (marker.position == position)
                return marker.id;
        return add (0, position, "");
    }

    // Keeps the wanted id when it is from 1 to 32767 and free; otherwise takes the lowest free id.
    // Two cues both numbered 5 give the second id 1 if 1 is free.
    int add (int wantedId, uint32_t position, const char* name)
    {
        auto id = wantedId;
        if (id < 1 || id > maxAiffMarkerId || takenIds.count (id) != 0)
            for (id = 1; takenIds.count (id) != 0; ++id) {}
        takenIds.insert (id);
        markers.push_back ({ id, position, name });
        return id;
    }

    std::vector<char> markChunk() const
    {
        ChunkBytes chunk (true);
        // The marker count is a 16-bit field, which the cap of 32767 markers fits.
        chunk.put (markers.size(), 2);
        for (const auto& marker : markers)
        {
            chunk.put ((uint16_t) marker.id, 2);
            chunk.put (marker.position, 4);
            chunk.putText (marker.name);
        }

        return chunk.bytes;
    }

    std::vector<Marker> markers;
    std::set<int> takenIds;
    std::array<std::pair<int, int>, aiffLoops> loopMarkers {};
};

// Writes the layout instrumentFromAiff reads; a loop AIFF cannot hold goes in as "no loop" with
// marker ids 0.
std::vector<char> aiffInstrumentChunk (const std::vector<char>& block, const AiffMarkers& markers)
{
    const auto& instrument = *reinterpret_cast<const SF_INSTRUMENT*> (block.data());
    ChunkBytes chunk (true);
    for (const auto value : { instrument.basenote, instrument.detune, instrument.key_lo, instrument.key_hi, instrument.velocity_lo, instrument.velocity_hi })
        chunk.put ((uint8_t) value, 1);
    chunk.put ((uint16_t) instrument.gain, 2);
    for (int i = 0; i < aiffLoops; ++i)
    {
        const auto held = i < loopCount (block) && aiffHoldsLoop (instrument, i);
        chunk.put ((uint16_t) (held ? aiffPlayMode (instrument.loops[i].mode) : aiffNoLoop), 2);
        chunk.put ((uint16_t) (held ? markers.loopMarkers[(size_t) i].first : 0), 2);
        chunk.put ((uint16_t) (held ? markers.loopMarkers[(size_t) i].second : 0), 2);
    }

    return chunk.bytes;
}

// Every id handed here is four characters, as id_size states.
void setChunk (SNDFILE* file, const char* id, std::vector<char>& data)
{
    SF_CHUNK_INFO info {};
    std::strcpy (info.id, id);
    info.id_size = 4;
    info.datalen = (unsigned) data.size();
    info.data = data.data();
    sf_set_chunk (file, &info);
}
} // namespace

// For RF64 and AIFF the cue points and instrument are parsed from the raw chunks; other containers
// keep what readFrom got from libsndfile. In AIFF the markers are parsed first because the
// instrument's loops resolve through them.
void AudioMetadata::readMarkers (SNDFILE* file)
{
    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_RF64:
            cues = cuesFromRiff (chunkData (file, "cue "));
            instrument = instrumentFromRiff (chunkData (file, "smpl"));
            break;
        case SF_FORMAT_AIFF:
            cues = cuesFromAiff (chunkData (file, "MARK"));
            instrument = instrumentFromAiff (chunkData (file, "INST"), cues);
            break;
        default: break;
    }
}

void AudioMetadata::writeMarkers (SNDFILE* file) const
{
    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    // Holds the chunks built by this code; it stays empty when libsndfile writes the markers
    // itself or the container has no place for them.
    std::vector<Chunk> built;
    switch (markerHomeOf (info.format))
    {
        case MarkerHome::writtenByLibrary:
            if (! instrument.empty())
                sf_command (file, SFC_SET_INSTRUMENT, const_cast<char*> (instrument.data()), (int) instrument.size());
            if (! cues.empty())
                sf_command (file, SFC_SET_CUE, const_cast<char*> (cues.data()), (int) cues.size());
            break;
        case MarkerHome::riffChunks:
            // RF64's chunks are built in the same layouts that readMarkers parses.
            if (! cues.empty())
                built.push_back ({ "cue ", riffCueChunk (cues) });
            if (! instrument.empty())
                built.push_back ({ "smpl", riffSamplerChunk (instrument, info.samplerate) });
            break;
        case MarkerHome::aiffChunks:
        {
            // The markers first: a reader resolves the instrument's loops through them.
            const AiffMarkers markers (cues, instrument);
            if (! markers.markers.empty())
                built.push_back ({ "MARK", markers.markChunk() });
            if (! instrument.empty())
                built.push_back ({ "INST", aiffInstrumentChunk (instrument, markers) });
            break;
        }
        case MarkerHome::none: break;
    }

    // libsndfile keeps a copy of each chunk's bytes.
    for (auto& chunk : built)
        setChunk (file, chunk.id.c_str(), chunk.data);
}

// A position is kept only if it is no more than the frame count and would still fit 32 bits after
// scaling by ratio: with ratio 2 the bound is about 2147483647.5. With no frame count only the
// 32-bit bound applies.
void AudioMetadata::dropPositionsBeyond (std::optional<int64_t> frames, double ratio)
{
    const auto last = std::min ((double) frames.value_or (std::numeric_limits<int64_t>::max()),
                                (double) std::numeric_limits<uint32_t>::max() / ratio);
    const auto outside = [last] (uint32_t position) { return (double) position > last; };

    std::vector<SF_CUE_POINT> inside;
    for (size_t i = 0; i < cueCount (cues); ++i)
        if (const auto& point = cuePoints (cues)[i]; ! outside (point.position) && ! outside (point.sample_offset))
            inside.push_back (point);
    // The number dropped is kept for notCarriedBy to report.
    cuesPastTheEnd = cueCount (cues) - inside.size();
    cues = cueBlockOf (inside);

    if (instrument.empty())
        return;

    auto& info = *reinterpret_cast<SF_INSTRUMENT*> (instrument.data());
    auto kept = 0;
    // Loops are kept in order and packed to the front; one is dropped if it is empty or reversed
    // (start not before end) or its end lies past the bound.
    for (int i = 0; i < loopCount (instrument); ++i)
        if (info.loops[i].start < info.loops[i].end && ! outside (info.loops[i].end))
            info.loops[kept++] = info.loops[i];
    loopsOutside = loopCount (instrument) - kept;
    info.loop_count = kept;
}

// Lists, as phrases for a message, the markers that the output format cannot hold together with
// those dropPositionsBeyond left out.
std::vector<std::string> AudioMetadata::notCarriedBy (int format) const
{
    // Puts the count before the noun with a plural s: 1 cue point, 2 cue points.
    const auto counted = [] (size_t count, const std::string& noun) { return std::to_string (count) + " " + noun + (count == 1 ? "" : "s"); };
    const auto points = cueCount (cues);
    const auto loops = (size_t) loopCount (instrument);
    std::vector<std::string> dropped;
    if (cuesPastTheEnd > 0)
        dropped.push_back (counted (cuesPastTheEnd, "cue point") + " past the end of the audio");
    if (loopsOutside > 0)
        dropped.push_back (counted ((size_t) loopsOutside, "loop") + " outside the audio");

    // A container with no home for markers loses every cue point and the whole instrument.
    if (markerHomeOf (format) == MarkerHome::none)
    {
        if (points > 0)
            dropped.push_back (counted (points, "cue point"));
        if (! instrument.empty())
            dropped.push_back ("the instrument" + (loops > 0 ? " and its " + counted (loops, "loop") : std::string()));
    }
    else if (markerHomeOf (format) == MarkerHome::aiffChunks)
    {
        // AIFF loses the cue points past its cap of 32763, and every loop beyond the second or
        // played backward.
        if (points > maxAiffMarkers - 2 * aiffLoops)
            dropped.push_back (counted (points - (maxAiffMarkers - 2 * aiffLoops), "cue point") + " past AIFF's number of markers");
        for (size_t i = 0; i < loops; ++i)
            if (! aiffHoldsLoop (*reinterpret_cast<const SF_INSTRUMENT*> (instrument.data()), (int) i))
                dropped.push_back ("loop " + std::to_string (i + 1) + " (AIFF holds two, none backward)");
    }

    return dropped;
}
