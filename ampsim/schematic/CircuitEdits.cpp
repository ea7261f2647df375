/*
 * Keeps, per model, an ordered list of changed part values and converts the whole set to and from
 * a JSON-like var. Edits are found by a linear search over the part id. The methods keep two rules
 * between them: a part appears once in its model's list, and a model without edits has no entry in
 * the map. The emptiness test and the comparison depend on the second rule.
 */
#include "ampsim/schematic/CircuitEdits.h"

#include <algorithm>
#include <cmath>

namespace talvik::ampsim
{

namespace
{
// Takes the list as non-const so that callers can overwrite the value through the iterator; a
// missing part gives list.end().
auto findPart (std::vector<CircuitEdits::Edit>& list, const juce::String& partId)
{
    return std::find_if (list.begin(), list.end(), [&partId] (const CircuitEdits::Edit& e) { return e.id == partId; });
}
} // namespace

void CircuitEdits::set (const juce::String& modelId, const juce::String& partId, double value)
{
    // Creates the entry for a new model. One of the two branches below fills it at once, so no
    // empty list stays behind.
    auto& list = models[modelId];
    if (auto found = findPart (list, partId); found != list.end())
        found->value = value;
    else
        list.push_back ({ partId, value });
}

void CircuitEdits::remove (const juce::String& modelId, const juce::String& partId)
{
    const auto entry = models.find (modelId);
    if (entry == models.end())
        return;
    std::erase_if (entry->second, [&partId] (const Edit& e) { return e.id == partId; });
    // isEmpty looks only at the map, so a model left with an empty list would still count as
    // edited.
    if (entry->second.empty())
        models.erase (entry);
}

void CircuitEdits::clear (const juce::String& modelId) { models.erase (modelId); }

void CircuitEdits::clearAll() { models.clear(); }

const std::vector<CircuitEdits::Edit>& CircuitEdits::forModel (const juce::String& modelId) const
{
    static const std::vector<Edit> none;
    const auto entry = models.find (modelId);
    return entry != models.end() ? entry->second : none;
}

bool CircuitEdits::has (const juce::String& modelId, const juce::String& partId) const
{
    const auto& list = forModel (modelId);
    return std::any_of (list.begin(), list.end(), [&partId] (const Edit& e) { return e.id == partId; });
}

bool CircuitEdits::isStockValue (double value, double stock) noexcept
{
    // A stock value of 470000 gives a tolerance of 0.00047; a stock value of 0 would give none, so
    // the fixed 1e-21 takes over.
    const double tolerance = std::abs (stock) > 1.0e-12 ? std::abs (stock) * 1.0e-9 : 1.0e-21;
    // Written as a negated "greater than" so that a not-a-number value counts as stock.
    return ! (std::abs (value - stock) > tolerance);
}

bool CircuitEdits::operator== (const CircuitEdits& other) const
{
    if (models.size() != other.models.size())
        return false;
    for (const auto& [modelId, list] : models)
    {
        // A model the other side lacks gives an empty list here, which differs from a stored one.
        // With equal model counts, checking in one direction is therefore enough.
        const auto& theirs = other.forModel (modelId);
        if (! std::equal (list.begin(), list.end(), theirs.begin(), theirs.end(),
                          [] (const Edit& a, const Edit& b) { return a.id == b.id && a.value == b.value; }))
            return false;
    }
    return true;
}

juce::var CircuitEdits::toVar() const
{
    auto* root = new juce::DynamicObject();
    for (const auto& [modelId, list] : models)
    {
        juce::Array<juce::var> edits;
        for (const auto& edit : list)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("id", edit.id);
            object->setProperty ("value", edit.value);
            edits.add (juce::var (object));
        }
        root->setProperty (juce::Identifier (modelId), edits);
    }
    return juce::var (root);
}

void CircuitEdits::fromVar (const juce::var& source)
{
    models.clear();
    auto* object = source.getDynamicObject();
    if (object == nullptr)
        return;

    for (const auto& property : object->getProperties())
    {
        const auto* array = property.value.getArray();
        if (array == nullptr)
            continue;
        std::vector<Edit> list;
        for (const auto& element : *array)
        {
            // Counts the parts taken so far, not the elements read: skipped elements and repeated
            // ids do not use up the limit. Once it is reached, later repeats are not read either.
            if (static_cast<int> (list.size()) >= maximumEditsPerModel)
                break;
            const auto* edit = element.getDynamicObject();
            if (edit == nullptr)
                continue;
            const auto id = edit->getProperty ("id").toString();
            const auto& value = edit->getProperty ("value");
            // Booleans and numbers written as text are passed over, since neither is one of the
            // three numeric types.
            if (id.isEmpty() || ! (value.isDouble() || value.isInt() || value.isInt64()))
                continue;
            if (auto found = findPart (list, id); found != list.end())
                found->value = static_cast<double> (value);
            else
                list.push_back ({ id, static_cast<double> (value) });
        }
        // Keeps a model whose elements were all unusable out of the map.
        if (! list.empty())
            models[property.name.toString()] = std::move (list);
    }
}

} // namespace talvik::ampsim
