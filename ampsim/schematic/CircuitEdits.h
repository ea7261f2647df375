#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace talvik::ampsim
{

// The part values a user changed on one device: per model (an amp design id, a pedal record id)
// the edits in the order the parts were first edited. A plain value, message thread only.
// JSON form: {model id: [{"id": part id, "value": number}, ...]}.
class CircuitEdits
{
public:
    struct Edit
    {
        juce::String id;
        double value = 0.0;
    };

    // At most this many edits of one model are read back; a restored text is outside input.
    static constexpr int maximumEditsPerModel = 512;

    // A new value of an edited part replaces it in place; a new part goes to the end.
    void set (const juce::String& modelId, const juce::String& partId, double value);
    // An emptied model's entry goes too. Missing model or part: nothing happens.
    void remove (const juce::String& modelId, const juce::String& partId);
    void clear (const juce::String& modelId);
    void clearAll();

    // The model's edits, or an empty list that stays valid for the life of the program.
    const std::vector<Edit>& forModel (const juce::String& modelId) const;
    bool has (const juce::String& modelId, const juce::String& partId) const;
    bool isEmpty() const noexcept { return models.empty(); }
    const std::map<juce::String, std::vector<Edit>>& all() const noexcept { return models; }

    // A part value that counts as its stock value, so that setting it drops the part's edit:
    // within 1e-9 of the stock value relative, or 1e-21 absolute for a stock value near zero.
    static bool isStockValue (double value, double stock) noexcept;

    // Same models, and per model the same part ids with exactly equal values in the same order.
    bool operator== (const CircuitEdits& other) const;

    juce::var toVar() const;
    // Replaces the content. Takes an element when it is an object with a non-empty "id" and a
    // numeric "value"; a part named twice keeps its first position and its last value, so that a
    // duplicate can never overrule a later set. Reads at most maximumEditsPerModel per model.
    void fromVar (const juce::var& source);

private:
    std::map<juce::String, std::vector<Edit>> models;
};

} // namespace talvik::ampsim
