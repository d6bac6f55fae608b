#pragma once

// What every test of tavelin-render shares: the tool run as a child process, and a folder of
// small files that the test writes itself.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace toolTests
{
inline constexpr double sampleRate = 44100.0;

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

Run runTool (const juce::StringArray& arguments, const std::function<void()>& inChild = {});

// A saved state of the plug-in itself: threshold -9.5 dB, ratio at position 3, makeup 2.5 dB.
juce::MemoryBlock presetState();

// The true peak that the tool's figures are held to, independent of its meter: the samples
// raised sixteen-fold by libsoxr at its very high quality, the largest magnitude in dBTP.
double referenceTruePeakDbtp (const juce::AudioBuffer<float>& audio, double rate);

// libebur128 called directly on the files: their gated blocks pooled, as BS.1770 measures a
// programme in parts; and the largest true peak of any of them by the reference.
struct Metered
{
    double integratedLufs, truePeakDbtp;
};

Metered meter (const std::vector<juce::File>& files);

// The tool's true peak reads at most this much under the reference, and at most this much over.
inline constexpr double truePeakUnderRead = 0.05, truePeakOverRead = 0.1;

inline void expectTruePeakAgrees (double toolDbtp, double referenceDbtp)
{
    EXPECT_GE (toolDbtp, referenceDbtp - truePeakUnderRead) << "reference " << referenceDbtp;
    EXPECT_LE (toolDbtp, referenceDbtp + truePeakOverRead) << "reference " << referenceDbtp;
}

// Every file under a folder, by its path relative to it: a regular file's bytes, a link's
// target. Two snapshots compare equal when nothing was added, removed or changed.
std::map<std::string, std::string> snapshot (const juce::File& folder);

std::vector<std::string> hiddenFiles (const juce::File& folder);

// The bytes of every chunk of this id in the file, in their order, as libsndfile finds them.
std::vector<std::string> chunksOf (SNDFILE* sound, const char* id);

std::vector<std::string> chunksIn (const juce::File& source, const char* id);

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
juce::AudioBuffer<float> programme (int numChannels, int numSamples);
} // namespace toolTests
