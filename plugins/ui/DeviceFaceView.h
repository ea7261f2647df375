#pragma once

#include "plugins/ui/AssetLibrary.h"
#include "plugins/ui/FaceDescription.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvik::plugins::ui
{

// One device's front panel: the face artwork scaled into the bounds (aspect kept, centred), with
// one child per face control bound to its parameter and upper-case captions under knobs and
// switches. Built once per face; a new face means a new view. Message thread only.
class DeviceFaceView : public juce::Component
{
public:
    struct Label
    {
        juce::String name;
        juce::String value;
        juce::Rectangle<float> bounds;
        float fontHeight = 0.0f;
    };

    // The library must outlive the view.
    DeviceFaceView (juce::AudioProcessorValueTreeState& state, const AssetLibrary& library,
                    FaceDescription description);
    ~DeviceFaceView() override;

    float scale() const;
    juce::AffineTransform faceToComponent() const;
    int getHeightForWidth (int width) const;
    std::pair<int, int> getFaceSize() const { return { faceWidth, faceHeight }; }
    const FaceDescription& getDescription() const { return description; }
    int getNumBoundControls() const;
    std::vector<Label> layoutLabels() const;

    // Paints `colour` (opaque) under the face and makes the view opaque: what lies behind it is no
    // longer painted, and a cached picture of the view is copied rather than blended. Give it the
    // colour that lies behind the view.
    void setGround (juce::Colour colour);

    void paint (juce::Graphics& g) override;
    void resized() override;

    class Part;

private:
    class Knob;
    class Toggle;
    class Footswitch;
    class Indicator;
    class Treadle;

    juce::AudioProcessorValueTreeState& state;
    const AssetLibrary& library;
    FaceDescription description;
    int faceWidth = 200;
    int faceHeight = 340;
    juce::Colour ground;
    std::vector<std::unique_ptr<Part>> parts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceFaceView)
};

// The base of the view's children: each holds a copy of its control.
class DeviceFaceView::Part
{
public:
    explicit Part (FaceControl faceControl) : control (std::move (faceControl)) {}
    virtual ~Part() = default;
    virtual juce::Component& component() = 0;
    virtual bool isBound() const { return false; }
    virtual juce::String valueText() const { return {}; }

    const FaceControl control;
};

} // namespace talvik::plugins::ui
