/*
 * Holds a graph as one ValueTree: a root with the document's properties, a list of nodes that each
 * own a parameter list, and a list of cables that name nodes and ports by id. Edits look up the
 * node by id, check it against the catalogue, then change the tree through the undo manager, so
 * listeners and history see the same steps. Saving walks the tree into JSON. Loading bounds and
 * parses the text, builds a separate tree and copies it into the root only after the last check
 * has passed. The order in which an edit touches cables, parameters and type matters, because
 * listeners run between the steps.
 */
#include "plugins/graph/GraphDocument.h"

#include "plugins/BoundedJson.h"
#include "plugins/FormatVersion.h"
#include "plugins/i18n/Format.h"

#include <algorithm>
#include <cmath>

namespace talvik::plugins::graph
{
namespace
{
// Most property names double as JSON keys, so changing one changes the saved format as well as the
// tree. The capitalised type names exist in the tree only; the JSON lists use the literals
// "nodes", "edges" and "parameters".
const juce::Identifier graphType ("Graph");
const juce::Identifier nodesType ("Nodes");
const juce::Identifier nodeType ("Node");
const juce::Identifier edgesType ("Edges");
const juce::Identifier edgeType ("Edge");
const juce::Identifier parametersType ("Parameters");
const juce::Identifier schemaKey ("schema");
const juce::Identifier versionKey ("version");
const juce::Identifier idKey ("id");
const juce::Identifier nameKey ("name");
const juce::Identifier nextIdKey ("nextId");
const juce::Identifier typeKey ("type");
const juce::Identifier xKey ("x");
const juce::Identifier yKey ("y");
const juce::Identifier fromKey ("from");
const juce::Identifier fromPortKey ("fromPort");
const juce::Identifier toKey ("to");
const juce::Identifier toPortKey ("toPort");

// Bounds for text from outside (saved states, presets, files). Our format nests four levels
// deep; anything far beyond is not a document of ours.
constexpr size_t maxJsonBytes = 4 * 1024 * 1024;
// Handed to the nesting check that runs before the parser does.
constexpr int maxJsonNesting = 32;
// Counted on the entries in the file, before defaults for absent parameters are added.
constexpr int maxParametersPerNode = 256;
// Multiplies the node limit to give the cable limit: 64 nodes allow 256 cables.
constexpr int edgesPerLoadableNode = 4;
constexpr int loadableNodesUnbounded = 4096;
constexpr int loadableNodesFloor = 64;
// Node numbers stay well below the int range so that "nextId" can always grow by one.
constexpr juce::int64 maxNodeNumber = 999'999'999;

// An absent property reads as an empty string, so an incomplete cable still converts and simply
// matches no real port or node id.
Edge edgeFrom (const juce::ValueTree& tree)
{
    return { tree[fromKey].toString(), tree[fromPortKey].toString(), tree[toKey].toString(),
             tree[toPortKey].toString() };
}

// The number of a node id ("n12" -> 12): leading digits after the first character, with an
// optional sign, 0 when there are none. Empty when the number is beyond maxNodeNumber.
std::optional<juce::int64> nodeNumberOf (const juce::String& id)
{
    // The first character is dropped whatever it is, so "n12" and "x12" both give 12, and an empty
    // id gives 0.
    auto text = id.substring (1).trimStart();
    bool negative = false;
    if (text.startsWithChar ('-') || text.startsWithChar ('+'))
    {
        negative = text.startsWithChar ('-');
        text = text.substring (1);
    }
    juce::int64 value = 0;
    for (auto c = text.getCharPointer(); juce::CharacterFunctions::isDigit (*c); ++c)
    {
        // The limit is tested after every digit, so value is at most 999,999,999 before the
        // multiplication and the 64-bit result cannot overflow however long the id is.
        value = value * 10 + (*c - '0');
        if (value > maxNodeNumber)
            return std::nullopt;
    }
    // A negative number is harmless to the caller, whose running maximum starts at 0.
    return negative ? -value : value;
}

// A number from a file as a double; NaN, text that is no number and other kinds read as 0.
double numberOf (const juce::var& value)
{
    const double number = value;
    return std::isfinite (number) ? number : 0.0;
}

// A file's card position: a board a million pixels wide would be a content size no view can
// paint, so positions keep to a generous band around the origin.
double positionOf (const juce::var& value) { return std::clamp (numberOf (value), -10000.0, 100000.0); }

// Load failures share one error code; only the translated message tells them apart.
core::Error loadError (const juce::String& message) { return { core::ErrorCode::invalidInput, message.toStdString() }; }

core::Error tooLargeError()
{
    return loadError (TRANS ("The file is not a valid circuit (too large or too deeply nested)"));
}
} // namespace

// The root has to exist before clear() fills it. Since clear() also empties the undo history,
// constructing a document on an undo manager already in use drops the steps recorded there.
GraphDocument::GraphDocument (juce::String schemaId, const NodeCatalog& nodeCatalog, juce::UndoManager* undo)
    : schema (std::move (schemaId)), catalog (nodeCatalog), undoManager (undo), state (graphType)
{
    clear();
}

juce::String GraphDocument::getId() const { return state[idKey].toString(); }
juce::String GraphDocument::getName() const { return state[nameKey].toString(); }

// A ValueTree is a handle to shared data, so edits made through the returned list change the
// document. Fetch it afresh after clear() or loadJson(), which replace the list itself.
juce::ValueTree GraphDocument::nodes() const { return state.getChildWithName (nodesType); }
juce::ValueTree GraphDocument::edges() const { return state.getChildWithName (edgesType); }

// A linear search that returns the first match, or an invalid tree when there is none. Callers
// test isValid() before they write.
juce::ValueTree GraphDocument::findNodeTree (const juce::String& id) const
{
    for (const auto& node : nodes())
        if (node[idKey].toString() == id)
            return node;
    return {};
}

std::optional<NodeInfo> GraphDocument::findNode (const juce::String& id) const
{
    const auto node = findNodeTree (id);
    if (! node.isValid())
        return std::nullopt;
    return NodeInfo { node[idKey].toString(),
                      node[typeKey].toString(),
                      node[nameKey].toString(),
                      { static_cast<float> (static_cast<double> (node[xKey])),
                        static_cast<float> (static_cast<double> (node[yKey])) } };
}

std::vector<NodeInfo> GraphDocument::getNodes() const
{
    std::vector<NodeInfo> result;
    const auto tree = nodes();
    result.reserve (static_cast<size_t> (tree.getNumChildren()));
    for (const auto& node : tree)
        result.push_back ({ node[idKey].toString(),
                            node[typeKey].toString(),
                            node[nameKey].toString(),
                            { static_cast<float> (static_cast<double> (node[xKey])),
                              static_cast<float> (static_cast<double> (node[yKey])) } });
    return result;
}

std::vector<Edge> GraphDocument::getEdges() const
{
    std::vector<Edge> result;
    const auto tree = edges();
    result.reserve (static_cast<size_t> (tree.getNumChildren()));
    for (const auto& edge : tree)
        result.push_back (edgeFrom (edge));
    return result;
}

// Gives addNode() and replaceNode() the count they compare with a type's maxCount.
int GraphDocument::countNodesOfType (const juce::String& type) const
{
    int count = 0;
    for (const auto& node : nodes())
        if (node[typeKey].toString() == type)
            ++count;
    return count;
}

double GraphDocument::getParameter (const juce::String& nodeId, const juce::String& parameterId) const
{
    // The value comes from the first source that has one: the node's stored parameter, then the
    // default of its catalogue type. A missing node or an unknown parameter gives 0.
    const auto node = findNodeTree (nodeId);
    if (! node.isValid())
        return 0.0;

    // A juce::Identifier must not be empty, so a placeholder stands in. It is never looked up,
    // because the next condition tests the original id first.
    const juce::Identifier key (parameterId.isEmpty() ? juce::String ("_") : parameterId);
    const auto parameters = node.getChildWithName (parametersType);
    if (parameterId.isNotEmpty() && parameters.hasProperty (key))
        return parameters[key];

    if (const auto* type = catalog.find (node[typeKey].toString()))
        if (const auto* parameter = type->findParameter (parameterId))
            return parameter->defaultValue;
    return 0.0;
}

void GraphDocument::setName (const juce::String& name) { state.setProperty (nameKey, name, undoManager); }

void GraphDocument::clear()
{
    // Nothing here is recorded, since the history is dropped at the end. Removing all properties
    // also removes the schema and the version, so both are written again, together with a fresh
    // id.
    state.removeAllChildren (nullptr);
    state.removeAllProperties (nullptr);
    state.setProperty (schemaKey, schema, nullptr);
    state.setProperty (versionKey, 1, nullptr);
    state.setProperty (idKey, juce::Uuid().toDashedString(), nullptr);
    state.setProperty (nameKey, TRANS ("Untitled"), nullptr);
    state.setProperty (nextIdKey, 1, nullptr);
    state.appendChild (juce::ValueTree (nodesType), nullptr);
    state.appendChild (juce::ValueTree (edgesType), nullptr);
    // Recorded steps refer to children that are no longer in the tree, so they must not be
    // replayed.
    if (undoManager != nullptr)
        undoManager->clearUndoHistory();
}

juce::String GraphDocument::nextNodeId()
{
    // The counter moves through the undo manager, so undoing an added node also gives its number
    // back. With nextId 1 this returns "n1" and stores 2. Removing a node leaves the counter
    // alone, so its id is not handed out again.
    const int number = state[nextIdKey];
    state.setProperty (nextIdKey, number + 1, undoManager);
    return "n" + juce::String (number);
}

juce::String GraphDocument::addNode (const juce::String& type, juce::Point<float> position)
{
    // A negative maxCount means no limit; with maxCount 1 and one such node present, 1 >= 1
    // refuses the second. The test comes before nextNodeId(), so a refusal uses up no number and
    // returns an empty id.
    const auto* nodeTypeSpec = catalog.find (type);
    if (nodeTypeSpec == nullptr || (nodeTypeSpec->maxCount >= 0 && countNodesOfType (type) >= nodeTypeSpec->maxCount))
        return {};

    const auto id = nextNodeId();
    // The node is completed while detached and without undo. Attaching it is then a single
    // recorded change, and listeners first see it with all its properties and parameters.
    juce::ValueTree node (nodeType);
    node.setProperty (idKey, id, nullptr);
    node.setProperty (typeKey, type, nullptr);
    node.setProperty (nameKey, nodeTypeSpec->name, nullptr);
    node.setProperty (xKey, static_cast<double> (position.x), nullptr);
    node.setProperty (yKey, static_cast<double> (position.y), nullptr);

    juce::ValueTree parameters (parametersType);
    for (const auto& parameter : nodeTypeSpec->parameters)
        parameters.setProperty (parameter.id, parameter.defaultValue, nullptr);
    node.appendChild (parameters, nullptr);

    nodes().appendChild (node, undoManager);
    return id;
}

void GraphDocument::removeNode (const juce::String& id)
{
    // Cables go before the node, so listeners never see a cable whose node has just vanished, and
    // undo, which runs backwards, restores the node before its cables. Counting down keeps the
    // remaining indices valid after each removal.
    auto edgeList = edges();
    for (int i = edgeList.getNumChildren(); --i >= 0;)
    {
        const auto edge = edgeFrom (edgeList.getChild (i));
        if (edge.from == id || edge.to == id)
            edgeList.removeChild (i, undoManager);
    }

    const auto node = findNodeTree (id);
    if (node.isValid())
        nodes().removeChild (node, undoManager);
}

void GraphDocument::moveNode (const juce::String& id, juce::Point<float> position)
{
    auto node = findNodeTree (id);
    // A non-finite coordinate would be written out as text that no JSON reader takes back.
    if (! node.isValid() || ! std::isfinite (position.x) || ! std::isfinite (position.y))
        return;
    // The two coordinates are separate recorded changes, so a listener hears of x while y still
    // has its old value.
    node.setProperty (xKey, static_cast<double> (position.x), undoManager);
    node.setProperty (yKey, static_cast<double> (position.y), undoManager);
}

void GraphDocument::renameNode (const juce::String& id, const juce::String& name)
{
    auto node = findNodeTree (id);
    if (node.isValid())
        node.setProperty (nameKey, name, undoManager);
}

bool GraphDocument::replaceNode (const juce::String& id, const juce::String& type)
{
    auto node = findNodeTree (id);
    const auto* newType = catalog.find (type);
    // The node itself is not of the new type yet, so the count covers other nodes only. Asking for
    // the type it already has returns false and changes nothing.
    if (! node.isValid() || newType == nullptr || node[typeKey].toString() == type
        || (newType->maxCount >= 0 && countNodesOfType (type) >= newType->maxCount))
        return false;

    auto edgeList = edges();
    for (int i = edgeList.getNumChildren(); --i >= 0;)
    {
        // A cable survives when the new type has a port with the same id as the one it uses on
        // this node. The port at the other end is not affected by the change.
        const auto edge = edgeFrom (edgeList.getChild (i));
        if ((edge.from == id && newType->findPort (edge.fromPort) == nullptr)
            || (edge.to == id && newType->findPort (edge.toPort) == nullptr))
            edgeList.removeChild (i, undoManager);
    }

    const auto oldParameters = node.getChildWithName (parametersType);
    juce::ValueTree parameters (parametersType);
    // Values carry over by parameter id. If the old node holds a = 5 and b = 2, and the new type
    // declares b and c with c defaulting to 3, the result is b = 2 and c = 3; a is dropped.
    for (const auto& parameter : newType->parameters)
    {
        const juce::Identifier key (parameter.id);
        parameters.setProperty (
            key, oldParameters.hasProperty (key) ? oldParameters[key] : juce::var (parameter.defaultValue), nullptr);
    }

    node.removeChild (oldParameters, undoManager);
    node.appendChild (parameters, undoManager);
    // The type changes after the parameter list, so a listener that rebuilds on this property
    // already finds the matching parameters. The name is reset to the new type's name, even if the
    // node had been renamed.
    node.setProperty (typeKey, type, undoManager);
    node.setProperty (nameKey, newType->name, undoManager);
    return true;
}

void GraphDocument::setParameter (const juce::String& nodeId, const juce::String& parameterId, double value)
{
    auto node = findNodeTree (nodeId);
    // Refused like a missing node: a NaN would make the saved document unreadable.
    if (! node.isValid() || parameterId.isEmpty() || ! std::isfinite (value))
        return;

    // Clamping needs a declared range: with a maximum of 10, a value of 12 is stored as 10. When
    // the type or the parameter is not in the catalogue, the value is stored as given.
    if (const auto* type = catalog.find (node[typeKey].toString()))
        if (const auto* parameter = type->findParameter (parameterId))
        {
            if (value < parameter->minimum)
                value = parameter->minimum;
            else if (value > parameter->maximum)
                value = parameter->maximum;
        }

    auto parameters = node.getChildWithName (parametersType);
    if (! parameters.isValid())
    {
        // A loaded node can lack its parameter list; attaching a new one is the recorded change.
        parameters = juce::ValueTree (parametersType);
        // Set before attaching and without undo, so undoing the step removes the whole list again.
        parameters.setProperty (parameterId, value, nullptr);
        node.appendChild (parameters, undoManager);
        return;
    }
    parameters.setProperty (parameterId, value, undoManager);
}

bool GraphDocument::connect (const Edge& edge)
{
    // A node cannot feed itself directly; longer loops are not tested for here.
    if (edge.from == edge.to)
        return false;

    const auto fromNode = findNodeTree (edge.from);
    const auto toNode = findNodeTree (edge.to);
    if (! fromNode.isValid() || ! toNode.isValid())
        return false;

    const auto* fromType = catalog.find (fromNode[typeKey].toString());
    const auto* toType = catalog.find (toNode[typeKey].toString());
    if (fromType == nullptr || toType == nullptr)
        return false;

    // Direction matters: the cable must leave an output and enter an input, so swapping the two
    // ends of a valid cable gets it refused.
    const auto* fromPort = fromType->findPort (edge.fromPort);
    const auto* toPort = toType->findPort (edge.toPort);
    if (fromPort == nullptr || fromPort->isInput || toPort == nullptr || ! toPort->isInput)
        return false;

    auto edgeList = edges();
    // An input holds one cable, while an output may feed several. With n1 joined to an input of
    // n2, connecting n3 to that same input removes the cable from n1. A cable that is already
    // present counts as success and is not added twice.
    for (int i = edgeList.getNumChildren(); --i >= 0;)
    {
        const auto existing = edgeFrom (edgeList.getChild (i));
        if (existing == edge)
            return true;
        if (existing.to == edge.to && existing.toPort == edge.toPort)
            edgeList.removeChild (i, undoManager);
    }

    juce::ValueTree tree (edgeType);
    tree.setProperty (fromKey, edge.from, nullptr);
    tree.setProperty (fromPortKey, edge.fromPort, nullptr);
    tree.setProperty (toKey, edge.to, nullptr);
    tree.setProperty (toPortKey, edge.toPort, nullptr);
    edgeList.appendChild (tree, undoManager);
    return true;
}

void GraphDocument::disconnect (const Edge& edge)
{
    auto edgeList = edges();
    // The loop goes on after a match, so duplicates, which a loaded file may contain, are removed
    // together.
    for (int i = edgeList.getNumChildren(); --i >= 0;)
        if (edgeFrom (edgeList.getChild (i)) == edge)
            edgeList.removeChild (i, undoManager);
}

juce::String GraphDocument::toJson() const
{
    auto* top = new juce::DynamicObject();
    // The var takes shared ownership of the new object at once; the raw pointer is only used to
    // fill it.
    juce::var topVar (top);
    top->setProperty (schemaKey, schema);
    top->setProperty (versionKey, 1);
    top->setProperty (idKey, state[idKey].toString());
    top->setProperty (nameKey, state[nameKey].toString());
    // Saving the counter keeps the ids of deleted nodes from being given out again after a reload.
    top->setProperty (nextIdKey, state[nextIdKey]);

    juce::Array<juce::var> nodeArray;
    for (const auto& node : nodes())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty (idKey, node[idKey]);
        object->setProperty (typeKey, node[typeKey]);
        object->setProperty (nameKey, node[nameKey]);
        object->setProperty (xKey, node[xKey]);
        object->setProperty (yKey, node[yKey]);

        auto* parameterObject = new juce::DynamicObject();
        const auto parameters = node.getChildWithName (parametersType);
        // A node without a parameter list yields an invalid tree with no properties, so an empty
        // object is written.
        for (int i = 0; i < parameters.getNumProperties(); ++i)
        {
            const auto key = parameters.getPropertyName (i);
            parameterObject->setProperty (key, parameters[key]);
        }
        object->setProperty ("parameters", juce::var (parameterObject));
        nodeArray.add (juce::var (object));
    }

    juce::Array<juce::var> edgeArray;
    for (const auto& edge : getEdges())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty (fromKey, edge.from);
        object->setProperty (fromPortKey, edge.fromPort);
        object->setProperty (toKey, edge.to);
        object->setProperty (toPortKey, edge.toPort);
        edgeArray.add (juce::var (object));
    }

    top->setProperty ("nodes", nodeArray);
    top->setProperty ("edges", edgeArray);
    // The arguments ask for output over several lines and at most 15 decimal places.
    return juce::JSON::toString (topVar, false, 15);
}

int GraphDocument::maxLoadableNodes() const
{
    // One unlimited type gives the full 4096. Otherwise the limits are summed and multiplied by
    // four: 10 and 20 give 120, while a sum of 5 gives 20 and is raised to 64. Capping each term
    // and leaving early keep the sum far from int overflow.
    int allowed = 0;
    for (const auto& type : catalog.getTypes())
    {
        if (type.maxCount < 0)
            return loadableNodesUnbounded;
        allowed += std::min (type.maxCount, loadableNodesUnbounded);
        if (allowed >= loadableNodesUnbounded)
            return loadableNodesUnbounded;
    }
    // Room for documents from other catalogue versions, yet nothing a hostile state can blow up.
    return std::clamp (allowed * 4, loadableNodesFloor, loadableNodesUnbounded);
}

std::expected<void, core::Error> GraphDocument::loadJson (const juce::String& text)
{
    // Both tests must precede parsing, because the parser recurses into nested values and
    // allocates for everything it reads.
    if (text.getNumBytesAsUTF8() > maxJsonBytes || ! jsonNestsWithin (text, maxJsonNesting))
        return std::unexpected (tooLargeError());

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed() || parsed.isArray() || parsed.getDynamicObject() == nullptr)
        return std::unexpected (loadError (TRANS ("The file is not a valid circuit (no JSON object)")));

    const auto foundSchema = parsed[schemaKey].toString();
    if (foundSchema != schema)
        return std::unexpected (loadError (i18n::format (TRANS ("The file is a {found}, expected {expected}"),
                                                         { { "found", foundSchema }, { "expected", schema } })));

    // The 1 is the format version that clear(), toJson() and the tree built below also write; they
    // have to change together.
    if (isNewerVersion (parsed[versionKey], 1))
        return std::unexpected (
            loadError (TRANS ("The circuit was saved by a newer version of the program; please update")));

    // A missing list, or a value that is not an array, gives a null pointer and loads as an empty
    // list. The pointers refer into parsed, which must stay unchanged while they are in use.
    const auto* nodeArray = parsed["nodes"].getArray();
    const auto* edgeArray = parsed["edges"].getArray();
    const int nodeLimit = maxLoadableNodes();
    if ((nodeArray != nullptr && nodeArray->size() > nodeLimit)
        || (edgeArray != nullptr && edgeArray->size() > nodeLimit * edgesPerLoadableNode))
        return std::unexpected (tooLargeError());

    // Everything below goes into this detached tree. A return with an error therefore just
    // discards it, and the live document has not been touched.
    juce::ValueTree loaded (graphType);
    loaded.setProperty (schemaKey, schema, nullptr);
    loaded.setProperty (versionKey, 1, nullptr);
    const auto fileId = parsed[idKey].toString();
    // A file without an id gets a new one, so the loaded document always has one.
    loaded.setProperty (idKey, fileId.isNotEmpty() ? fileId : juce::Uuid().toDashedString(), nullptr);
    loaded.setProperty (nameKey, parsed[nameKey].toString(), nullptr);

    const auto outOfRange = [] { return loadError (TRANS ("The file is not a valid circuit (node id out of range)")); };

    juce::ValueTree nodeTrees (nodesType);
    juce::int64 highestNumber = 0;
    if (nodeArray != nullptr)
        for (const auto& element : *nodeArray)
        {
            juce::ValueTree node (nodeType);
            const auto id = element[idKey].toString();
            node.setProperty (idKey, id, nullptr);
            node.setProperty (typeKey, element[typeKey].toString(), nullptr);
            node.setProperty (nameKey, element[nameKey].toString(), nullptr);
            node.setProperty (xKey, positionOf (element[xKey]), nullptr);
            node.setProperty (yKey, positionOf (element[yKey]), nullptr);

            const auto number = nodeNumberOf (id);
            if (! number)
                return std::unexpected (outOfRange());
            // Kept to place nextId above every id in the file.
            highestNumber = std::max (highestNumber, *number);

            juce::ValueTree parameters (parametersType);
            // When "parameters" is absent or not an object, the list starts empty and is filled
            // from the defaults.
            if (auto* object = element["parameters"].getDynamicObject())
            {
                const auto& values = object->getProperties();
                if (values.size() > maxParametersPerNode)
                    return std::unexpected (tooLargeError());
                for (const auto& value : values)
                    // An overflowing number (1e999) reads as infinity, which could not be saved
                    // again; the declared default takes its place below.
                    if (! value.value.isDouble() || std::isfinite (static_cast<double> (value.value)))
                        parameters.setProperty (value.name, value.value, nullptr);
            }
            // A node whose type is not in the catalogue is kept with just the parameters that the
            // file gave it.
            if (const auto* type = catalog.find (node[typeKey].toString()))
                for (const auto& parameter : type->parameters)
                    if (! parameters.hasProperty (parameter.id))
                        parameters.setProperty (parameter.id, parameter.defaultValue, nullptr);
            node.appendChild (parameters, nullptr);
            nodeTrees.appendChild (node, nullptr);
        }

    juce::ValueTree edgeTrees (edgesType);
    if (edgeArray != nullptr)
        for (const auto& element : *edgeArray)
        {
            // Cables are copied without going through connect(), so readers of the edge list must
            // cope with an end that names no node.
            juce::ValueTree edge (edgeType);
            edge.setProperty (fromKey, element[fromKey].toString(), nullptr);
            edge.setProperty (fromPortKey, element[fromPortKey].toString(), nullptr);
            edge.setProperty (toKey, element[toKey].toString(), nullptr);
            edge.setProperty (toPortKey, element[toPortKey].toString(), nullptr);
            edgeTrees.appendChild (edge, nullptr);
        }

    const double fileNextId = std::max (numberOf (parsed[nextIdKey]), 0.0);
    // One above maxNodeNumber is allowed, because a document whose highest node is n999999999 has
    // that as its next number. The comparison is made on the double, since converting an
    // out-of-range double to an integer is undefined.
    if (fileNextId > static_cast<double> (maxNodeNumber) + 1.0)
        return std::unexpected (outOfRange());
    // With nodes n3 and n7 and a stored nextId of 5, the result is 8, so a stale or missing
    // counter cannot produce an id already in use. A fraction is cut off. The result is at most
    // 1,000,000,000 and fits an int.
    const auto nextId = std::max (static_cast<juce::int64> (fileNextId), highestNumber + 1);
    loaded.setProperty (nextIdKey, static_cast<int> (nextId), nullptr);
    loaded.appendChild (nodeTrees, nullptr);
    loaded.appendChild (edgeTrees, nullptr);

    // Copying into the existing root, not swapping it, keeps handles to the root that views hold
    // pointing at the live document.
    state.copyPropertiesAndChildrenFrom (loaded, nullptr);
    if (undoManager != nullptr)
        undoManager->clearUndoHistory();
    return {};
}

} // namespace talvik::plugins::graph
