/*
 * Loads a whole board by filling a separate scratch document and copying its state over the live
 * one between two new undo transactions, so a refused template leaves the board untouched and
 * later edits stay out of that step.
 */
#include "ampsim/builders/BuilderDomain.h"

namespace talvik::ampsim
{

void BuilderDomain::loadTemplate (int index)
{
    auto scratch = makeScratch();
    if (buildTemplate (*scratch, index))
        replaceBoard (*scratch, TRANS ("Start from template"));
}

void BuilderDomain::replaceBoard (const plugins::graph::GraphDocument& scratch, const juce::String& transactionName)
{
    undo().beginNewTransaction (transactionName);
    document().getState().copyPropertiesAndChildrenFrom (scratch.getState(), &undo());
    undo().beginNewTransaction();
}

std::unique_ptr<plugins::graph::GraphDocument> BuilderDomain::makeScratch()
{
    return std::make_unique<plugins::graph::GraphDocument> (document().getSchema(), catalog(), nullptr);
}

} // namespace talvik::ampsim
