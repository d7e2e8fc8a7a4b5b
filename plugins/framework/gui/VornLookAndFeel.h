// The one look and feel of every plug-in window, and the editor base that installs it.
#ifndef HARMOLITH_PLUGINS_VORNLOOKANDFEEL_H
#define HARMOLITH_PLUGINS_VORNLOOKANDFEEL_H

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorn {

juce::Colour buttonBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isMouseOver, bool isButtonDown);
void drawSunkenBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize, juce::Colour colour,
                   float outlineThickness);
void drawRaisedBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize, juce::Colour colour,
                   float outlineThickness);
void drawSunkenEllipse(juce::Graphics& g, float x, float y, float w, float h, juce::Colour colour,
                       float outlineThickness);
void drawGlassBox(juce::Graphics& g, float x, float y, float w, float h, float cornerSize, juce::Colour colour,
                  float outlineThickness);
void drawToggleIndicator(juce::Graphics& g, juce::Button& button, float x, float y, float w, float h, bool ticked,
                         bool hasFocus, bool isMouseOver, bool isButtonDown);

// Only the drawing methods declared here differ from LookAndFeel_V2; everything else a component
// asks for comes from that base. JUCE components keep a plain pointer to their look and feel, so
// an instance has to outlive the components it is set on.
class VornLookAndFeel : public juce::LookAndFeel_V2 {
public:
    VornLookAndFeel();
    ~VornLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                              bool isButtonDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isButtonDown) override;
    // V2 paints a non-bar linear slider as this background followed by the thumb, so the thumb
    // lands on top. For linear styles JUCE passes sliderPos, minPos and maxPos as pixel positions,
    // not as slider values.
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minPos,
                                    float maxPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minPos,
                               float maxPos, juce::Slider::SliderStyle, juce::Slider&) override;
    // Here sliderPos is a proportion from 0 to 1, and the angles are radians measured clockwise
    // from the top. The pointer angle is therefore startAngle + sliderPos * (endAngle -
    // startAngle).
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, const juce::String& text,
                                   const juce::Justification&, juce::GroupComponent&) override;

    // Public and per instance, so changing it affects one look and feel object only.
    float baseFontHeight = 14.0f;
};

} // namespace vorn

#endif
