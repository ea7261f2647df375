/*
 * Builds a plug-in from an Info record and a parameter layout. Info decides the buses, the
 * description given to the host and the panel title, while the parameter tree supplies the
 * controls, the values read by ID and the saved state. State leaves as the tree's XML in a binary
 * wrapper and comes back through size, tag and nesting checks before it replaces the tree.
 */
#include "plugins/InternalPlugin.h"

#include "plugins/BoundedXml.h"
#include "plugins/ParameterStateXml.h"
#include "plugins/ui/PanelEditor.h"

namespace talvik::plugins
{
namespace
{
// Type of the parameter tree and so the root tag of saved XML. setStateInformation compares
// against it, so a different name here would make it refuse states already saved.
const juce::Identifier stateType { "PARAMETERS" };

bool isStereoOrDisabled (const juce::AudioChannelSet& set)
{
    return set.isDisabled() || set == juce::AudioChannelSet::stereo();
}
} // namespace

// The base class is initialised before the members, so busesFor reads infoToUse before it is moved
// into info.
InternalPlugin::InternalPlugin (Info infoToUse, juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioPluginInstance (busesFor (infoToUse)),
      info (std::move (infoToUse)),
      parameters (*this, nullptr, stateType, std::move (layout))
{
}

juce::AudioProcessor::BusesProperties InternalPlugin::busesFor (const Info& info)
{
    BusesProperties buses;
    const auto stereo = juce::AudioChannelSet::stereo();
    if (! info.instrument)
        buses = buses.withInput ("Input", stereo, true);
    // Added after the main input so that an effect's sidechain is input bus 1, the index
    // sidechainOf reads.
    if (info.sidechain)
        buses = buses.withInput ("Sidechain", stereo, true);
    buses = buses.withOutput ("Output", stereo, true);
    // Extra outputs are named by their channel pair: k = 2 gives "Out 3+4". With outputBuses at 1
    // or less the loop adds none.
    for (int k = 2; k <= info.outputBuses; ++k)
        buses = buses.withOutput ("Out " + juce::String (2 * k - 1) + "+" + juce::String (2 * k), stereo, true);
    return buses;
}

juce::PluginDescription InternalPlugin::makeDescription (const Info& info)
{
    juce::PluginDescription description;
    description.name = info.name;
    description.descriptiveName = info.name;
    description.pluginFormatName = "Talvik";
    description.category = info.category;
    description.manufacturerName = "Halvora";
    description.version = "1.0";
    description.fileOrIdentifier = "talvik:" + juce::String (info.uniqueId);
    // Default times are zero rather than the current time, so descriptions made from the same Info
    // agree in these fields.
    description.lastFileModTime = juce::Time();
    description.lastInfoUpdateTime = juce::Time();
    description.deprecatedUid = info.uniqueId;
    description.uniqueId = info.uniqueId;
    description.isInstrument = info.instrument;
    // Counts the main buses alone; a sidechain or extra outputs do not change these numbers.
    description.numInputChannels = info.instrument ? 0 : 2;
    description.numOutputChannels = 2;
    description.hasSharedContainer = false;
    description.hasARAExtension = false;
    return description;
}

const juce::String InternalPlugin::getName() const { return info.name; }

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = makeDescription (info);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // A missing main bus is treated as disabled, so it fails the stereo test below instead of
    // being read out of range.
    const auto mainOutput = layout.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                         : layout.outputBuses.getReference (0);
    if (mainOutput != juce::AudioChannelSet::stereo())
        return false;

    if (! info.instrument)
    {
        const auto mainInput = layout.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                           : layout.inputBuses.getReference (0);
        if (mainInput != juce::AudioChannelSet::stereo())
            return false;
    }

    // Buses after the first may be switched off, but an enabled one must be stereo.
    for (int i = 1; i < layout.inputBuses.size(); ++i)
        if (! isStereoOrDisabled (layout.inputBuses.getReference (i)))
            return false;
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        if (! isStereoOrDisabled (layout.outputBuses.getReference (i)))
            return false;
    return true;
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return new ui::PanelEditor (*this, parameters, describePanel());
}

// Lists the parameters in processor order, six to a section: 14 parameters give sections of 6, 6
// and 2, and none give no section.
ui::PanelDescription InternalPlugin::describePanel()
{
    ui::PanelDescription description;
    description.title = info.name;

    for (auto* candidate : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate);
        // Controls are bound by parameter ID, which is read through the ranged type; a skipped
        // parameter takes up no place in a section.
        if (ranged == nullptr)
            continue;

        if (description.sections.empty() || description.sections.back().controls.size() >= 6)
        {
            ui::Section section;
            section.title = juce::translate ("Parameters");
            section.componentHeight = 220;
            description.sections.push_back (std::move (section));
        }

        ui::Control control;
        control.kind = ui::Control::parameter;
        control.parameterId = ranged->getParameterID();
        description.sections.back().controls.push_back (std::move (control));
    }
    return description;
}

// Null for an ID the tree does not hold. The atomic belongs to the tree, so the pointer must not
// outlive this object.
std::atomic<float>* InternalPlugin::parameter (const juce::String& id) const
{
    return parameters.getRawParameterValue (id);
}

// The result refers to the channels of the given buffer and copies no samples: it is valid only
// while that buffer's data is, and writing to it changes the buffer.
std::optional<juce::AudioBuffer<float>> InternalPlugin::sidechainOf (juce::AudioBuffer<float>& buffer) const
{
    if (! info.sidechain || getBusCount (true) < 2)
        return std::nullopt;

    auto* bus = getBus (true, 1);
    if (bus == nullptr || ! bus->isEnabled())
        return std::nullopt;

    const int channels = bus->getNumberOfChannels();
    if (channels < 2)
        return std::nullopt;

    // Input buses lie one after another in the process buffer, so behind a stereo main input the
    // sidechain starts at channel 2 and needs a buffer of at least 4 channels.
    const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
    if (first < 0 || first + channels > buffer.getNumChannels())
        return std::nullopt;

    // A buffer of up to 32 channels keeps its channel pointers inside itself: no allocation.
    return juce::AudioBuffer<float> (buffer.getArrayOfWritePointers() + first, channels, buffer.getNumSamples());
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    // An invalid tree gives no XML, and destData is then left untouched.
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's binary wrapper: magic number, byte count, UTF-8 XML text. Read here rather
    // than with getXmlFromBinary so the text's nesting is checked before it is parsed.
    if (data == nullptr || sizeInBytes <= 8)
        return;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return;
    // A stored count above the int range turns negative in the cast and is refused with zero.
    const auto count = (int)juce::ByteOrder::littleEndianInt (bytes + 4);
    if (count <= 0)
        return;

    // The stored count may exceed what was handed over, so the read stops at the block's end: a
    // count of 500 in a 108-byte block reads 100 bytes.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8),
                                              juce::jmin (count, sizeInBytes - 8));
    auto xml = parseBoundedXml (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // Reached only after every check has passed; each earlier return leaves the current parameters
    // as they were.
    parameters.replaceState (parameterStateFromXml (*xml, parameters));
}

} // namespace talvik::plugins
