/*
 * Turns a pedal model into a row of block objects and runs audio through them in place, in model
 * order. prepare resolves type and parameter ids to indexes, so that process and setKnob deal in
 * numbers alone. Until prepare has run there are no blocks and the dry buffer is empty, so process
 * does nothing.
 */
#include "ampsim/builders/PedalEngine.h"

#include "ampsim/builders/PedalBlocks.h"
#include "ampsim/builders/PedalCatalog.h"
#include "ampsim/schematic/CircuitValue.h"

#include <algorithm>

namespace talvik::ampsim
{
namespace
{
// Position in the type's parameter list, or -1 for an unknown type or id.
int parameterIndex (const plugins::graph::NodeType* type, const juce::String& id)
{
    if (type == nullptr)
        return -1;
    for (size_t i = 0; i < type->parameters.size(); ++i)
        if (type->parameters[i].id == id)
            return static_cast<int> (i);
    return -1;
}
} // namespace

void PedalEngine::prepare (double sampleRate, int maximumBlock, const PedalModel& newModel)
{
    // The argument may be the engine's own model, as returned by getModel(), and then needs no
    // copy.
    if (&newModel != &model)
        model = newModel;
    blocks.clear();
    dry.assign (static_cast<size_t> (std::max (maximumBlock, 0)), 0.0f);

    const auto& types = pedal::catalog();
    // Model block -> engine block: unknown types make no block, so later indexes shift.
    std::vector<int> engineIndexOf (model.blocks.size(), -1);
    for (size_t b = 0; b < model.blocks.size(); ++b)
    {
        const auto& modelBlock = model.blocks[b];
        auto block = makePedalBlock (modelBlock.type);
        if (block == nullptr)
            continue;
        const auto* type = types.find (modelBlock.type);
        // Values go in before the block's prepare, so it can rely on them. Ids the catalogue does
        // not list are skipped.
        for (const auto& [id, value] : modelBlock.values)
            if (const int j = parameterIndex (type, id); j >= 0)
                block->setValue (j, sanitiseCircuitValue (type->parameters[static_cast<size_t> (j)], value));
        block->prepare (sampleRate, maximumBlock);
        engineIndexOf[b] = static_cast<int> (blocks.size());
        blocks.push_back (std::move (block));
    }

    knobTargets.fill ({});
    // Outside 0 to 1, so that the first turn, even to 0, is not taken for a repeat.
    knobPositions.fill (-1.0f);
    const size_t knobCount = std::min (model.knobs.size(), static_cast<size_t> (numKnobs));
    for (size_t k = 0; k < knobCount; ++k)
    {
        const auto& knob = model.knobs[k];
        if (knob.block < 0 || static_cast<size_t> (knob.block) >= model.blocks.size())
            continue;
        const auto* type = types.find (model.blocks[static_cast<size_t> (knob.block)].type);
        const int j = parameterIndex (type, knob.parameter);
        const int target = engineIndexOf[static_cast<size_t> (knob.block)];
        if (j < 0 || target < 0)
            continue;
        const auto& spec = type->parameters[static_cast<size_t> (j)];
        // Limits come from the catalogue and not from the model's knob.
        knobTargets[k] = { target, j, spec.minimum, spec.maximum };
    }
}

void PedalEngine::process (std::span<float> io) noexcept
{
    // Samples beyond the prepared maximum are left as they came.
    const size_t n = std::min (io.size(), dry.size());
    // Has to precede the blocks, which overwrite io.
    std::copy_n (io.begin(), n, dry.begin());
    const auto signal = io.first (n);
    const auto input = std::span<const float> (dry).first (n);
    for (auto& block : blocks)
        block->process (signal, input);
}

void PedalEngine::setKnob (int slot, float position) noexcept
{
    if (slot < 0 || slot >= numKnobs || static_cast<size_t> (slot) >= model.knobs.size())
        return;
    const auto s = static_cast<size_t> (slot);
    // Repeated positions end here, so setKnob can be called for every buffer at little cost.
    if (position == knobPositions[s])
        return;
    knobPositions[s] = position;

    const auto& target = knobTargets[s];
    if (target.block < 0 || static_cast<size_t> (target.block) >= blocks.size() || target.parameter < 0)
        return;
    // A model knob reaching 100 on gainDb of the op-amp would give 100 at full travel, which the
    // clamp below holds to 60.
    double value = PedalModel::knobValue (model.knobs[s], static_cast<double> (position));
    // The model's knob limits may come from a file; the block only ever sees its catalogue range.
    value = std::isfinite (value) ? std::clamp (value, target.minimum, target.maximum) : target.minimum;
    blocks[static_cast<size_t> (target.block)]->setValue (target.parameter, value);
}

void PedalEngine::reset() noexcept
{
    for (auto& block : blocks)
        block->reset();
}

} // namespace talvik::ampsim
