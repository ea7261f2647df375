#include "ampsim/cab/UserImpulseResponse.h"

#include "ampsim/cab/AudioFileChunks.h"
#include "ampsim/cab/AudioFileFrame.h"
#include "ampsim/cab/DecodeCheck.h"
#include "dsp/analysis/Fft.h"
#include "plugins/i18n/Format.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace talvik::ampsim
{
namespace
{
bool acceptedRate (double rate) noexcept
{
    return rate >= UserImpulseResponse::lowestFileRate && rate <= UserImpulseResponse::highestFileRate;
}

// The framework's interpolators alias when they go down in rate; soxr's very-high-quality filter
// keeps everything above the new Nyquist frequency some 170 dB down. Without roll-off the pass
// band stays flat to 91.3 % of the lower Nyquist frequency; soxr's default lets it fall by up to
// 0.01 dB there, an error of only -58 dB.
std::vector<float> resample (const std::vector<float>& input, double fromRate, double toRate)
{
    const auto outputCapacity =
        static_cast<std::size_t> (std::ceil (static_cast<double> (input.size()) * toRate / fromRate)) + 16;
    std::vector<float> output (outputCapacity);
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_ROLLOFF_NONE);
    std::size_t produced = 0;
    const auto failure = soxr_oneshot (fromRate, toRate, 1, input.data(), input.size(), nullptr, output.data(),
                                       output.size(), &produced, &io, &quality, nullptr);
    if (failure != nullptr)
        return {};
    output.resize (produced);
    return output;
}

// The last sample within 80 dB of the peak ends the response; silence before it is kept, since it
// carries the delay to the microphone.
void trimTail (std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const auto s : samples)
        peak = std::max (peak, std::abs (s));
    const auto threshold = static_cast<float> (peak * UserImpulseResponse::tailThreshold);
    const auto last = std::find_if (samples.rbegin(), samples.rend(),
                                    [threshold] (float s) { return std::abs (s) >= threshold && s != 0.0f; });
    samples.erase (last.base(), samples.end());
}

// Unit average magnitude between 700 Hz and 1.4 kHz, as the rendered responses have, so that a
// file plays at the level of the microphone it replaces.
void normalise (std::vector<float>& samples, double sampleRate)
{
    if (samples.empty())
        return;
    // A trimmed file can be a few samples long; padding to at least a tenth of a second puts
    // bins no more than 10 Hz apart, so the band is always measured.
    const auto padded = dsp::analysis::Fft::nextPowerOfTwo (
        std::max (samples.size(), static_cast<std::size_t> (std::ceil (0.1 * sampleRate))));
    const dsp::analysis::Fft fft (padded);
    std::vector<double> buffer (padded, 0.0), re (padded / 2 + 1), im (padded / 2 + 1);
    std::copy (samples.begin(), samples.end(), buffer.begin());
    fft.forwardReal<double> (buffer, re, im);

    double energy = 0.0;
    std::size_t count = 0;
    for (std::size_t b = 1; b <= padded / 2; ++b)
    {
        const double f = static_cast<double> (b) * sampleRate / static_cast<double> (padded);
        if (f >= 700.0 && f <= 1400.0)
        {
            energy += re[b] * re[b] + im[b] * im[b];
            ++count;
        }
    }
    if (count == 0)
        return;
    const double norm = std::sqrt (energy / static_cast<double> (count));
    const auto gain = static_cast<float> (std::min (UserImpulseResponse::maxGain, 1.0 / std::max (1.0e-12, norm)));
    for (auto& s : samples)
        s *= gain;
}

// The file as the reader sees it, noting a read that came back short once the header is behind:
// the framework's WAV and AIFF readers fill what a cut file lacks with zeros and report success.
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> file) : source (std::move (file)) {}

    void watch() noexcept { watching = true; }
    bool cameShort() const noexcept { return shortRead; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }
    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        shortRead = shortRead || (watching && got < bytes);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool watching = false;
    bool shortRead = false;
};

core::Error failure (core::ErrorCode code, const char* englishText, juce::String file = {})
{
    return core::Error { code,
                         plugins::i18n::format (juce::translate (englishText), { { "file", file } }).toStdString() };
}
} // namespace

UserImpulseResponse::UserImpulseResponse()
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}

core::Error UserImpulseResponse::moduleNotConnected()
{
    return failure (core::ErrorCode::invalidInput, "Module not connected");
}

core::Error UserImpulseResponse::fileNotFound (const juce::File& file)
{
    return failure (core::ErrorCode::nothingToActOn, "File not found: {file}", file.getFullPathName());
}

core::Error UserImpulseResponse::unreadableFormat (const juce::File& file)
{
    return failure (core::ErrorCode::notSupported, "Unreadable audio format: {file}", file.getFileName());
}

std::expected<std::unique_ptr<juce::AudioFormatReader>, core::Error> UserImpulseResponse::openReader (
    const juce::File& file) const
{
    // A FIFO or a device also "exists as a file" and opening it can block for ever; the path
    // comes from a preset, so it is checked before anything opens it.
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);
    if (error || ! std::filesystem::is_regular_file (status))
        return std::unexpected (fileNotFound (file));

    if (auto probe = file.createInputStream(); probe == nullptr || ! AudioFileChunks::bounded (*probe))
        return std::unexpected (unreadableFormat (file));
    // As the format manager's own file lookup, but over a stream that load can watch.
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
        if (auto* format = formats.getKnownFormat (i); format->canHandleFile (file))
            if (auto input = file.createInputStream())
                reader.reset (format->createReaderFor (new ShortReadWatch (std::move (input)), true));
    // A frame wider than the reader takes would hang it at the first sample.
    if (reader == nullptr || ! AudioFileFrame::fits (*reader) || reader->lengthInSamples < 1
        || ! acceptedRate (reader->sampleRate))
        return std::unexpected (unreadableFormat (file));
    return reader;
}

std::expected<void, core::Error> UserImpulseResponse::check (const juce::File& file) const
{
    if (auto reader = openReader (file); ! reader)
        return std::unexpected (reader.error());
    return {};
}

std::expected<std::vector<float>, core::Error> UserImpulseResponse::load (const juce::File& file,
                                                                          double targetRate) const
{
    if (! acceptedRate (targetRate))
        return std::unexpected (moduleNotConnected());
    auto reader = openReader (file);
    if (! reader)
        return std::unexpected (reader.error());

    const double fileRate = (*reader)->sampleRate;
    const auto maxOutput = static_cast<std::size_t> (maxSeconds * targetRate);
    // The resampler's filter reaches a few milliseconds past the last sample kept; 10 ms more
    // input makes the end of the kept part exact.
    const auto wanted = static_cast<juce::int64> (std::ceil ((maxSeconds + 0.01) * fileRate));
    const auto count = static_cast<int> (std::min ((*reader)->lengthInSamples, wanted));

    // A damaged file reads as zeros where it is damaged, which would play as a response of its
    // own: silence, or part of one.
    if (! DecodeCheck::firstSamplesDecode (file, (*reader)->getFormatName(), count))
        return std::unexpected (unreadableFormat (file));
    // Compressed readers read ahead in large pieces and meet the end of the file as a matter of
    // course; the PCM readers read exactly the frames asked for.
    auto* watch = DecodeCheck::decodes ((*reader)->getFormatName()) ? nullptr
                                                                    : dynamic_cast<ShortReadWatch*> ((*reader)->input);
    if (watch != nullptr)
        watch->watch();
    juce::AudioBuffer<float> buffer (1, count);
    if (! (*reader)->read (&buffer, 0, count, 0, true, false) || (watch != nullptr && watch->cameShort()))
        return std::unexpected (unreadableFormat (file));

    std::vector<float> samples (buffer.getReadPointer (0), buffer.getReadPointer (0) + count);
    for (auto& s : samples)
        if (! std::isfinite (s))
            s = 0.0f;

    if (fileRate != targetRate)
    {
        samples = resample (samples, fileRate, targetRate);
        if (samples.empty())
            return std::unexpected (unreadableFormat (file));
    }
    if (samples.size() > maxOutput)
        samples.resize (maxOutput);
    return condition (std::move (samples), targetRate);
}

std::vector<float> UserImpulseResponse::condition (std::vector<float> samples, double sampleRate)
{
    trimTail (samples);
    normalise (samples, sampleRate);
    return samples;
}

} // namespace talvik::ampsim
