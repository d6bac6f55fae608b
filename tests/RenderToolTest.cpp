// tavelin-render end to end, on small files this test writes itself.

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
constexpr double sampleRate = 44100.0;

struct Run
{
    int exitCode; // 128 + the signal for a tool ended by one
    juce::String output;
};

// The tool running as a child process, its standard output and error in one pipe.
class Child
{
public:
    // `inChild` runs in the child before the tool starts (limits, signal dispositions).
    explicit Child (const juce::StringArray& arguments, const std::function<void()>& inChild = {})
    {
        std::vector<std::string> words { TAVELIN_RENDER_TOOL };
        for (const auto& argument : arguments)
            words.push_back (argument.toStdString());

        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);

        int ends[2];
        if (pipe (ends) != 0)
            return;

        pid = fork();
        if (pid == 0)
        {
            dup2 (ends[1], STDOUT_FILENO);
            dup2 (ends[1], STDERR_FILENO);
            close (ends[0]);
            close (ends[1]);
            if (inChild)
                inChild();
            execv (argv[0], argv.data());
            _exit (127);
        }

        close (ends[1]);
        output = ends[0];
    }

    void signal (int number) const { kill (pid, number); }

    // Waits for the end. A tool killed by a signal (a sanitizer's abort, a crash, the test's
    // own kill) reads as 128 + the signal, never as success.
    Run finish()
    {
        std::string text;
        char chunk[4096];
        for (ssize_t got; output >= 0 && (got = read (output, chunk, sizeof (chunk))) > 0;)
            text.append (chunk, (size_t) got);
        if (output >= 0)
            close (output);

        int status = 0;
        if (pid < 0 || waitpid (pid, &status, 0) != pid)
            return { -1, "could not run the tool" };

        const auto exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        return { exitCode, juce::String::fromUTF8 (text.data(), (int) text.size()) };
    }

private:
    pid_t pid = -1;
    int output = -1;
};

Run runTool (const juce::StringArray& arguments, const std::function<void()>& inChild = {})
{
    return Child (arguments, inChild).finish();
}

// Every file under a folder, by its path relative to it: a regular file's bytes, a link's
// target. Two snapshots compare equal when nothing was added, removed or changed.
std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path root (folder.getFullPathName().toStdString());
    for (const auto& entry : fs::recursive_directory_iterator (root))
    {
        const auto name = entry.path().lexically_relative (root).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink (entry.path()).string();
        else if (entry.is_regular_file())
        {
            juce::MemoryBlock bytes;
            juce::File (entry.path().string()).loadFileAsData (bytes);
            files[name] = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    }

    return files;
}

std::vector<std::string> hiddenFiles (const juce::File& folder)
{
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : snapshot (folder))
        if (std::filesystem::path (name).filename().string().front() == '.')
            hidden.push_back (name);
    return hidden;
}

// The bytes of every chunk of this id in the file, in their order, as libsndfile finds them.
std::vector<std::string> chunksOf (SNDFILE* sound, const char* id)
{
    SF_CHUNK_INFO wanted {};
    std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
    wanted.id_size = 4;
    std::vector<std::string> chunks;
    for (auto* it = sf_get_chunk_iterator (sound, &wanted); it != nullptr; it = sf_next_chunk_iterator (it))
    {
        SF_CHUNK_INFO chunk {};
        sf_get_chunk_size (it, &chunk);
        std::string bytes (chunk.datalen, '\0');
        chunk.data = bytes.data();
        sf_get_chunk_data (it, &chunk);
        chunks.push_back (bytes);
    }

    return chunks;
}

std::vector<std::string> chunksIn (const juce::File& source, const char* id)
{
    SF_INFO info {};
    auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return {};

    auto chunks = chunksOf (sound, id);
    sf_close (sound);
    return chunks;
}

// What libsndfile tells of a written file.
struct Loaded
{
    juce::AudioBuffer<float> audio;
    SF_INFO info {};
    std::map<int, std::string> strings;
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::vector<std::string> chunks; // id and bytes of every iXML chunk
    int cueCount = 0;
};

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        directory = juce::File::createTempFile ("tavelin-render-test");
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override { directory.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return directory.getChildFile (name); }

    // Writes the audio through libsndfile in the given format; `decorate` adds metadata.
    juce::File writeAs (const juce::String& name, const juce::AudioBuffer<float>& audio, int format,
                        const std::function<void (SNDFILE*)>& decorate = {}, double rate = sampleRate) const
    {
        const auto target = file (name);
        SF_INFO info {};
        info.samplerate = (int) rate;
        info.channels = audio.getNumChannels();
        info.format = format;
        auto* sound = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        EXPECT_NE (sound, nullptr) << name << ": " << sf_strerror (nullptr);
        if (sound == nullptr)
            return target;

        if (decorate)
            decorate (sound);
        std::vector<float> interleaved ((size_t) (audio.getNumSamples() * audio.getNumChannels()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                interleaved[(size_t) (i * audio.getNumChannels() + channel)] = audio.getSample (channel, i);
        sf_writef_float (sound, interleaved.data(), audio.getNumSamples());
        sf_close (sound);
        return target;
    }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits) const
    {
        const auto extension = file (name).getFileExtension();
        const auto container = extension == ".flac" ? SF_FORMAT_FLAC : extension == ".aiff" ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
        const auto sampleFormat = bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
        return writeAs (name, audio, container | sampleFormat);
    }

    static Loaded read (const juce::File& source)
    {
        Loaded loaded;
        auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &loaded.info);
        if (sound == nullptr)
            return loaded;

        const auto numChannels = loaded.info.channels;
        std::vector<float> interleaved ((size_t) (loaded.info.frames * numChannels));
        const auto frames = (int) sf_readf_float (sound, interleaved.data(), loaded.info.frames);
        loaded.audio.setSize (numChannels, frames);
        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
                loaded.audio.setSample (channel, i, interleaved[(size_t) (i * numChannels + channel)]);

        for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
            if (const auto* text = sf_get_string (sound, type))
                loaded.strings[type] = text;

        SF_BROADCAST_INFO broadcast {};
        if (sf_command (sound, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
            loaded.broadcast = broadcast;

        loaded.chunks = chunksOf (sound, "iXML");

        uint32_t cues = 0;
        if (sf_command (sound, SFC_GET_CUE_COUNT, &cues, sizeof (cues)) == SF_TRUE)
            loaded.cueCount = (int) cues;

        sf_close (sound);
        return loaded;
    }

    // A copy of the file with its last quarter missing, as a failed copy leaves it.
    juce::String cutShort (const char* source, const char* name) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        bytes.setSize (bytes.getSize() * 3 / 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the file with one byte changed by `change`, `offset` bytes after the first
    // occurrence of `marker` (or from the start without one).
    juce::String withByte (const char* source, const char* name, const char* marker, size_t offset,
                           const std::function<char (char)>& change) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        auto* begin = static_cast<char*> (bytes.getData());
        const auto at = (size_t) (std::search (begin, begin + bytes.getSize(), marker, marker + std::strlen (marker)) - begin) + offset;
        begin[at] = change (begin[at]);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the WAV file with the 32-bit field `offset` bytes after the chunk tag replaced.
    juce::String withField (const char* source, const char* name, const char* chunk, int offset, juce::uint32 value) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto at = std::search (begin, begin + bytes.getSize(), chunk, chunk + 4) - begin;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (value);
        bytes.copyFrom (&littleEndian, (size_t) (at + offset), 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the file behind an ID3v2 tag (16 bytes of padding), as some taggers write it.
    juce::String withId3Tag (const juce::String& source, const juce::String& name) const
    {
        static constexpr char tag[] = "ID3\x04\0\0\0\0\0\x10";
        juce::MemoryBlock bytes (tag, sizeof (tag) - 1);
        bytes.setSize (bytes.getSize() + 16, true);
        juce::MemoryBlock stream;
        juce::File (source).loadFileAsData (stream);
        bytes.append (stream.getData(), stream.getSize());
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // Two files' bytes one after the other, as tools that join MP3s write them.
    juce::String joined (const char* first, const char* second, const char* name) const
    {
        juce::MemoryBlock bytes;
        file (first).loadFileAsData (bytes);
        juce::MemoryBlock more;
        file (second).loadFileAsData (more);
        bytes.append (more.getData(), more.getSize());
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the MP3 whose Xing (or Info) header announces `frames` frames: the big-endian
    // count follows the tag and its flags.
    juce::String withXingFrames (const char* source, const char* name, juce::uint32 frames) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        const auto at = std::min (text.find ("Xing"), text.find ("Info"));
        const auto bigEndian = juce::ByteOrder::swapIfLittleEndian (frames);
        bytes.copyFrom (&bigEndian, (size_t) at + 8, 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    // A copy of the Ogg file whose last page gives `granule` as its granule position (the count
    // of samples so far), with the page's checksum made to match.
    juce::String withLastGranule (const char* source, const char* name, juce::int64 granule) const
    {
        juce::MemoryBlock bytes;
        file (source).loadFileAsData (bytes);
        auto* begin = static_cast<unsigned char*> (bytes.getData());
        const auto text = std::string (reinterpret_cast<const char*> (begin), bytes.getSize());
        const auto page = text.rfind ("OggS");
        auto* header = begin + page;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint64) granule);
        std::memcpy (header + 6, &littleEndian, 8);

        // Ogg's CRC-32: polynomial 0x04c11db7, most significant bit first, over the page with
        // its checksum field zeroed.
        std::memset (header + 22, 0, 4);
        juce::uint32 crc = 0;
        for (auto* at = header; at < begin + bytes.getSize(); ++at)
        {
            crc ^= (juce::uint32) *at << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }

        const auto checksum = juce::ByteOrder::swapIfBigEndian (crc);
        std::memcpy (header + 22, &checksum, 4);
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name).getFullPathName();
    }

    juce::String withDataSize (const char* source, const char* name, juce::uint32 size) const
    {
        return withField (source, name, "data", 4, size);
    }

    juce::String withSampleRate (const char* source, const char* name, juce::uint32 rate) const
    {
        return withField (source, name, "fmt ", 12, rate);
    }

    juce::File directory;
};

// A quiet, band-limited signal: well under every threshold and unharmed by the filters.
juce::AudioBuffer<float> programme (int numChannels, int numSamples)
{
    auto audio = signals::buffer (signals::sine (sampleRate, 441.0, 0.25f, numSamples), numChannels);
    const auto overtone = signals::sine (sampleRate, 1234.5, 0.1f, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        audio.addFrom (channel, 0, overtone.data(), numSamples, channel == 0 ? 1.0f : -0.5f);

    return audio;
}

int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto best = 0;
    auto bestCorrelation = -1.0e30;
    for (int lag = -8; lag <= 8; ++lag)
    {
        double sum = 0.0;
        for (int i = 100; i < a.getNumSamples() - 100; ++i)
            sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);

        if (sum > bestCorrelation)
        {
            bestCorrelation = sum;
            best = lag;
        }
    }

    return best;
}

// Sets the metadata that each container can hold, for the formats table.
void tag (SNDFILE* sound)
{
    sf_set_string (sound, SF_STR_TITLE, "Side A");
    sf_set_string (sound, SF_STR_ARTIST, "The Test Band");

    SF_BROADCAST_INFO broadcast {};
    std::strcpy (broadcast.description, "Mix 7, final");
    broadcast.time_reference_low = 123456789;
    sf_command (sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));

    SF_CUES cues {};
    cues.cue_count = 2;
    cues.cue_points[0] = { 1, 1000, 0, 0, 0, 1000, "" };
    cues.cue_points[1] = { 2, 9000, 0, 0, 0, 9000, "" };
    sf_command (sound, SFC_SET_CUE, &cues, sizeof (cues));

    static const char ixml[] = "<BWFXML><PROJECT>test</PROJECT></BWFXML>";
    SF_CHUNK_INFO chunk { "iXML", 4, sizeof (ixml), const_cast<char*> (ixml) };
    sf_set_chunk (sound, &chunk);
}

// Whatever of the tags a container holds in the input, its output holds the same.
void expectSameMetadata (const Loaded& original, const Loaded& rendered)
{
    EXPECT_EQ (rendered.strings, original.strings);
    EXPECT_EQ (rendered.broadcast.has_value(), original.broadcast.has_value());
    if (rendered.broadcast && original.broadcast)
    {
        EXPECT_STREQ (rendered.broadcast->description, original.broadcast->description);
        EXPECT_EQ (rendered.broadcast->time_reference_low, original.broadcast->time_reference_low);
    }

    EXPECT_EQ (rendered.cueCount, original.cueCount);
    EXPECT_EQ (rendered.chunks, original.chunks);
}

TEST_F (RenderTool, KeepsFormatLengthAlignmentAndMetadata)
{
    struct Case
    {
        const char* input;
        int format, channels;
        const char* output;
        int writtenFormat; // 0: the input's
    };

    constexpr auto lossy = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    const Case cases[] = {
        { "int16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, "out-int16.wav", 0 },
        { "int24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, "out-int24.wav", 0 },
        { "int32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, "out-int32.wav", 0 },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "out-float.wav", 0 },
        { "extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, "out-extensible.wav", 0 },
        { "small.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, "out-small.rf64", 0 },
        { "float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, "out-float.w64", 0 },
        { "int16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, "out-int16.aiff", 0 },
        { "int24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, "out-int24.aif", 0 },
        { "sowt.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, "out-sowt.aifc", 0 },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, "out-float.aifc", 0 },
        { "int16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, "out-int16.flac", 0 },
        { "int24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, "out-int24.flac", 0 },
        { "lossy.ogg", lossy, 2, "out-lossy.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        writeAs (c.input, programme (c.channels, 22050 + 17), c.format, tag);
        const auto output = file (c.output);

        const auto run = runTool ({ file (c.input).getFullPathName(), output.getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto original = read (file (c.input));
        const auto rendered = read (output);
        EXPECT_EQ (rendered.info.format, c.writtenFormat != 0 ? c.writtenFormat : original.info.format);
        EXPECT_EQ (rendered.info.samplerate, original.info.samplerate);
        EXPECT_EQ (rendered.info.channels, c.channels);
        EXPECT_EQ (rendered.info.frames, original.info.frames);
        EXPECT_EQ (bestLag (original.audio, rendered.audio), 0);
        if (c.format != lossy)
            expectSameMetadata (original, rendered);
    }

    // The table holds what it claims: a plain WAV carries every kind of tag.
    const auto wav = read (file ("out-int16.wav"));
    EXPECT_EQ (wav.strings.at (SF_STR_TITLE), "Side A");
    EXPECT_TRUE (wav.broadcast.has_value());
    EXPECT_EQ (wav.cueCount, 2);
    EXPECT_EQ (wav.chunks.size(), 1u);

    // 32-bit integers stay 32-bit integers: the written words use the low byte that a float
    // or 24-bit path would leave zero.
    SF_INFO info {};
    auto* sound = sf_open (file ("out-int32.wav").getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (sound, nullptr);
    std::vector<int> words ((size_t) (info.frames * info.channels));
    sf_readf_int (sound, words.data(), info.frames);
    sf_close (sound);
    EXPECT_TRUE (std::any_of (words.begin(), words.end(), [] (int word) { return (word & 0xff) != 0; }));
}

// Two cue points and a sampler's instrument with two loops, their positions `ratio` times these.
std::function<void (SNDFILE*)> marks (double ratio)
{
    return [ratio] (SNDFILE* sound)
    {
        const auto at = [ratio] (juce::uint32 position) { return (juce::uint32) std::llround (position * ratio); };
        SF_INSTRUMENT instrument {};
        instrument.gain = 1;
        instrument.basenote = 60;
        instrument.velocity_hi = instrument.key_hi = 127;
        instrument.loop_count = 2;
        instrument.loops[0] = { SF_LOOP_FORWARD, at (1000), at (20000), 0 };
        instrument.loops[1] = { SF_LOOP_ALTERNATING, at (5000), at (9000), 3 };
        sf_command (sound, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument));

        SF_CUES cues {};
        cues.cue_count = 2;
        constexpr auto dataChunk = 0x61746164; // "data" as libsndfile keeps it
        cues.cue_points[0] = { 1, at (1000), dataChunk, 0, 0, at (1000), "" };
        cues.cue_points[1] = { 2, at (9000), dataChunk, 0, 0, at (9000), "" };
        sf_command (sound, SFC_SET_CUE, &cues, sizeof (cues));
    };
}

// Big-endian fields of the given widths, as AIFF stores them, padded as libsndfile pads the
// chunks it is given, to a multiple of four bytes.
std::string aiffFields (std::initializer_list<std::pair<juce::int64, int>> fields)
{
    std::string bytes;
    for (const auto& [value, width] : fields)
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back ((char) (value >> (8 * i)));
    bytes.resize ((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

// Cue points, loops and the instrument go into every container that holds them, at the
// output's rate: into a WAV as libsndfile writes them, into RF64 in the same bytes, into AIFF
// as markers that the instrument's loops name. Where a container holds none of them, a
// warning says what was not carried.
TEST_F (RenderTool, CarriesCuesLoopsAndTheInstrumentWhereverTheyFit)
{
    writeAs ("marked.wav", programme (2, 44100), SF_FORMAT_WAV | SF_FORMAT_PCM_24, marks (1.0));
    writeAs ("cues.aiff", programme (2, 44100), SF_FORMAT_AIFF | SF_FORMAT_PCM_24, [] (SNDFILE* sound)
             {
                 SF_CUES cues {};
                 cues.cue_count = 2;
                 cues.cue_points[0] = { 1, 0, 0, 0, 0, 1000, "" };
                 cues.cue_points[1] = { 2, 0, 0, 0, 0, 9000, "" };
                 sf_command (sound, SFC_SET_CUE, &cues, sizeof (cues));
             });
    for (const auto* copy : { "marked.rf64", "marked.aiff" })
        ASSERT_EQ (runTool ({ file ("marked.wav").getFullPathName(), file (copy).getFullPathName(), "--quiet" }).exitCode, 0);
    ASSERT_EQ (chunksIn (file ("marked.rf64"), "cue ").size(), 1u);
    ASSERT_EQ (chunksIn (file ("marked.rf64"), "smpl").size(), 1u);
    // Counts far past what the chunks hold.
    withField ("marked.rf64", "lying-cues.rf64", "cue ", 8, 0xffffffff);
    withField ("lying-cues.rf64", "lying.rf64", "smpl", 36, 0xffffffff);

    // What libsndfile itself writes into a WAV, at each rate.
    const auto reference = [this] (int rate)
    {
        const auto name = "reference-" + juce::String (rate) + ".wav";
        return writeAs (name, programme (2, 100), SF_FORMAT_WAV | SF_FORMAT_PCM_24, marks (rate / sampleRate), rate);
    };
    const std::map<int, juce::File> references { { 44100, reference (44100) }, { 88200, reference (88200) } };

    enum class Held { asInWav, asAiffMarkers, cuesOnly, none };
    struct Case
    {
        juce::String input, output;
        int rate;
        juce::StringArray extra;
        Held held;
        const char* container; // as the warning names it, where nothing is held
    };

    struct Container
    {
        const char* extension;
        juce::StringArray extra;
        Held held;
        const char* container;
    };

    const Container containers[] = {
        { ".wav", {}, Held::asInWav, nullptr },
        { ".rf64", {}, Held::asInWav, nullptr },
        { ".aiff", {}, Held::asAiffMarkers, nullptr },
        { ".aifc", { "--bits", "float" }, Held::asAiffMarkers, nullptr },
        { ".w64", {}, Held::none, "24-bit Wave64" },
        { ".flac", {}, Held::none, "24-bit FLAC" },
    };

    std::vector<Case> cases;
    for (const auto rate : { 44100, 88200 })
        for (const auto& c : containers)
            cases.push_back ({ "marked.wav", "out-" + juce::String (rate) + c.extension, rate, c.extra, c.held, c.container });

    // libsndfile reads neither chunk from RF64: the tool does, within their sizes.
    cases.push_back ({ "marked.rf64", "from-rf64.rf64", 44100, {}, Held::asInWav, nullptr });
    cases.push_back ({ "marked.rf64", "from-rf64.wav", 88200, {}, Held::asInWav, nullptr });
    cases.push_back ({ "lying.rf64", "from-lying.wav", 44100, {}, Held::asInWav, nullptr });
    // An AIFF marker's one position is a WAV cue point's position and offset both.
    cases.push_back ({ "cues.aiff", "from-aiff.wav", 44100, {}, Held::cuesOnly, nullptr });
    // libsndfile reads only some markers beside an instrument, and a forward-backward loop as
    // a forward one: the tool reads AIFF's chunks itself.
    cases.push_back ({ "marked.aiff", "from-aiff.aiff", 88200, {}, Held::asAiffMarkers, nullptr });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        juce::StringArray arguments { file (c.input).getFullPathName(), file (c.output).getFullPathName(), "--rate", juce::String (c.rate),
                                      "--quiet" };
        arguments.addArray (c.extra);
        auto expectedFiles = snapshot (directory);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto output = file (c.output);
        juce::MemoryBlock written;
        output.loadFileAsData (written);
        expectedFiles[c.output.toStdString()] = std::string (static_cast<const char*> (written.getData()), written.getSize());
        EXPECT_EQ (snapshot (directory), expectedFiles);

        const auto& wav = references.at (c.rate);
        const auto ratio = c.rate / sampleRate;
        const auto at = [ratio] (juce::int64 position) { return std::llround ((double) position * ratio); };
        const auto rendered = read (output);
        switch (c.held)
        {
            case Held::asInWav:
                EXPECT_EQ (chunksIn (output, "cue "), chunksIn (wav, "cue "));
                EXPECT_EQ (chunksIn (output, "smpl"), chunksIn (wav, "smpl"));
                break;
            case Held::cuesOnly:
                EXPECT_EQ (chunksIn (output, "cue "), chunksIn (wav, "cue "));
                EXPECT_TRUE (chunksIn (output, "smpl").empty());
                break;
            case Held::asAiffMarkers:
            {
                // The cue points keep their ids; each loop end no cue point marks gets one.
                const auto markers = aiffFields ({ { 4, 2 }, { 1, 2 }, { at (1000), 4 }, { 0, 2 }, { 2, 2 }, { at (9000), 4 }, { 0, 2 },
                                                   { 3, 2 }, { at (20000), 4 }, { 0, 2 }, { 4, 2 }, { at (5000), 4 }, { 0, 2 } });
                // Note 60, keys and velocities 0 to 127, gain 1; a forward loop from marker 1 to 3,
                // a forward-backward one from 4 to 2.
                const auto instrument = aiffFields ({ { 60, 1 }, { 0, 1 }, { 0, 1 }, { 127, 1 }, { 0, 1 }, { 127, 1 }, { 1, 2 },
                                                      { 1, 2 }, { 1, 2 }, { 3, 2 }, { 2, 2 }, { 4, 2 }, { 2, 2 } });
                EXPECT_EQ (chunksIn (output, "MARK"), std::vector<std::string> { markers });
                EXPECT_EQ (chunksIn (output, "INST"), std::vector<std::string> { instrument });

                SF_INFO info {};
                auto* sound = sf_open (output.getFullPathName().toRawUTF8(), SFM_READ, &info);
                ASSERT_NE (sound, nullptr);
                SF_INSTRUMENT loops {};
                EXPECT_EQ (sf_command (sound, SFC_GET_INSTRUMENT, &loops, sizeof (loops)), SF_TRUE);
                sf_close (sound);
                EXPECT_EQ (loops.loop_count, 2);
                EXPECT_EQ (loops.loops[0].start, at (1000));
                EXPECT_EQ (loops.loops[0].end, at (20000));
                EXPECT_EQ (loops.loops[1].start, at (5000));
                EXPECT_EQ (loops.loops[1].end, at (9000));
                break;
            }
            case Held::none:
                EXPECT_EQ (rendered.cueCount, 0);
                EXPECT_EQ (run.output.trimEnd(), juce::String ("tavelin-render: warning: not carried into the ") + c.container
                                                     + ": 2 cue points, the instrument and its 2 loops");
                break;
        }

        if (c.held != Held::none)
        {
            EXPECT_EQ (run.output, "");
        }
    }

    // libsndfile reads back what it wrote into the WAV, at the new rate.
    const auto wav = read (file ("out-88200.wav"));
    EXPECT_EQ (wav.cueCount, 2);
    EXPECT_EQ (wav.info.samplerate, 88200);

    // Positions past the end of the audio (one cue point, both loops) are named, never written.
    writeAs ("short.wav", programme (2, 4410), SF_FORMAT_WAV | SF_FORMAT_PCM_24, marks (1.0));
    for (const auto* output : { "short-out.wav", "short.aiff", "short.rf64" })
    {
        SCOPED_TRACE (output);
        const auto run = runTool ({ file ("short.wav").getFullPathName(), file (output).getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.startsWith ("tavelin-render: warning: not carried into the 24-bit ")) << run.output;
        EXPECT_TRUE (run.output.trimEnd().endsWith (": 1 cue point past the end of the audio, 2 loops outside the audio")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        SF_INFO info {};
        auto* sound = sf_open (file (output).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (sound, nullptr);
        SF_INSTRUMENT instrument {};
        sf_command (sound, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument));
        EXPECT_EQ (instrument.loop_count, 0);
        sf_close (sound);
    }

    EXPECT_EQ (read (file ("short-out.wav")).cueCount, 1);
    EXPECT_EQ (chunksIn (file ("short.rf64"), "cue "), chunksIn (file ("short-out.wav"), "cue "));
}

TEST_F (RenderTool, SettingsChangeTheLevel)
{
    write ("in.wav", programme (2, 44100), 24);

    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("raised.wav").getFullPathName(), "--makeup", "6", "--quiet" }).exitCode, 0);
    const auto original = read (file ("in.wav"));
    const auto raised = read (file ("raised.wav"));
    const auto gainDb = juce::Decibels::gainToDecibels (raised.audio.getRMSLevel (0, 1000, 40000) / original.audio.getRMSLevel (0, 1000, 40000));
    EXPECT_NEAR (gainDb, 6.0f, 0.05f);

    ASSERT_EQ (runTool ({ file ("in.wav").getFullPathName(), file ("squeezed.wav").getFullPathName(), "--threshold", "-24",
                          "--ratio", "3", "--attack", "1", "--release", "3", "--plot", file ("plot.png").getFullPathName() })
                   .exitCode, 0);
    const auto squeezed = read (file ("squeezed.wav"));
    EXPECT_LT (squeezed.audio.getMagnitude (0, 2000, 40000), 0.5f * original.audio.getMagnitude (0, 2000, 40000));

    const auto plot = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    EXPECT_TRUE (plot.isValid());
}

TEST_F (RenderTool, ReadsAndWritesThePluginsSavedState)
{
    TavelinAudioProcessor processor;
    fixtures::setParameter (processor, "threshold", -9.5f);
    fixtures::setParameter (processor, "ratio", 3.0f);
    fixtures::setParameter (processor, "makeup", 2.5f);
    const auto saved = fixtures::savedState (processor);
    ASSERT_TRUE (file ("preset.state").replaceWithData (saved.getData(), saved.getSize()));
    write ("in.wav", programme (1, 4410), 16);

    auto render = [this] (juce::StringArray extra)
    {
        juce::StringArray arguments { file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--quiet",
                                      "--state", file ("preset.state").getFullPathName(),
                                      "--save-state", file ("again.state").getFullPathName() };
        arguments.addArray (extra);
        return runTool (arguments);
    };

    ASSERT_EQ (render ({}).exitCode, 0);
    juce::MemoryBlock again;
    ASSERT_TRUE (file ("again.state").loadFileAsData (again));
    EXPECT_EQ (again, saved);

    // Explicit options win over the state file.
    ASSERT_EQ (render ({ "--makeup", "0" }).exitCode, 0);
    juce::MemoryBlock overridden;
    ASSERT_TRUE (file ("again.state").loadFileAsData (overridden));
    TavelinAudioProcessor restored;
    restored.setStateInformation (overridden.getData(), (int) overridden.getSize());
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("makeup")->load(), 0.0f);
    EXPECT_EQ (restored.parameterState.getRawParameterValue ("threshold")->load(), -9.5f);
}

// A --state file is refused by its size before it is read: a slip that names an audio file, or
// a sparse terabyte that no memory holds, costs nothing. Just over the limit is refused alike.
TEST_F (RenderTool, RefusesAStateFileByItsSizeBeforeReadingIt)
{
    write ("in.wav", programme (2, 4410), 16);
    write ("mix.wav", programme (2, 20 * (int) sampleRate), 24);
    const std::pair<const char*, std::uintmax_t> sizes[] = { { "huge.state", std::uintmax_t (1) << 40 },
                                                             { "just-over.state", SavedState::maxBlockBytes + 1 } };
    for (const auto& [name, size] : sizes)
    {
        ASSERT_TRUE (file (name).create());
        std::filesystem::resize_file (file (name).getFullPathName().toStdString(), size);
    }

    // No snapshot: it would read the terabyte.
    const auto before = directory.findChildFiles (juce::File::findFiles, true).size();
    for (const auto* state : { "mix.wav", "huge.state", "just-over.state" })
    {
        const auto run = runTool ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--state", file (state).getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << state << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("bytes, more than any saved state")) << state << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << state << ": " << run.output;
    }

    EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, true).size(), before);
    EXPECT_FALSE (file ("out.wav").exists());
}

TEST_F (RenderTool, BadInputFailsCleanlyWithOneLine)
{
    write ("good.wav", programme (2, 4410), 16);
    write ("good.flac", programme (2, 44100), 16);
    write ("three.wav", signals::buffer (signals::noise (0.1f, 1000), 3), 16);
    write ("empty.wav", juce::AudioBuffer<float> (2, 0), 16);
    file ("notaudio.wav").replaceWithText ("this is not audio");
    file ("notes.txt").replaceWithText ("neither is this");
    file ("bad.state").replaceWithText ("VC2! garbage");

    const auto good = file ("good.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    const std::vector<juce::StringArray> cases = {
        { file ("missing.wav").getFullPathName(), out },
        { file ("notaudio.wav").getFullPathName(), out },
        { file ("notes.txt").getFullPathName(), out },
        { file ("three.wav").getFullPathName(), out },
        { file ("empty.wav").getFullPathName(), out },
        { good, "/nonexistent-directory/out.wav" },
        { good, good },
        { good, out, "--threshold", "5" },
        { good, out, "--makeup", "-1" },
        { good, out, "--makeup", "loud" },
        { good, out, "--ratio", "1.5" },
        { good, out, "--attack", "4" },
        { good, out, "--block", "0" },
        { good, out, "--release" },
        { good, out, "--knee", "2" },
        { good, out, "--target-lufs", "5" },
        { good, out, "--target-lufs", "-14", "--makeup", "3" },
        { good, out, "--max-true-peak", "nan" },
        { good, out, "--jobs", "0" },
        { good, "-o", file ("missing-folder").getFullPathName() },
        { good, "-o" },
        { good, file ("good.flac").getFullPathName(), out },
        { good, good, "-o", directory.getFullPathName() },
        { good, "-o", directory.getFullPathName() },
        { good, "-o", file ("sub").getFullPathName(), "--plot", file ("plot.png").getFullPathName() },
        { good, out, "--state", file ("bad.state").getFullPathName() },
        { good, out, "--state", file ("missing.state").getFullPathName() },
        { good },
        { cutShort ("good.wav", "cut.wav"), out },
        { cutShort ("good.flac", "cut.flac"), file ("out.flac").getFullPathName() },
        { withDataSize ("good.wav", "huge-data.wav", 0x7ffffff0), out },
        { withField ("good.wav", "huge-chunk.wav", "fmt ", 4, 0xfffffff0), out },
        { withSampleRate ("good.wav", "8hz.wav", 8), out },
        { withSampleRate ("good.wav", "4mhz.wav", 4000000), out },
    };

    ASSERT_TRUE (file ("sub").createDirectory());
    const auto before = directory.findChildFiles (juce::File::findFiles, true).size();
    for (const auto& arguments : cases)
    {
        const auto run = runTool (arguments);
        const auto described = arguments.joinIntoString (" ");
        EXPECT_NE (run.exitCode, 0) << described;
        EXPECT_TRUE (run.output.startsWith ("tavelin-render: ")) << described << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
        EXPECT_EQ (directory.findChildFiles (juce::File::findFiles, true).size(), before) << described;
    }

    EXPECT_TRUE (file ("good.wav").existsAsFile());
}

// A FLAC stream of a width that libsndfile does not decode, written with libFLAC itself.
void writeFlac (const juce::File& target, int bits, int numFrames)
{
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) bits);
    FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) sampleRate);
    ASSERT_EQ (FLAC__stream_encoder_init_file (encoder, target.getFullPathName().toRawUTF8(), nullptr, nullptr),
               FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const auto audio = programme (2, numFrames);
    std::vector<FLAC__int32> interleaved;
    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            interleaved.push_back ((FLAC__int32) std::lround (audio.getSample (channel, i) * std::ldexp (1.0, bits - 1)));
    EXPECT_TRUE (FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) numFrames));
    EXPECT_TRUE (FLAC__stream_encoder_finish (encoder));
    FLAC__stream_encoder_delete (encoder);
}

// A file refused for its sample width says so, not that its format is unknown.
TEST_F (RenderTool, NamesTheWidthOfAFlacStreamItCannotRead)
{
    for (const auto bits : { 20, 32 })
    {
        const auto input = file ("in-" + juce::String (bits) + ".flac");
        writeFlac (input, bits, 4410);
        const auto before = snapshot (directory);
        const auto run = runTool ({ input.getFullPathName(), file ("out.flac").getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("is a " + juce::String (bits) + "-bit FLAC stream")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (snapshot (directory), before) << bits;
    }
}

// 8-bit samples are unsigned in a WAV and signed in FLAC; either container takes the other's.
TEST_F (RenderTool, WritesEightBitSamplesInEachContainersOwnWay)
{
    const std::pair<int, const char*> cases[] = {
        { SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.flac" },
        { SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "out.wav" },
        { SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.aiff" },
    };

    auto loud = programme (2, 22050);
    loud.applyGain (3.0f);
    for (const auto& [format, output] : cases)
    {
        SCOPED_TRACE (output);
        const auto input = writeAs ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ? "in.wav" : "in.aiff", loud, format);
        const auto run = runTool ({ input.getFullPathName(), file (output).getFullPathName(), "--threshold", "0", "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto original = read (input);
        const auto rendered = read (file (output));
        EXPECT_EQ (audioFormats::bitsPerSample (rendered.info.format), 8);
        EXPECT_EQ (rendered.info.frames, original.info.frames);
        // The same level, within the 8-bit dither's noise.
        EXPECT_NEAR (rendered.audio.getRMSLevel (0, 1000, 20000) / original.audio.getRMSLevel (0, 1000, 20000), 1.0f, 0.02f);
    }
}

// Taggers put an ID3v2 tag before a FLAC or MP3 stream; the stream behind it is read as usual.
TEST_F (RenderTool, ReadsAStreamBehindAnId3Tag)
{
    writeAs ("plain.flac", programme (2, 22050 + 17), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAs ("plain.mp3", programme (2, 22050 + 17), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);

    const std::pair<const char*, const char*> cases[] = { { "plain.flac", "out.flac" }, { "plain.mp3", "out.wav" } };
    for (const auto& [plain, output] : cases)
    {
        SCOPED_TRACE (plain);
        const auto tagged = withId3Tag (file (plain).getFullPathName(), juce::String ("tagged-") + plain);
        const auto run = runTool ({ tagged, file (output).getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (read (file (output)).info.frames, read (file (plain)).info.frames);
    }
}

// A compressed stream is read to its real end, silently, whatever its header says. MP3s joined
// end to end keep the first one's Xing header and are mastered whole, lined up with the input.
// A stream with fewer frames than its header announces is cut short, one whose format changes
// midway is not one stream, and an Ogg whose last page counts fewer samples than an earlier
// one would end early: all are refused, with nothing written.
TEST_F (RenderTool, ReadsEveryStreamToItsRealEnd)
{
    constexpr auto mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    constexpr int oneSecond = 44100, twoSeconds = 88200, mpegFrame = 1152;
    const auto title = [] (SNDFILE* sound) { sf_set_string (sound, SF_STR_TITLE, "Side A"); };
    writeAs ("first.mp3", programme (2, oneSecond), mp3, title);
    writeAs ("second.mp3", programme (2, twoSeconds), mp3);
    writeAs ("other-rate.mp3", programme (2, 48000), mp3, {}, 48000.0);
    writeAs ("two.ogg", programme (2, twoSeconds), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const auto first = read (file ("first.mp3"));
    ASSERT_EQ (first.info.frames, oneSecond);

    // After the first stream's delay everything is kept: between joined streams the first's
    // padding, the second's header frame and delay, and at the end the last padding, all
    // under four frames, which are the stream's own.
    struct Kept
    {
        juce::String input;
        juce::int64 fewestFrames, mostFrames;
    };

    const Kept kept[] = {
        { joined ("first.mp3", "second.mp3", "joined.mp3"), oneSecond + twoSeconds, oneSecond + twoSeconds + 4 * mpegFrame },
        { withXingFrames ("first.mp3", "understated.mp3", 10), oneSecond, oneSecond + mpegFrame },
    };

    for (const auto& [input, fewestFrames, mostFrames] : kept)
    {
        SCOPED_TRACE (input);
        const auto run = runTool ({ input, file ("out.wav").getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output, "");

        const auto rendered = read (file ("out.wav"));
        EXPECT_GE (rendered.info.frames, fewestFrames);
        EXPECT_LE (rendered.info.frames, mostFrames);
        EXPECT_EQ (bestLag (first.audio, rendered.audio), 0);
        EXPECT_GT (rendered.audio.getRMSLevel (0, (int) rendered.info.frames - oneSecond / 2, oneSecond / 2), 0.1f);
        EXPECT_EQ (rendered.strings.count (SF_STR_TITLE) == 1 ? rendered.strings.at (SF_STR_TITLE) : "", "Side A");
    }

    const std::pair<juce::String, const char*> refused[] = {
        { withXingFrames ("first.mp3", "overstated.mp3", 3 * oneSecond / mpegFrame), "its Xing header announces" },
        { cutShort ("first.mp3", "cut.mp3"), "its Xing header announces" },
        { joined ("first.mp3", "other-rate.mp3", "two-rates.mp3"), "its format changes midway, from 44100 Hz stereo to 48000 Hz stereo" },
        { withLastGranule ("two.ogg", "early-end.ogg", oneSecond), "granule position is before an earlier one's" },
    };

    file ("out.wav").deleteFile();
    for (const auto& [input, says] : refused)
    {
        SCOPED_TRACE (input);
        const auto before = snapshot (directory);
        const auto run = runTool ({ input, file ("out.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (says)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (snapshot (directory), before);
    }
}

// Runs that would write over a file they read, or write two files into one, are refused before
// anything is written: every file in the folder keeps its bytes and nothing is added.
TEST_F (RenderTool, NeverWritesOverItsInputsOrTwiceIntoOneFile)
{
    write ("mix.wav", programme (2, 4410), 24);
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("sub/old.wav").replaceWithText ("an earlier master"));
    const auto preset = fixtures::savedState (*fixtures::preparedProcessor (sampleRate, 512));
    ASSERT_TRUE (file ("preset.state").replaceWithData (preset.getData(), preset.getSize()));
    ASSERT_EQ (symlink (directory.getFullPathName().toRawUTF8(), file ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (file ("mix.wav").getFullPathName().toRawUTF8(), file ("sub/hard.wav").getFullPathName().toRawUTF8()), 0);

    const auto mix = file ("mix.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();
    auto path = [this] (const char* name) { return directory.getFullPathName() + "/" + name; };

    const std::vector<juce::StringArray> cases = {
        { mix, out, "--save-state", mix },
        { mix, out, "--plot", out },
        { mix, out, "--plot", mix },
        { mix, out, "--save-state", out },
        { mix, out, "--state", path ("preset.state"), "--save-state", path ("preset.state") },
        { mix, path ("linked/mix.wav") },
        { mix, path ("sub/hard.wav") },
        { mix, path ("sub/../mix.wav") },
        { mix, path ("./mix.wav") },
        { mix, path ("sub") },
        { mix, out, "--plot", path ("sub/Level.png"), "--save-state", path ("sub/level.png") },
        { mix, "-o", directory.getFullPathName() },
        { mix, "-o", path ("linked") },
        { path ("sub/hard.wav"), "-o", path ("sub") },
        { mix, path ("sub/a.wav"), "-o", path ("sub"), "--target-lufs", "-14", "--save-state", path ("batch.state") },
    };

    const auto before = snapshot (directory);
    for (const auto& arguments : cases)
    {
        const auto described = arguments.joinIntoString (" ");
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("tavelin-render: ")) << described << ": " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
        EXPECT_EQ (snapshot (directory), before) << described;
    }
}

// Outputs are written as `cp` and a shell's redirection write them: through a symbolic link to
// the file it leads to (the link stays), keeping that file's mode. A file that may not be
// replaced is refused before any input is read (a cut-short input shows it: read, it would
// fail with exit 1), even for root, whom a missing write bit does not stop.
TEST_F (RenderTool, WritesThroughLinksAndKeepsTheModeAsCpDoes)
{
    write ("mix.wav", programme (2, 4410), 24);
    const auto mix = file ("mix.wav").getFullPathName();
    const auto cut = cutShort ("mix.wav", "cut.wav");
    ASSERT_EQ (runTool ({ mix, file ("reference.wav").getFullPathName(), "--quiet" }).exitCode, 0);
    juce::MemoryBlock reference;
    ASSERT_TRUE (file ("reference.wav").loadFileAsData (reference));

    const auto place = [this] (const char* name, const char* text, mode_t mode)
    {
        ASSERT_TRUE (file (name).getParentDirectory().createDirectory());
        ASSERT_TRUE (file (name).replaceWithText (text));
        ASSERT_EQ (chmod (file (name).getFullPathName().toRawUTF8(), mode), 0);
    };
    const auto linkTo = [this] (const juce::String& target, const char* name)
    {
        ASSERT_EQ (symlink (target.toRawUTF8(), file (name).getFullPathName().toRawUTF8()), 0) << name;
    };

    place ("v3.wav", "an earlier master", 0640);
    linkTo ("v3.wav", "latest.wav");
    linkTo ("latest.wav", "chain.wav");
    place ("old/v2.wav", "an earlier master", 0604);
    linkTo ("old/v2.wav", "relative-into-folder.wav");
    linkTo (file ("old/v2.wav").getFullPathName(), "absolute.wav");
    linkTo ("fresh.wav", "dangling.wav");
    linkTo ("fresh2.wav", "dangling2.wav");
    linkTo ("mix.wav", "to-input.wav");
    linkTo ("loop-b.wav", "loop-a.wav");
    linkTo ("loop-a.wav", "loop-b.wav");
    place ("readonly.wav", "an earlier master", 0444);
    linkTo ("readonly.wav", "readonly-link.wav");
    place ("hard-a.wav", "an earlier master", 0644);
    ASSERT_EQ (link (file ("hard-a.wav").getFullPathName().toRawUTF8(), file ("hard-b.wav").getFullPathName().toRawUTF8()), 0);
    place ("v4.wav", "an earlier master", 0600);
    ASSERT_TRUE (file ("batch").createDirectory());
    linkTo ("../v4.wav", "batch/mix.wav");
    place ("readonly-batch/cut.wav", "an earlier master", 0400);

    struct Case
    {
        juce::StringArray arguments;
        const char* written; // the file that receives the master; none: refused, exit 2
        mode_t mode;         // the written file's mode, kept; 0: a new file's
        const char* said;    // in the refusal
    };

    auto path = [this] (const char* name) { return file (name).getFullPathName(); };
    const Case cases[] = {
        { { mix, path ("latest.wav") }, "v3.wav", 0640, nullptr },
        { { mix, path ("chain.wav") }, "v3.wav", 0640, nullptr },
        { { mix, path ("relative-into-folder.wav") }, "old/v2.wav", 0604, nullptr },
        { { mix, path ("absolute.wav") }, "old/v2.wav", 0604, nullptr },
        { { mix, path ("dangling.wav") }, "fresh.wav", 0, nullptr },
        { { mix, "-o", path ("batch") }, "v4.wav", 0600, nullptr },
        { { mix, path ("to-input.wav") }, nullptr, 0, "which is read" },
        { { mix, path ("dangling2.wav"), "--save-state", path ("fresh2.wav") }, nullptr, 0, "would be one file" },
        { { mix, path ("loop-a.wav") }, nullptr, 0, "round in a circle" },
        { { cut, path ("readonly.wav") }, nullptr, 0, "read-only" },
        { { cut, path ("readonly-link.wav") }, nullptr, 0, "read-only" },
        { { cut, path ("out.wav"), "--plot", path ("readonly.wav") }, nullptr, 0, "read-only" },
        { { cut, "-o", path ("readonly-batch") }, nullptr, 0, "read-only" },
        { { cut, path ("hard-b.wav") }, nullptr, 0, "hard link" },
    };

    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        auto expected = snapshot (directory);
        auto arguments = c.arguments;
        arguments.add ("--quiet");
        const auto run = runTool (arguments);
        if (c.written == nullptr)
        {
            EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
            EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << described << ": " << run.output;
            EXPECT_EQ (snapshot (directory), expected) << described;
            continue;
        }

        // Every link stays as it was, and the file behind them holds the master.
        EXPECT_EQ (run.exitCode, 0) << described << ": " << run.output;
        expected[c.written] = std::string (static_cast<const char*> (reference.getData()), reference.getSize());
        EXPECT_EQ (snapshot (directory), expected) << described;
        struct stat status {};
        ASSERT_EQ (lstat (path (c.written).toRawUTF8(), &status), 0) << described;
        EXPECT_TRUE (S_ISREG (status.st_mode)) << described;
        if (c.mode != 0)
        {
            EXPECT_EQ (status.st_mode & 07777, c.mode) << described;
        }
    }
}

// Runs that fail halfway (a full disk, a damaged file) leave no file of their own behind and an
// existing output exactly as it was.
TEST_F (RenderTool, AFailedRunLeavesNothingAndTheOldOutputAsItWas)
{
    write ("mix.wav", programme (2, 44100), 24);
    writeAs ("mix.flac", programme (2, 44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an earlier master"));
    ASSERT_TRUE (file ("out.flac").replaceWithText ("an earlier master"));

    // libFLAC puts the stream's MD5 after "fLaC" and the STREAMINFO header, 26 bytes in; a
    // frame's CRC guards its bytes.
    const auto flipped = withByte ("mix.flac", "bad-frame.flac", "fLaC", 20000, [] (char b) { return (char) (b ^ 0x10); });
    const auto wrongSum = withByte ("mix.flac", "bad-sum.flac", "fLaC", 26, [] (char b) { return (char) (b ^ 0x01); });
    const auto taggedWrongSum = withId3Tag (wrongSum, "tagged-bad-sum.flac");

    // Float samples that are no numbers; a container libsndfile reads but the tool does not.
    auto notANumber = programme (2, 44100);
    notANumber.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());
    write ("nan.wav", notANumber, 32);
    auto infinite = programme (2, 44100);
    infinite.setSample (0, 100, -std::numeric_limits<float>::infinity());
    write ("infinite.wav", infinite, 32);
    writeAs ("mix.au", programme (2, 44100), SF_FORMAT_AU | SF_FORMAT_PCM_16);
    // Finite (peaks near 3e38), but so far beyond full scale that mid and side overflow.
    auto huge = programme (2, 44100);
    huge.applyGain (8.5e19f);
    huge.applyGain (1.0e19f);
    write ("huge.wav", huge, 32);

    // A disk that takes no more than 64 kB of this run's files: writes fail as on a full one.
    const auto smallDisk = []
    {
        const rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit (RLIMIT_FSIZE, &limit);
        std::signal (SIGXFSZ, SIG_IGN);
    };

    struct Case
    {
        juce::StringArray arguments;
        std::function<void()> inChild;
        const char* said;
    };

    const Case cases[] = {
        { { file ("mix.wav").getFullPathName(), file ("out.wav").getFullPathName() }, smallDisk, "cannot write" },
        { { file ("mix.wav").getFullPathName(), "-o", file ("sub").getFullPathName() }, smallDisk, "cannot write" },
        { { flipped, file ("out.flac").getFullPathName() }, {}, "damaged" },
        { { wrongSum, file ("out.flac").getFullPathName() }, {}, "MD5" },
        { { taggedWrongSum, file ("out.flac").getFullPathName() }, {}, "MD5" },
        { { file ("nan.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
        { { file ("infinite.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
        { { file ("mix.au").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a WAV, RF64, Wave64, AIFF, FLAC, Ogg or MP3 file" },
        { { file ("huge.wav").getFullPathName(), file ("out.wav").getFullPathName() }, {}, "not a finite number" },
    };

    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("sub/mix.wav").replaceWithText ("an earlier master"));
    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        const auto run = runTool (c.arguments, c.inChild);
        EXPECT_EQ (run.exitCode, 1) << described << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
        EXPECT_EQ (snapshot (directory), before) << described;
    }
}

// Ctrl-C, kill or a closed terminal in the middle of a long run: every worker stops, every
// unfinished file is deleted, an existing output keeps its bytes, and the tool ends by the
// signal itself, as a shell loop around it expects.
TEST_F (RenderTool, AnInterruptedRunCleansUpAndEndsByTheSignal)
{
    // Long enough at one frame per block to be stopped halfway on any machine.
    write ("long.wav", programme (2, 20 * (int) sampleRate), 24);
    write ("other.wav", programme (2, 20 * (int) sampleRate), 16);
    ASSERT_TRUE (file ("out").createDirectory());
    ASSERT_TRUE (file ("out/long.wav").replaceWithText ("an earlier master"));
    ASSERT_TRUE (file ("single.wav").replaceWithText ("an earlier master"));

    struct Case
    {
        int signal;
        juce::StringArray arguments;
        // Where the unfinished file shows that the writing is under way; without one, the
        // signal comes during the loudness target's measuring pass, before anything is written.
        std::optional<juce::File> watched;
    };

    const auto single = juce::StringArray { file ("long.wav").getFullPathName(), file ("single.wav").getFullPathName() };
    const Case cases[] = {
        { SIGTERM, single, directory },
        { SIGINT, { file ("long.wav").getFullPathName(), file ("other.wav").getFullPathName(), "-o", file ("out").getFullPathName(), "--jobs", "2" }, file ("out") },
        { SIGHUP, { file ("other.wav").getFullPathName(), file ("long.wav").getFullPathName(), "-o", file ("out").getFullPathName(), "--jobs", "1" }, file ("out") },
        { SIGINT, { single[0], single[1], "--target-lufs", "-14" }, std::nullopt },
    };

    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.addArray ({ "--block", "1", "--quiet" });
        Child child (arguments);

        if (c.watched)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (hiddenFiles (*c.watched).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            EXPECT_FALSE (hiddenFiles (*c.watched).empty()) << c.signal << ": the writing never began";
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }

        child.signal (c.signal);
        const auto run = child.finish();
        EXPECT_EQ (run.exitCode, 128 + c.signal) << run.output;
        EXPECT_TRUE (hiddenFiles (directory).empty()) << c.signal;
        EXPECT_EQ (snapshot (directory), before) << c.signal;
    }
}

// The saved state is written after the render and holds the makeup a loudness target chose:
// rendering again from it gives the same master, byte for byte.
TEST_F (RenderTool, TheSavedStateMakesTheSameMasterAgain)
{
    auto quiet = programme (2, 2 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("in.wav", quiet, 24).getFullPathName();

    const auto targeted = runTool ({ input, file ("first.wav").getFullPathName(), "--target-lufs", "-16", "--threshold", "-20",
                                     "--save-state", file ("used.state").getFullPathName(), "--quiet" });
    ASSERT_EQ (targeted.exitCode, 0) << targeted.output;

    const auto again = runTool ({ input, file ("second.wav").getFullPathName(), "--state", file ("used.state").getFullPathName(), "--quiet" });
    ASSERT_EQ (again.exitCode, 0) << again.output;

    juce::MemoryBlock first, second;
    ASSERT_TRUE (file ("first.wav").loadFileAsData (first));
    ASSERT_TRUE (file ("second.wav").loadFileAsData (second));
    EXPECT_TRUE (first == second);
}

TEST_F (RenderTool, ClippingIsCountedAndTheSafeMakeupNamed)
{
    const auto input = write ("loud.wav", signals::buffer (signals::sine (sampleRate, 441.0, 0.9f, 44100), 2), 24);
    const auto output = file ("out.wav").getFullPathName();

    const auto clipped = runTool ({ input.getFullPathName(), output, "--makeup", "12" });
    EXPECT_EQ (clipped.exitCode, 0) << clipped.output;
    EXPECT_TRUE (clipped.output.contains ("warning: ")) << clipped.output;

    const auto suggestion = clipped.output.fromFirstOccurrenceOf ("a makeup of ", false, false).upToFirstOccurrenceOf (" dB", false, false);
    ASSERT_TRUE (suggestion.isNotEmpty()) << clipped.output;
    EXPECT_GT (clipped.output.fromFirstOccurrenceOf ("warning: ", false, false).getLargeIntValue(), 0) << clipped.output;

    // The report measures the limited samples that the file holds: no peak above full scale.
    const auto written = read (file ("out.wav"));
    EXPECT_LE (written.audio.getMagnitude (0, written.audio.getNumSamples()), 1.0f);
    const auto truePeak = clipped.output.fromFirstOccurrenceOf ("True peak", false, false)
                              .fromFirstOccurrenceOf ("->", false, false).trim().getFloatValue();
    EXPECT_LT (truePeak, 3.0f) << clipped.output;

    const auto safe = runTool ({ input.getFullPathName(), output, "--makeup", suggestion });
    EXPECT_EQ (safe.exitCode, 0) << safe.output;
    EXPECT_FALSE (safe.output.contains ("clipped")) << safe.output;
}

double integratedLufs (const juce::AudioBuffer<float>& audio)
{
    Loudness loudness (audio.getNumChannels(), sampleRate);
    loudness.add (audio, audio.getNumSamples());
    return loudness.integratedLufs();
}

TEST_F (RenderTool, LandsOnTheLoudnessTarget)
{
    // About -35 LUFS: both targets lie within the makeup's reach.
    auto quiet = programme (2, 3 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("in.wav", quiet, 24).getFullPathName();
    const juce::StringArray settings { "--threshold", "-24", "--ratio", "2", "--quiet" };

    for (const auto* target : { "-14", "-23" })
    {
        juce::StringArray arguments { input, file ("out.wav").getFullPathName(), "--target-lufs", target };
        arguments.addArray (settings);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << target << ": " << run.output;
        EXPECT_NEAR (integratedLufs (read (file ("out.wav")).audio), juce::String (target).getDoubleValue(), 0.1) << target;
    }

    // Beyond the makeup's 24 dB: refused with the shortfall, nothing written, unless forced.
    juce::StringArray unreachable { input, file ("far.wav").getFullPathName(), "--target-lufs", "-1" };
    unreachable.addArray (settings);
    const auto refused = runTool (unreachable);
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("cannot reach -1.0 LUFS")) << refused.output;
    EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << refused.output;
    EXPECT_FALSE (file ("far.wav").exists());

    unreachable.add ("--force");
    const auto forced = runTool (unreachable);
    EXPECT_EQ (forced.exitCode, 0) << forced.output;
    EXPECT_TRUE (forced.output.contains ("warning: ")) << forced.output;
    EXPECT_TRUE (file ("far.wav").existsAsFile());
}

// The independent meter: libebur128 called here directly, with its own channel setting.
double meteredMonoLufs (const juce::AudioBuffer<float>& mono, int channelSetting)
{
    auto* state = ebur128_init (1, (unsigned long) sampleRate, EBUR128_MODE_I);
    ebur128_set_channel (state, 0, channelSetting);
    ebur128_add_frames_float (state, mono.getReadPointer (0), (size_t) mono.getNumSamples());
    double lufs = 0.0;
    ebur128_loudness_global (state, &lufs);
    ebur128_destroy (&state);
    return lufs;
}

// A mono file is measured as its one channel unless --mono-as dual says it is heard on two
// loudspeakers: the report and the loudness target agree with the meter's setting for each,
// and the two masters lie 3 dB apart.
TEST_F (RenderTool, MeasuresAMonoFileAsSingleOrDualAsAsked)
{
    auto quiet = programme (1, 3 * (int) sampleRate);
    quiet.applyGain (0.1f);
    const auto input = write ("mono.wav", quiet, 24);
    const auto inputAudio = read (input).audio;

    struct Case
    {
        const char* output;
        juce::StringArray extra;
        int channelSetting;
    };

    const Case cases[] = {
        { "default.wav", {}, EBUR128_CENTER },
        { "single.wav", { "--mono-as", "single" }, EBUR128_CENTER },
        { "dual.wav", { "--mono-as", "dual" }, EBUR128_DUAL_MONO },
    };

    constexpr double target = -20.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        juce::StringArray arguments { input.getFullPathName(), file (c.output).getFullPathName(), "--target-lufs", "-20" };
        arguments.addArray (c.extra);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto reported = run.output.fromFirstOccurrenceOf ("Integrated loudness", false, false);
        EXPECT_NEAR (reported.trim().getDoubleValue(), meteredMonoLufs (inputAudio, c.channelSetting), 0.051) << run.output;
        EXPECT_NEAR (reported.fromFirstOccurrenceOf ("->", false, false).trim().getDoubleValue(), target, 0.1) << run.output;
        EXPECT_NEAR (meteredMonoLufs (read (file (c.output)).audio, c.channelSetting), target, 0.1);
    }

    const auto single = read (file ("single.wav")).audio, dual = read (file ("dual.wav")).audio;
    EXPECT_NEAR (juce::Decibels::gainToDecibels (single.getRMSLevel (0, 0, single.getNumSamples()) / dual.getRMSLevel (0, 0, dual.getNumSamples())),
                 3.01f, 0.1f);
}

TEST_F (RenderTool, MastersManyFilesAndGoesOnPastABrokenOne)
{
    write ("first.wav", programme (2, 30000), 24);
    write ("second.flac", programme (1, 20000), 16);
    write ("broken.wav", programme (2, 30000), 16);
    const auto broken = cutShort ("broken.wav", "broken-copy.wav");
    const juce::StringArray settings { "--threshold", "-20", "--ratio", "3", "--target-lufs", "-16" };

    std::map<juce::String, juce::MemoryBlock> alone;
    for (const auto* name : { "first.wav", "second.flac" })
    {
        const auto target = file (name).getSiblingFile ("alone-" + juce::String (name));
        juce::StringArray single { file (name).getFullPathName(), target.getFullPathName(), "--quiet" };
        single.addArray (settings);
        ASSERT_EQ (runTool (single).exitCode, 0) << name;
        ASSERT_TRUE (target.loadFileAsData (alone[name])) << name;
    }

    // One worker masters all three in turn on one processor (stereo, a failure halfway, then
    // mono); two share them out.
    for (const auto* jobs : { "1", "2" })
    {
        const auto folder = file ((juce::String ("out-") + jobs).toRawUTF8());
        ASSERT_TRUE (folder.createDirectory());
        juce::StringArray batch { file ("first.wav").getFullPathName(), broken, file ("second.flac").getFullPathName(),
                                  "-o", folder.getFullPathName(), "--jobs", jobs };
        batch.addArray (settings);
        const auto run = runTool (batch);

        EXPECT_NE (run.exitCode, 0) << run.output;
        const auto brokenLine = run.output.fromFirstOccurrenceOf ("broken-copy.wav  ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (brokenLine.endsWith ("failed")) << jobs << " jobs: " << run.output;
        EXPECT_FALSE (folder.getChildFile ("broken-copy.wav").exists()) << jobs << " jobs";

        // Each output is what a run of its own file alone writes.
        for (const auto& [name, expected] : alone)
        {
            juce::MemoryBlock together;
            ASSERT_TRUE (folder.getChildFile (name).loadFileAsData (together)) << jobs << " jobs: " << name;
            EXPECT_TRUE (together == expected) << jobs << " jobs: " << name;
        }
    }
}

// The level of a tone in the first channel, in dB of full scale: the power through a Hann
// window over each whole second from `start` (1 Hz bins, so whole hertz fall on bins), averaged.
double toneDb (const juce::AudioBuffer<float>& audio, double rate, double frequency, int start = 0)
{
    const auto length = (int) rate;
    double power = 0.0;
    int segments = 0;
    for (auto from = start; from + length <= audio.getNumSamples(); from += length, ++segments)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / length);
            const auto phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
            const auto x = (double) audio.getSample (0, from + i) * window;
            re += x * std::cos (phase);
            im -= x * std::sin (phase);
        }

        // A Hann window keeps half of a tone's amplitude; one side of the spectrum holds half again.
        const auto amplitude = std::hypot (re, im) * 4.0 / length;
        power += amplitude * amplitude;
    }

    return 10.0 * std::log10 (juce::jmax (1.0e-40, power / juce::jmax (1, segments)));
}

// The noise around a frequency: the mean power of the bins from 20 to 200 Hz on either side.
double floorDb (const juce::AudioBuffer<float>& audio, double rate, double frequency, int start)
{
    double power = 0.0;
    int bins = 0;
    for (int offset = 20; offset <= 200; offset += 9)
        for (const auto sign : { -1, 1 })
        {
            power += std::pow (10.0, toneDb (audio, rate, frequency + sign * offset, start) / 10.0);
            ++bins;
        }

    return 10.0 * std::log10 (power / bins);
}

// What the written bits, container and rate rules give, without running a file through.
TEST (DeliveryFormats, TheContainerFromTheNameAndTheSampleFormatFromBits)
{
    constexpr auto int24Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    constexpr juce::int64 beyond4GB = 5'000'000'000;
    struct Case
    {
        int input;
        const char* output;
        std::optional<int> bits;
        std::optional<juce::int64> bytes;
        int expected; // 0: refused
    };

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
        EXPECT_EQ (format.value_or (0), c.expected) << c.output << " " << c.bits.value_or (-1) << ": " << refusal;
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

    const auto before = snapshot (directory);
    for (const auto& c : cases)
    {
        const auto described = c.arguments.joinIntoString (" ");
        const auto run = runTool (c.arguments);
        EXPECT_EQ (run.exitCode, 2) << described << ": " << run.output;
        EXPECT_TRUE (run.output.contains (c.said)) << described << ": " << run.output;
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
    const auto quiet = signals::buffer (signals::sine (rate, 1000.0, juce::Decibels::decibelsToGain (-90.0f), seconds * (int) rate), 2);
    writeAs ("quiet.wav", quiet, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rate);
    const auto input = file ("quiet.wav").getFullPathName();

    auto render = [&] (const char* name, juce::StringArray extra)
    {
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
        EXPECT_LT (toneDb (dithered, rate, harmonic, start) - floorDb (dithered, rate, harmonic, start), 6.0) << harmonic;
        EXPECT_GT (toneDb (rounded, rate, harmonic, start) - floorDb (rounded, rate, harmonic, start), 20.0) << harmonic;
    }

    // The error against the unrounded output: zero mean, and half a step RMS (a third of a
    // step squared from TPDF, a twelfth from rounding).
    constexpr double step = 1.0 / 32768.0;
    double sum = 0.0, squares = 0.0;
    const auto count = dithered.getNumSamples() - start;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = start; i < dithered.getNumSamples(); ++i)
        {
            const auto error = ((double) dithered.getSample (channel, i) - reference.getSample (channel, i)) / step;
            sum += error;
            squares += error * error;
        }

    EXPECT_NEAR (sum / (2 * count), 0.0, 0.01);
    EXPECT_NEAR (std::sqrt (squares / (2 * count)), 0.5, 0.01);

    // The same bytes again, alone and in a batch.
    ASSERT_TRUE (file ("batch").createDirectory());
    render ("again.wav", { "--bits", "16" });
    ASSERT_EQ (runTool ({ input, "-o", file ("batch").getFullPathName(), "--bits", "16", "--threshold", "0", "--quiet" }).exitCode, 0);
    juce::MemoryBlock first, again, batch;
    file ("dithered.wav").loadFileAsData (first);
    file ("again.wav").loadFileAsData (again);
    file ("batch/quiet.wav").loadFileAsData (batch);
    EXPECT_TRUE (first == again);
    EXPECT_TRUE (first == batch);
}

TEST_F (RenderTool, ResamplesKeepingLevelLengthAndPlace)
{
    constexpr double rateIn = 96000.0, rateOut = 44100.0;
    const auto length = 2 * (int) rateIn + 17;
    auto tones = signals::sine (rateIn, 1000.0, 0.1f, length);
    const auto ultrasonic = signals::sine (rateIn, 30000.0, 0.1f, length);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] += ultrasonic[i];

    constexpr juce::uint32 timeReference = 10 * 96000;
    const auto stamp = [] (SNDFILE* sound)
    {
        SF_BROADCAST_INFO broadcast {};
        broadcast.time_reference_low = timeReference;
        sf_command (sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));
    };

    writeAs ("tones.wav", signals::buffer (tones, 2), SF_FORMAT_WAV | SF_FORMAT_FLOAT, stamp, rateIn);
    juce::AudioBuffer<float> impulse (2, length);
    impulse.clear();
    constexpr int impulseAt = 48000;
    impulse.setSample (0, impulseAt, 0.5f);
    impulse.setSample (1, impulseAt, 0.5f);
    writeAs ("impulse.wav", impulse, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, rateIn);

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

    render ("tones.wav", "at96.wav", { "--quiet" });
    const auto report = render ("tones.wav", "at44.wav", { "--rate", "44100" });
    EXPECT_TRUE (report.output.contains ("32-bit float WAV, 44100 Hz")) << report.output;
    const auto at96 = read (file ("at96.wav"));
    const auto at44 = read (file ("at44.wav"));

    EXPECT_EQ (at44.info.samplerate, 44100);
    EXPECT_EQ (at44.info.frames, std::llround (length * rateOut / rateIn));
    EXPECT_NEAR (toneDb (at44.audio, rateOut, 1000.0, (int) rateOut / 2), toneDb (at96.audio, rateIn, 1000.0, (int) rateIn / 2), 0.01);
    // 30 kHz would fold down to 14.1 kHz.
    EXPECT_LT (toneDb (at44.audio, rateOut, rateOut - 30000.0, (int) rateOut / 2), -100.0);
    ASSERT_TRUE (at44.broadcast.has_value());
    EXPECT_EQ (at44.broadcast->time_reference_low, (juce::uint32) std::llround (timeReference * rateOut / rateIn));

    render ("impulse.wav", "impulse44.wav", { "--rate", "44100", "--quiet" });
    const auto moved = read (file ("impulse44.wav")).audio;
    auto peakAt = 0;
    for (int i = 0; i < moved.getNumSamples(); ++i)
        if (std::abs (moved.getSample (0, i)) > std::abs (moved.getSample (0, peakAt)))
            peakAt = i;
    EXPECT_NEAR (peakAt, impulseAt * rateOut / rateIn, 1.0);
}

// The loudness fields of a broadcast chunk as EBU Tech 3285 lays them out, in hundredths.
struct BroadcastFigures
{
    std::array<int, 5> hundredths; // integrated, range, true peak, loudest momentary, loudest short-term
};

constexpr int notCalculated = 0x7FFF;
constexpr size_t versionAt = 346, umidAt = 348, loudnessAt = 412, historyAt = 602;

// A bext chunk's bytes as other programs write them: stale loudness fields (and, in versions
// 0 and 1, whatever the reserved bytes there hold), a UMID or none, and the history as given.
std::string bextChunk (int version, bool withUmid, const std::string& history)
{
    std::string chunk (historyAt, '\0');
    chunk.replace (0, 12, "Mix 7, final");
    chunk.replace (256, 6, "Desk 2");
    const juce::uint32 timeReference = 123456789;
    chunk.replace (338, sizeof (timeReference), reinterpret_cast<const char*> (&timeReference), sizeof (timeReference));
    chunk[versionAt] = (char) version;
    if (withUmid)
        chunk.replace (umidAt, loudnessAt - umidAt, loudnessAt - umidAt, '\x2a');
    const std::array<juce::int16, 5> stale { -2300, 500, -100, -1800, -2000 };
    chunk.replace (loudnessAt, sizeof (stale), reinterpret_cast<const char*> (stale.data()), sizeof (stale));
    return chunk + history;
}

// libebur128 called here directly on the file's samples, read every 100 ms as a meter reads.
BroadcastFigures meterAsTheChunkSays (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto numChannels = audio.getNumChannels();
    auto* state = ebur128_init ((unsigned) numChannels, (unsigned long) rate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
    const auto per100ms = (int) std::lround (rate / 10.0);
    double momentary = -HUGE_VAL, shortTerm = -HUGE_VAL;
    std::vector<float> frames;
    for (int start = 0; start < audio.getNumSamples(); start += per100ms)
    {
        const auto count = std::min (per100ms, audio.getNumSamples() - start);
        frames.resize ((size_t) (count * numChannels));
        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < numChannels; ++channel)
                frames[(size_t) (i * numChannels + channel)] = audio.getSample (channel, start + i);
        ebur128_add_frames_float (state, frames.data(), (size_t) count);
        if (count < per100ms)
            break;

        double reading = 0.0;
        ebur128_loudness_momentary (state, &reading);
        momentary = std::max (momentary, reading);
        ebur128_loudness_shortterm (state, &reading);
        shortTerm = std::max (shortTerm, reading);
    }

    double integrated = 0.0, range = 0.0, peak = 0.0, loudestPeak = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    for (int channel = 0; channel < numChannels; ++channel)
        if (ebur128_true_peak (state, (unsigned) channel, &peak) == EBUR128_SUCCESS)
            loudestPeak = std::max (loudestPeak, peak);
    ebur128_destroy (&state);

    // A range needs one whole short-term window of something measurable.
    const auto rangeMeasured = std::isfinite (integrated) && audio.getNumSamples() >= 3.0 * rate;
    auto hundredths = [] (double value) { return std::isfinite (value) ? (int) std::lround (value * 100.0) : notCalculated; };
    return { { hundredths (integrated), rangeMeasured ? hundredths (range) : notCalculated,
               hundredths (20.0 * std::log10 (loudestPeak)), hundredths (momentary), hundredths (shortTerm) } };
}

struct BroadcastRead
{
    int version = -1;
    std::string description, originator, umid, history;
    juce::uint32 timeReference = 0;
    BroadcastFigures figures {};
};

std::optional<BroadcastRead> readBroadcast (const juce::File& source)
{
    SF_INFO info {};
    auto* sound = sf_open (source.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return {};

    SF_BROADCAST_INFO_VAR (16000) bext {};
    const auto found = sf_command (sound, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
    sf_close (sound);
    if (! found)
        return {};

    BroadcastRead read;
    read.version = bext.version;
    read.description = bext.description;
    read.originator = std::string (bext.originator, strnlen (bext.originator, sizeof (bext.originator)));
    read.umid.assign (bext.umid, sizeof (bext.umid));
    read.timeReference = bext.time_reference_low;
    // Zero bytes after the last line only pad the chunk.
    read.history.assign (bext.coding_history, strnlen (bext.coding_history, std::min<size_t> (bext.coding_history_size, sizeof (bext.coding_history))));
    read.figures = { { bext.loudness_value, bext.loudness_range, bext.max_true_peak_level, bext.max_momentary_loudness, bext.max_shortterm_loudness } };
    return read;
}

size_t occurrences (const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// Where the output holds a bext, it describes the master: its loudness as measured on the
// written samples, no UMID, version 2, the input's history (each line ended CR LF) and then one
// line for the mastering; the programme's description and time reference stay. Wave64 and the
// containers without a bext in libsndfile get none, and an input without one gives none.
TEST_F (RenderTool, TheBroadcastChunkDescribesTheMaster)
{
    const auto version = runTool ({ "--version" }).output.trim().toStdString();
    ASSERT_FALSE (version.empty());

    struct Case
    {
        const char* name;
        const char* input; // .wav or .rf64
        int bextVersion; // -1: no bext
        bool umid;
        std::string history, expectedHistory;
        double seconds;
        float level; // 0: silence
        const char* output;
        juce::StringArray extra;
        double outputRate;
        int outputBits;
        bool oddSize = false;
        bool historyCut = false;
    };

    // Lines ended by a line feed alone grow by a byte each when ended CR LF: a history that
    // libsndfile reads whole would no longer be read back, so the oldest lines give way.
    const auto lineAt44k24 = "A=PCM,F=44100,W=24,M=stereo,T=" + version + " mastering\r\n";
    // libsndfile reads a chunk of up to 10 kB.
    constexpr size_t linesGiven = 120, givenLineBytes = 80, mostHistoryBytes = 10 * 1024 - historyAt;
    std::string longHistory, newestLines;
    const auto linesKept = (mostHistoryBytes - lineAt44k24.size()) / (givenLineBytes + 1);
    for (size_t i = 0; i < linesGiven; ++i)
    {
        auto line = "A=PCM,F=44100,W=24,M=stereo,T=pass " + std::to_string (i);
        line.resize (givenLineBytes - 1, '.');
        longHistory += line + "\n";
        if (i >= linesGiven - linesKept)
            newestLines += line + "\r\n";
    }

    const auto cutWarning = "warning: the broadcast chunk's coding history leaves out its oldest " + std::to_string (linesGiven - linesKept) + " lines";

    const std::string desk = "A=ANALOGUE,M=stereo,T=Desk\r\n", converter = "A=PCM,F=44100,W=24,M=stereo\r\n";
    const Case cases[] = {
        { "v2 with a UMID, to a target", "v2.wav", 2, true, desk + converter, desk + converter, 4.0, 0.1f, "v2.wav", { "--target-lufs", "-10" }, 44100, 24 },
        { "v1 without a UMID, bare line feeds and no last line end, into RF64", "v1.wav", 1, false, "A=ANALOGUE,M=stereo,T=Desk\nA=PCM,F=44100,W=24,M=stereo",
          desk + converter, 4.0, 0.1f, "v1.rf64", { "--block", "64" }, 44100, 24 },
        { "v0 at another rate and width", "v0.wav", 0, true, desk, desk, 4.0, 0.3f, "v0.wav", { "--rate", "48000", "--bits", "16" }, 48000, 16 },
        { "from RF64, to a target", "v2.rf64", 2, true, desk, desk, 4.0, 0.1f, "from-rf64.wav", { "--target-lufs", "-16" }, 44100, 24 },
        { "an odd size and a history without line ends", "odd.wav", 2, true, "A=PCM,F=44100,W=24,M=stereo,T=Desk2", "A=PCM,F=44100,W=24,M=stereo,T=Desk2\r\n",
          4.0, 0.1f, "odd.wav", {}, 44100, 24, true },
        { "an empty history", "empty.wav", 2, false, "", "", 4.0, 0.1f, "empty.wav", {}, 44100, 24 },
        { "carriage returns alone and empty lines", "cr.wav", 2, false, "\r\rA=ANALOGUE,M=stereo,T=Desk\r\r\n\nA=PCM,F=44100,W=24,M=stereo\r",
          desk + converter, 4.0, 0.1f, "cr.wav", {}, 44100, 24 },
        { "too short for a range", "short.wav", 2, true, desk, desk, 1.0, 0.1f, "short.wav", {}, 44100, 24 },
        { "silence: nothing calculated", "silent.wav", 2, true, desk, desk, 4.0, 0.0f, "silent.wav", {}, 44100, 24 },
        { "Wave64 holds none", "v2.wav", 2, true, desk, "", 4.0, 0.1f, "v2.w64", {}, 44100, 24 },
        { "no bext in, none out", "plain.wav", -1, false, "", "", 4.0, 0.1f, "plain.wav", {}, 44100, 24 },
        { "a history too long to be read back whole", "long.wav", 2, true, longHistory, newestLines, 4.0, 0.1f, "long.wav", {}, 44100, 24, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto inputDirectory = file ("in"), outputDirectory = file ("out");
        inputDirectory.deleteRecursively();
        outputDirectory.deleteRecursively();
        ASSERT_TRUE (inputDirectory.createDirectory() && outputDirectory.createDirectory());

        // Quiet, then louder, for a range; and a burst as long as the momentary window, whose
        // loudest reading falls between two 100-ms marks: a meter polled more often reads more.
        auto audio = programme (2, (int) (c.seconds * sampleRate));
        audio.applyGainRamp (0, audio.getNumSamples(), c.level, 4.0f * c.level);
        audio.applyGain ((int) (0.33 * sampleRate), (int) (0.4 * sampleRate), 4.0f);
        const auto chunk = bextChunk (std::max (0, c.bextVersion), c.umid, c.history);
        const auto input = inputDirectory.getChildFile (c.input);
        const auto container = input.hasFileExtension ("rf64") ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
        writeAs ("in/" + juce::String (c.input), audio, container | SF_FORMAT_PCM_24, [&] (SNDFILE* sound)
        {
            SF_CHUNK_INFO info { "bext", 4, (unsigned) chunk.size(), const_cast<char*> (chunk.data()) };
            if (c.bextVersion >= 0)
            {
                ASSERT_EQ (sf_set_chunk (sound, &info), SF_ERR_NO_ERROR);
            }
        });
        if (c.oddSize)
        {
            // libsndfile pads the chunk with zeros to four bytes; one less is odd, and the last
            // zero becomes the pad byte that follows an odd chunk.
            juce::MemoryBlock bytes;
            input.loadFileAsData (bytes);
            auto* begin = static_cast<char*> (bytes.getData());
            auto* size = std::search (begin, begin + bytes.getSize(), "bext", "bext" + 4) + 4;
            juce::uint32 value = 0;
            std::memcpy (&value, size, 4);
            ASSERT_EQ (value % 4, 0u);
            value -= 1;
            std::memcpy (size, &value, 4);
            input.replaceWithData (bytes.getData(), bytes.getSize());
        }

        const auto given = readBroadcast (input);
        ASSERT_EQ (given.has_value(), c.bextVersion >= 0);
        if (given)
        {
            EXPECT_EQ (given->version, c.bextVersion);
            EXPECT_EQ (given->figures.hundredths[0], -2300);
        }

        const auto output = outputDirectory.getChildFile (c.output);
        juce::StringArray arguments { input.getFullPathName(), output.getFullPathName(), "--quiet" };
        arguments.addArray (c.extra);
        const auto before = snapshot (directory);
        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.contains (cutWarning), c.historyCut) << run.output;

        // The input and everything else as they were; the output the only new file.
        auto after = snapshot (directory);
        ASSERT_EQ (after.erase ("out/" + juce::String (c.output).toStdString()), 1u);
        EXPECT_EQ (after, before);

        const auto written = readBroadcast (output);
        const auto expectChunk = given.has_value() && ! output.hasFileExtension ("w64");
        ASSERT_EQ (written.has_value(), expectChunk);
        if (! written)
            continue;

        juce::MemoryBlock bytes;
        output.loadFileAsData (bytes);
        EXPECT_EQ (occurrences (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), "bext"), 1u);
        EXPECT_EQ (written->version, 2);
        EXPECT_EQ (written->umid, std::string (64, '\0'));
        EXPECT_EQ (written->description, "Mix 7, final");
        EXPECT_EQ (written->originator, "Desk 2");
        EXPECT_EQ (written->timeReference, (juce::uint32) std::llround (123456789.0 * c.outputRate / sampleRate));

        const auto line = "A=PCM,F=" + std::to_string ((int) c.outputRate) + ",W=" + std::to_string (c.outputBits) + ",M=stereo,T=" + version + " mastering\r\n";
        EXPECT_EQ (written->history, c.expectedHistory + line);
        EXPECT_EQ (occurrences (written->history, "T=" + version), 1u);

        const auto loaded = read (output);
        const auto metered = meterAsTheChunkSays (loaded.audio, loaded.info.samplerate);
        for (size_t i = 0; i < metered.hundredths.size(); ++i)
        {
            SCOPED_TRACE (i);
            if (metered.hundredths[i] == notCalculated)
                EXPECT_EQ (written->figures.hundredths[i], notCalculated);
            else
                EXPECT_NEAR (written->figures.hundredths[i], metered.hundredths[i], 1);
        }

        if (c.level == 0.0f)
            EXPECT_EQ (written->figures.hundredths, (std::array<int, 5> { notCalculated, notCalculated, notCalculated, notCalculated, notCalculated }));
        else
            EXPECT_NE (written->figures.hundredths[0], notCalculated);
        EXPECT_EQ (written->figures.hundredths[1] == notCalculated, c.level == 0.0f || c.seconds < 3.0);
    }
}

// A stepped control takes its position, as ever, or the value it stands for spelled with its
// unit; each accepted spelling masters exactly as its position does, and anything else is
// refused up front with the values allowed.
TEST_F (RenderTool, TakesControlValuesAsPositionsOrSpelledWithTheirUnits)
{
    const auto in = write ("in.wav", programme (2, 8000), 24).getFullPathName();
    const auto master = [&] (const juce::String& option, const juce::String& value, const juce::String& name)
    {
        const auto run = runTool ({ in, file (name).getFullPathName(), "--threshold", "-20", option, value, "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << option << " " << value << ": " << run.output;
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return bytes;
    };

    struct Accepted
    {
        const char* option;
        const char* position;
        std::vector<const char*> spellings;
    };

    const Accepted accepted[] = {
        { "--ratio", "1", { "1.3:1", " 1.30:1 " } },
        { "--ratio", "3", { "9:1", "9.0 :1" } },
        { "--attack", "1", { "0.3ms", "0.3 ms", "0.0003s", "0.3MS" } },
        { "--attack", "3", { "30ms", "0.03 s" } },
        { "--release", "2", { "30ms", "0.03s" } },
        { "--release", "3", { "300 ms", "0.3s", "0.300s" } },
    };

    for (const auto& row : accepted)
    {
        const auto byPosition = master (row.option, row.position, "position.wav");
        for (const auto* spelling : row.spellings)
            EXPECT_EQ (master (row.option, spelling, "spelled.wav"), byPosition) << row.option << " " << spelling;
    }

    const std::vector<std::pair<const char*, const char*>> refused = {
        { "--ratio", "4:1" }, { "--ratio", "9" },      { "--ratio", "3:2" },    { "--ratio", "1.5" },
        { "--attack", "30" }, { "--attack", "20ms" },  { "--attack", "30 m" },  { "--attack", "3:1" },
        { "--release", "0.3" }, { "--release", "ms" }, { "--release", "300 msec" },
    };
    for (const auto& [option, value] : refused)
    {
        const auto run = runTool ({ in, file ("refused.wav").getFullPathName(), option, value });
        EXPECT_EQ (run.exitCode, 2) << option << " " << value;
        EXPECT_TRUE (run.output.contains ("must be 1, 2 or 3, or ")) << option << " " << value << ": " << run.output;
        EXPECT_FALSE (file ("refused.wav").exists()) << option << " " << value;
    }
}

// The report's gain reduction comes from the cells' own gains, sample by sample: the same
// figures at every block size, deeper with heavier settings, none where nothing is compressed.
TEST_F (RenderTool, ReportsTheGainReductionPerSampleWhateverTheBlock)
{
    const auto in = write ("in.wav", programme (2, 30000), 24).getFullPathName();
    const auto reduction = [&] (const juce::StringArray& settings, const char* block)
    {
        auto arguments = juce::StringArray { in, file ("out.wav").getFullPathName(), "--block", block };
        arguments.addArray (settings);
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto line = run.output.fromFirstOccurrenceOf ("Gain reduction", false, false).upToFirstOccurrenceOf ("\n", false, false);
        return std::make_pair (line.fromFirstOccurrenceOf ("deepest", false, false).trim().getFloatValue(),
                               line.fromFirstOccurrenceOf ("average", false, false).trim().getFloatValue());
    };

    const juce::StringArray light { "--threshold", "-18", "--ratio", "1" }, heavy { "--threshold", "-24", "--ratio", "3" };
    const auto lightAt512 = reduction (light, "512"), heavyAt512 = reduction (heavy, "512");
    EXPECT_EQ (reduction (light, "37"), lightAt512);
    EXPECT_EQ (reduction (heavy, "4096"), heavyAt512);
    EXPECT_EQ (reduction (heavy, "1"), heavyAt512);

    EXPECT_LT (heavyAt512.first, lightAt512.first);
    EXPECT_LT (heavyAt512.second, lightAt512.second);
    EXPECT_LE (heavyAt512.first, heavyAt512.second);
    EXPECT_LT (lightAt512.second, 0.0f);
    EXPECT_EQ (reduction ({ "--threshold", "0" }, "512"), std::make_pair (0.0f, 0.0f));
}

// Whatever a container cannot hold of what the input said is named in one warning line: the
// tags it takes without writing them (found in the finished file), and the chunks it refuses.
TEST_F (RenderTool, NamesTheMetadataAContainerCannotCarry)
{
    const auto input = writeAs ("tagged.wav", programme (2, 22050), SF_FORMAT_WAV | SF_FORMAT_PCM_24, [] (SNDFILE* sound)
    {
        sf_set_string (sound, SF_STR_TITLE, "Side A");
        sf_set_string (sound, SF_STR_ARTIST, "The Test Band");
        sf_set_string (sound, SF_STR_GENRE, "Test");
        SF_BROADCAST_INFO broadcast {};
        std::strcpy (broadcast.description, "Mix 7, final");
        sf_command (sound, SFC_SET_BROADCAST_INFO, &broadcast, sizeof (broadcast));
        SF_CART_INFO cart {};
        std::strcpy (cart.version, "0101");
        sf_command (sound, SFC_SET_CART_INFO, &cart, sizeof (cart));
        static const char ixml[] = "<BWFXML><PROJECT>test</PROJECT></BWFXML>";
        SF_CHUNK_INFO chunk { "iXML", 4, sizeof (ixml), const_cast<char*> (ixml) };
        sf_set_chunk (sound, &chunk);
    });

    const std::pair<const char*, const char*> rows[] = {
        { "out.wav", "" },
        { "out.rf64", "" },
        { "out.aiff", "not carried into the 24-bit AIFF: the genre tag, the broadcast chunk, the cart chunk" },
        { "out.flac", "not carried into the 24-bit FLAC: the broadcast chunk, the cart chunk, the iXML chunk" },
        { "out.w64", "not carried into the 24-bit Wave64: the title tag, the artist tag, the genre tag, the broadcast chunk, "
                     "the cart chunk, the iXML chunk" },
    };

    for (const auto& [name, warning] : rows)
    {
        const auto before = snapshot (directory);
        const auto run = runTool ({ input.getFullPathName(), file (name).getFullPathName(), "--quiet" });
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.output;
        EXPECT_EQ (run.output.trim(), juce::String (*warning == 0 ? "" : "tavelin-render: warning: ") + warning) << name;

        auto after = snapshot (directory);
        EXPECT_EQ (after.erase (name), 1u) << name;
        EXPECT_EQ (after, before) << name;
    }
}

TEST_F (RenderTool, HelpListsEveryOptionWithItsRange)
{
    const auto help = runTool ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);

    const juce::StringArray expected { "--threshold DB", "from -24 to 0 dB", "--ratio 1|2|3|N:1", "1 or 1.3:1, 2 or 3:1, 3 or 9:1",
                                       "--attack 1|2|3|TIME", "1 or 0.3ms, 2 or 3ms, 3 or 30ms", "1 or 3ms, 2 or 30ms, 3 or 300ms",
                                       "--attack", "--release", "--makeup DB", "from 0 to 24 dB", "--target-lufs", "--force",
                                       "--max-true-peak", "--state", "--save-state", "--plot", "--block", "--jobs",
                                       "--output-dir", "--quiet", "--version", "--bits 16|24|32|float", "--rate HZ",
                                       "--dither none|tpdf", "--mono-as single|dual" };
    for (const auto& text : expected)
        EXPECT_TRUE (help.output.contains (text)) << text;

    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), "Tavelin " JucePlugin_VersionString);
}
} // namespace
