#include "AudioMetadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// libsndfile refuses blocks of 16 kB and more.
typedef SF_BROADCAST_INFO_VAR (16000) BroadcastInfo;
typedef SF_CART_INFO_VAR (16000) CartInfo;

// Chunks that the writer does not write from the fields above and that stay true of the
// mastered audio. A chunk of levels or peaks (levl, PEAK) describes the old samples, and a
// material identifier (umid) the old material, so neither is among them.
constexpr std::array<const char*, 10> carriedChunks { "iXML", "axml", "acid", "trkn", "inst", "ID3 ", "id3 ", "INST", "basc", "cate" };

template <typename Info>
std::vector<char> readBlock (SNDFILE* file, int command)
{
    std::vector<char> block (sizeof (Info));
    return sf_command (file, command, block.data(), (int) block.size()) == SF_TRUE ? block : std::vector<char>();
}

std::vector<char> readCues (SNDFILE* file)
{
    uint32_t count = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &count, sizeof (count)) != SF_TRUE || count == 0)
        return {};

    std::vector<char> cues (sizeof (uint32_t) + count * sizeof (SF_CUE_POINT));
    return sf_command (file, SFC_GET_CUE, cues.data(), (int) cues.size()) == SF_TRUE ? cues : std::vector<char>();
}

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

    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    std::vector<int> map ((size_t) std::max (0, info.channels));
    if (! map.empty() && sf_command (file, SFC_GET_CHANNEL_MAP_INFO, map.data(), (int) (map.size() * sizeof (int))) == SF_TRUE)
        metadata.channelMap = map;

    metadata.chunks = readCarriedChunks (file);
    return metadata;
}

void AudioMetadata::rescalePositions (double ratio)
{
    if (ratio == 1.0)
        return;

    auto scaled = [ratio] (auto position) { return (decltype (position)) std::llround ((double) position * ratio); };

    if (! broadcast.empty())
    {
        auto& info = *reinterpret_cast<BroadcastInfo*> (broadcast.data());
        const auto reference = scaled (((uint64_t) info.time_reference_high << 32) | info.time_reference_low);
        info.time_reference_low = (uint32_t) reference;
        info.time_reference_high = (uint32_t) (reference >> 32);
    }

    if (! cues.empty())
    {
        auto* points = reinterpret_cast<SF_CUE_POINT*> (cues.data() + sizeof (uint32_t));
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
        for (int i = 0; i < std::min (info.loop_count, 16); ++i)
        {
            info.loops[i].start = scaled (info.loops[i].start);
            info.loops[i].end = scaled (info.loops[i].end);
        }
    }
}

void AudioMetadata::writeTo (SNDFILE* file) const
{
    // A container that cannot hold a field refuses it; the rest still goes in.
    for (const auto& [type, text] : strings)
        sf_set_string (file, type, text.c_str());

    auto setBlock = [file] (int command, const std::vector<char>& block)
    {
        if (! block.empty())
            sf_command (file, command, const_cast<char*> (block.data()), (int) block.size());
    };

    setBlock (SFC_SET_BROADCAST_INFO, broadcast);
    setBlock (SFC_SET_CART_INFO, cart);
    setBlock (SFC_SET_INSTRUMENT, instrument);
    setBlock (SFC_SET_CUE, cues);
    if (! channelMap.empty())
        sf_command (file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*> (channelMap.data()), (int) (channelMap.size() * sizeof (int)));

    for (const auto& chunk : chunks)
    {
        SF_CHUNK_INFO info {};
        std::copy (chunk.id.begin(), chunk.id.end(), info.id);
        info.id_size = (unsigned) chunk.id.size();
        info.datalen = (unsigned) chunk.data.size();
        info.data = const_cast<char*> (chunk.data.data());
        sf_set_chunk (file, &info);
    }
}
