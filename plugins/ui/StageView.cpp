/*
 * Shows draggable objects on a plane and keeps them in step with their parameters. Positions are
 * stored normalised and turned into pixels only for painting and hit tests, so a resize needs no
 * update. A drag does not move the object directly: it writes the parameters through their
 * attachments, whose callbacks set the position and repaint, the same path that a change from
 * elsewhere takes. The index set on mouse down links press, drag and release.
 */
#include "plugins/ui/StageView.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{
namespace
{
constexpr float stageMargin = 22.0f;
// Distance in pixels from an object's centre, the same for both shapes: more than the circle's
// radius of 8.8, less than the box's half width of 33.
constexpr float grabRadius = 15.4f;
} // namespace

StageView::StageView() = default;

// The attachments' callbacks capture this view, so they go while it is still whole.
StageView::~StageView() { objects.clear(); }

// Takes over the object but not its parameters, which must outlive the view because the
// attachments refer to them.
void StageView::addObject (StageObject object)
{
    auto placed = std::make_unique<Placed>();
    placed->object = std::move (object);
    // Set before the attachments, whose first update then replaces the coordinate of each bound
    // axis.
    placed->position = placed->object.fallback;
    // The callbacks keep this raw pointer. It stays valid when the vector grows, because only the
    // unique_ptr moves and not the record it owns.
    auto* record = placed.get();
    if (auto* parameter = record->object.horizontal)
    {
        record->horizontalAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this, record, parameter] (float value)
            {
                record->position.x = parameter->convertTo0to1 (value);
                repaint();
            });
        // An attachment reports later changes by itself; this call fetches the present value.
        record->horizontalAttachment->sendInitialUpdate();
    }
    if (auto* parameter = record->object.vertical)
    {
        record->verticalAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this, record, parameter] (float value)
            {
                record->position.y = parameter->convertTo0to1 (value);
                repaint();
            });
        record->verticalAttachment->sendInitialUpdate();
    }
    objects.push_back (std::move (placed));
    repaint();
}

juce::Rectangle<float> StageView::getStageArea() const
{
    const auto l = getLocalBounds().toFloat();
    // A view of 300 by 200 gives a stage of 256 by 156 at (22, 22). Below 44 px the size stops at
    // zero instead of turning negative.
    return { l.getX() + stageMargin, l.getY() + stageMargin, juce::jmax (0.0f, l.getWidth() - 2.0f * stageMargin),
             juce::jmax (0.0f, l.getHeight() - 2.0f * stageMargin) };
}

// Flips y, since positions grow upwards and pixels downwards. On a 300 by 200 view, (0.5, 0.1)
// lands at x 22 + 128 = 150 and y 178 - 15.6 = 162.4.
juce::Point<float> StageView::centreFor (const Placed& placed) const
{
    const auto a = getStageArea();
    return { a.getX() + placed.position.x * a.getWidth(),
             a.getY() + a.getHeight() - placed.position.y * a.getHeight() };
}

juce::Point<float> StageView::getObjectCentre (int index) const
{
    // An index out of range gives the point (0, 0).
    if (index < 0 || index >= getNumObjects())
        return {};
    return centreFor (*objects[(size_t)index]);
}

int StageView::objectAt (juce::Point<float> point) const
{
    // The last added is drawn on top, so it wins where objects overlap.
    for (int i = getNumObjects() - 1; i >= 0; --i)
    {
        const auto& placed = *objects[(size_t)i];
        // An object with no parameter cannot be dragged, so it is passed over and does not block
        // one beneath it.
        if (placed.object.horizontal == nullptr && placed.object.vertical == nullptr)
            continue;
        if (centreFor (placed).getDistanceFrom (point) <= grabRadius)
            return i;
    }
    return -1;
}

void StageView::mouseMove (const juce::MouseEvent& e)
{
    const int hovered = objectAt (e.position);
    // Cursor, tooltip and repaint are touched only when the hovered object changes, not on every
    // move.
    if (hovered == hoverIndex)
        return;
    hoverIndex = hovered;
    setMouseCursor (hovered >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    setTooltip (hovered >= 0 ? objects[(size_t)hovered]->object.hint : juce::String());
    repaint();
}

// Opens one gesture per bound axis. mouseUp has to close the same ones, so dragIndex must not
// change in between.
void StageView::mouseDown (const juce::MouseEvent& e)
{
    dragIndex = objectAt (e.position);
    if (dragIndex < 0)
        return;
    auto& placed = *objects[(size_t)dragIndex];
    if (placed.horizontalAttachment != nullptr)
        placed.horizontalAttachment->beginGesture();
    if (placed.verticalAttachment != nullptr)
        placed.verticalAttachment->beginGesture();
}

void StageView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragIndex < 0)
        return;
    const auto a = getStageArea();
    // A stage without width or height maps no position: nothing is written rather than a NaN.
    if (a.getWidth() <= 0.0f || a.getHeight() <= 0.0f)
        return;
    // The pointer is taken as the new centre, with no grab offset kept, and is clamped to the
    // stage: x 300 on a 300 px wide view gives 278 / 256, which becomes 1.
    const float nx = juce::jlimit (0.0f, 1.0f, (e.position.x - a.getX()) / a.getWidth());
    const float ny = juce::jlimit (0.0f, 1.0f, (a.getY() + a.getHeight() - e.position.y) / a.getHeight());
    auto& placed = *objects[(size_t)dragIndex];
    // The attachment expects a value in the parameter's own range, hence the conversion back from
    // 0..1.
    if (placed.horizontalAttachment != nullptr)
        placed.horizontalAttachment->setValueAsPartOfGesture (placed.object.horizontal->convertFrom0to1 (nx));
    if (placed.verticalAttachment != nullptr)
        placed.verticalAttachment->setValueAsPartOfGesture (placed.object.vertical->convertFrom0to1 (ny));
}

void StageView::mouseUp (const juce::MouseEvent&)
{
    if (dragIndex < 0)
        return;
    auto& placed = *objects[(size_t)dragIndex];
    if (placed.horizontalAttachment != nullptr)
        placed.horizontalAttachment->endGesture();
    if (placed.verticalAttachment != nullptr)
        placed.verticalAttachment->endGesture();
    // The highlight depends on this index, so the repaint follows its reset.
    dragIndex = -1;
    repaint();
}

void StageView::paint (juce::Graphics& g)
{
    g.setColour (theme::backgroundInput);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    const auto a = getStageArea();
    g.setColour (theme::gridBeat);
    // Lines at each quarter of the height, measured from the bottom as positions are.
    for (int j = 1; j <= 3; ++j)
        g.drawHorizontalLine ((int)(a.getY() + a.getHeight() - (float)j * a.getHeight() / 4.0f), a.getX(),
                              a.getRight());
    g.drawVerticalLine ((int)(a.getX() + a.getWidth() / 2.0f), a.getY(), a.getBottom());

    // Painted in order of adding, so the last lies on top; objectAt searches the other way round
    // to match.
    for (int i = 0; i < getNumObjects(); ++i)
        drawObject (g, *objects[(size_t)i], i == dragIndex || i == hoverIndex);
}

void StageView::drawObject (juce::Graphics& g, const Placed& placed, bool highlighted) const
{
    const auto c = centreFor (placed);
    g.setColour (placed.object.colour.withAlpha (highlighted ? 1.0f : 0.85f));
    // The circle of both shapes: set into the box for shape 0, the filled head above a stem for
    // any other value.
    const juce::Rectangle<float> speaker (c.x - 8.8f, c.y - 8.8f, 17.6f, 17.6f);
    if (placed.object.shape == 0)
    {
        g.fillRoundedRectangle (c.x - 33.0f, c.y - 13.2f, 66.0f, 26.4f, 3.0f);
        g.setColour (theme::backgroundBase);
        g.drawEllipse (speaker, 1.5f);
    }
    else
    {
        g.fillEllipse (speaker);
        g.drawLine (c.x, c.y + 8.8f, c.x, c.y + 22.0f, 2.0f);
        g.setColour (theme::backgroundBase);
        g.drawEllipse (speaker, 1.5f);
    }
    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (11.0f));
    // The name's box ends 17.2 px above the centre, 4 px clear of the taller shape's top edge.
    RecordedText::draw (g, placed.object.name, juce::Rectangle<float> (c.x - 44.0f, c.y - 31.2f, 88.0f, 14.0f),
                        juce::Justification::centred, true);
}

} // namespace talvik::plugins::ui
