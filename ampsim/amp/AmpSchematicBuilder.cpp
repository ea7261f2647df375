/*
 * Collects sections and parts into a description and finds the channel or stage a part stands for.
 * A section has to be open before a part is added, because add files each part under the latest
 * one; take then moves the finished description out, so it comes last. Lookups go by index and
 * give null where the design has no such record, which lets getters and setters meet another copy
 * of the design. The builder itself keeps a reference to its design, which must outlive it.
 */
#include "ampsim/amp/AmpSchematicBuilder.h"

#include "ampsim/amp/AmpSchematic.h"

#include <algorithm>
#include <limits>

namespace talvik::ampsim::schematic
{

namespace
{
// One body serves const and mutable designs: List takes over the constness of Amp, and the casts
// give each return the same pointer type, which auto* needs.
template <typename Amp>
auto* stageListIn (Amp& amp, const StageRef& ref)
{
    using List =
        std::conditional_t<std::is_const_v<Amp>, const std::vector<AmpModel::Stage>, std::vector<AmpModel::Stage>>;
    if (ref.channel < 0)
        return static_cast<List*> (&amp.driverStages);
    auto* channel = channelIn (amp, ref.channel);
    return channel != nullptr ? static_cast<List*> (&channel->stages) : nullptr;
}

template <typename Amp>
auto* stageIn (Amp& amp, const StageRef& ref)
{
    // The element access in the alias below stands inside decltype and is not evaluated, so it
    // does no harm that list may still be null before the check.
    auto* list = stageListIn (amp, ref);
    using Stage = std::remove_reference_t<decltype ((*list)[0])>;
    if (list == nullptr || ref.index < 0 || ref.index >= static_cast<int> (list->size()))
        return static_cast<Stage*> (nullptr);
    return &(*list)[static_cast<std::size_t> (ref.index)];
}
} // namespace

std::vector<AmpModel::Stage>* StageRef::listIn (AmpModel& amp) const { return stageListIn (amp, *this); }
const std::vector<AmpModel::Stage>* StageRef::listIn (const AmpModel& amp) const { return stageListIn (amp, *this); }
AmpModel::Stage* StageRef::in (AmpModel& amp) const { return stageIn (amp, *this); }
const AmpModel::Stage* StageRef::in (const AmpModel& amp) const { return stageIn (amp, *this); }

AmpModel::Channel* channelIn (AmpModel& amp, int channel)
{
    return channel >= 0 && channel < static_cast<int> (amp.channels.size())
        ? &amp.channels[static_cast<std::size_t> (channel)]
        : nullptr;
}

const AmpModel::Channel* channelIn (const AmpModel& amp, int channel)
{
    // The mutable overload only looks the record up and writes nothing, and the result turns const
    // again on return, so the cast cannot lead to a changed design.
    return channelIn (const_cast<AmpModel&> (amp), channel);
}

void updateOutputImpedanceRatio (AmpModel& amp)
{
    // The ratio is stored in the design, not computed on reading, so a setter that changes the
    // tube type, tube count, topology or plate load has to call this afterwards.
    const auto& power = amp.powerAmp.power;
    amp.outputImpedanceRatio = AmpModel::outputImpedanceRatioFor (
        AmpModel::powerTubeForName (amp.powerTube), power.tubesPerSide, power.topology == 1, power.plateLoadOhms);
}

//==============================================================================
AmpSchematicBuilder::AmpSchematicBuilder (const AmpModel& design, int channelIndex, bool coupledBackend)
    : amp (design), channel (channelIndex), coupled (coupledBackend)
{
}

void AmpSchematicBuilder::beginSection (const juce::String& id, Section::Type type, const juce::String& title,
                                        const juce::String& subtitle)
{
    description.sections.push_back ({ id, type, title, subtitle, {} });
}

Component& AmpSchematicBuilder::add (Component part)
{
    jassert (! description.sections.empty());
    auto& section = description.sections.back();
    part.section = section.id;
    // The index is taken before the part is appended, so it equals the part's position: with four
    // parts present the new one is number 4.
    section.components.push_back (static_cast<int> (description.components.size()));
    description.components.push_back (std::move (part));
    return description.components.back();
}

Component& AmpSchematicBuilder::addNumber (const juce::String& id, const juce::String& designator,
                                           const juce::String& name, Kind kind, Place place, const juce::String& unit,
                                           double minimum, double maximum, Getter getter, Setter setter,
                                           const juce::String& help)
{
    Component part;
    part.id = id;
    part.designator = designator;
    part.name = name;
    part.kind = kind;
    part.place = place;
    part.unit = unit;
    part.minimum = minimum;
    part.maximum = maximum;
    part.getter = std::move (getter);
    part.setter = std::move (setter);
    part.help = help;
    return add (std::move (part));
}

//==============================================================================
int channelOf (const juce::String& partId)
{
    // "ch2.gain.c" gives 2, "gain.pot" gives -1, and "ch.x" gives 0 because no digits follow the
    // prefix.
    if (! partId.startsWith ("ch"))
        return -1;
    // Ten digits at most, so that a long number from a restored text cannot wrap around.
    const auto digits =
        partId.substring (2).upToFirstOccurrenceOf (".", false, false).initialSectionContainingOnly ("0123456789");
    return static_cast<int> (
        std::min<juce::int64> (digits.substring (0, 10).getLargeIntValue(), std::numeric_limits<int>::max()));
}

juce::String tubeNameFor (const dsp::nonlinear::TriodeParameters& tube)
{
    if (tube.pentode)
        return "EF86";
    // The limits lie between the usual gain factors, so slightly altered constants keep their
    // name: 21 falls below 30, 44 below 50, 60 below 80, and 100 lands in the last case.
    return tube.mu < 30.0 ? "12AU7" : tube.mu < 50.0 ? "12AY7" : tube.mu < 80.0 ? "12AT7" : "12AX7";
}

const juce::StringArray& triodeNames()
{
    // A tube part stores its choice as an index into this list, so the order matters, and
    // triodeDetails must keep the same one.
    static const juce::StringArray names { "12AX7", "12AT7", "12AY7", "12AU7", "EF86" };
    return names;
}

juce::StringArray triodeDetails()
{
    // Built anew on each call, so the lines follow the language in use at that time.
    return { TRANS ("ECC83: gain factor 100, the usual preamp tube, most gain and distortion"),
             TRANS ("ECC81: gain factor 60, more current, firmer and less gain"),
             TRANS ("6072: gain factor 44, soft and clean, the input tube of the tweed era"),
             TRANS ("ECC82: gain factor 21, very little gain, stays clean"),
             TRANS ("Preamp pentode: very high gain, needs a screen grid supply") };
}

} // namespace talvik::ampsim::schematic
