// tavelin-render end to end: containers and sample formats read to their real ends, and the
// metadata carried into each container that can hold it.

#include "RenderToolFixture.h"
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
using namespace toolTests;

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

// The loudness fields of a broadcast chunk as EBU Tech 3285 lays them out, in hundredths.
struct BroadcastFigures
{
    std::array<int, 5> hundredths; // integrated, range, true peak, loudest momentary, loudest short-term
};

constexpr int notCalculated = 0x7FFF;
// The loudness fields in their order: value, range, true peak, momentary, short-term.
constexpr size_t maxTruePeakField = 2;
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

// libebur128 called here directly on the file's samples, read every 100 ms as a meter reads;
// the true peak by the reference.
BroadcastFigures meterAsTheChunkSays (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto numChannels = audio.getNumChannels();
    auto* state = ebur128_init ((unsigned) numChannels, (unsigned long) rate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S);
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

    double integrated = 0.0, range = 0.0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    ebur128_destroy (&state);

    // A range needs one whole short-term window of something measurable.
    const auto rangeMeasured = std::isfinite (integrated) && audio.getNumSamples() >= 3.0 * rate;
    auto hundredths = [] (double value) { return std::isfinite (value) ? (int) std::lround (value * 100.0) : notCalculated; };
    return { { hundredths (integrated), rangeMeasured ? hundredths (range) : notCalculated,
               hundredths (referenceTruePeakDbtp (audio, rate)), hundredths (momentary), hundredths (shortTerm) } };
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
            else if (i == maxTruePeakField)
                expectTruePeakAgrees (written->figures.hundredths[i] / 100.0, metered.hundredths[i] / 100.0);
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
} // namespace
