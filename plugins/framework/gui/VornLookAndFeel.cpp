/*
 * Paints buttons, toggles, sliders and group frames in one shared style of sunken, raised and
 * glassy shapes. The free functions at the top draw the shapes; the look-and-feel methods work out
 * geometry, outline thickness and colour from the component's state and hand them over. Hover,
 * press and focus colours come from buttonBaseColour(), while disabled controls get thinner
 * outlines and faded or grey colours. Nothing is cached between calls, so a repaint reflects the
 * component's state at that moment.
 */
#include "VornLookAndFeel.h"

namespace vorn {

using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;

// Focus makes the colour more saturated, and its absence slightly duller. Press is tested before
// hover because a pressed button normally has the mouse over it as well, and the stronger contrast
// has to win.
Colour buttonBaseColour(Colour colour, bool hasKeyboardFocus, bool isMouseOver, bool isButtonDown)
{
    Colour c = colour.withMultipliedSaturation(hasKeyboardFocus ? 1.3f : 0.9f);
    if (isButtonDown)
        return c.contrasting(0.2f);
    if (isMouseOver)
        return c.contrasting(0.1f);
    return c;
}

void drawSunkenBox(Graphics& g, float x, float y, float w, float h, float cornerSize, Colour colour,
                   float outlineThickness)
{
    // Both fills fade over the shorter side, cut to whole pixels. In a 120 by 24 box one fades
    // over the top 24 pixels and the other over the left 24; beyond that each stays at 0.3 of the
    // colour's alpha. Laid over each other, they make the top left corner the strongest.
    const float s = static_cast<float>(static_cast<int>(std::min(w, h)));
    g.setGradientFill(ColourGradient(colour, x, y, colour.withMultipliedAlpha(0.3f), x, y + s, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(ColourGradient(colour, x, y, colour.withMultipliedAlpha(0.3f), x + s, y, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(ColourGradient(Colour(0x80000000), x, y, Colour(0x40000000), x, y + s, false));
    g.drawRoundedRectangle(x, y, w, h, cornerSize, outlineThickness);
}

void drawRaisedBox(Graphics& g, float x, float y, float w, float h, float cornerSize, Colour colour,
                   float outlineThickness)
{
    const float s = static_cast<float>(static_cast<int>(std::min(w, h)));
    // The mirror image of the sunken box, with the colour gathering at the bottom and right. In a
    // 120 by 24 box the sideways fade starts at x + 96 and reaches full colour at x + 120.
    g.setGradientFill(ColourGradient(colour.withMultipliedAlpha(0.3f), x, y + h - s, colour, x, y + h, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(ColourGradient(colour.withMultipliedAlpha(0.3f), x + w - s, y, colour, x + w, y, false));
    g.fillRoundedRectangle(x, y, w, h, cornerSize);
    g.setGradientFill(ColourGradient(Colour(0x40000000), x, y, Colour(0x80000000), x, y + s, false));
    g.drawRoundedRectangle(x, y, w, h, cornerSize, outlineThickness);
}

void drawSunkenEllipse(Graphics& g, float x, float y, float w, float h, Colour colour, float outlineThickness)
{
    // Unlike the boxes, the ellipse has a single fill, which fades over its whole height.
    g.setGradientFill(ColourGradient(colour, x, y, colour.withMultipliedAlpha(0.3f), x, y + h, false));
    g.fillEllipse(x, y, w, h);
    g.setGradientFill(ColourGradient(Colour(0x80000000), x, y, Colour(0x40000000), x, y + h, false));
    g.drawEllipse(x, y, w, h, outlineThickness);
}

void drawGlassBox(Graphics& g, float x, float y, float w, float h, float cornerSize, Colour colour,
                  float outlineThickness)
{
    // An outline as thick as the shorter side would leave no interior. This also skips boxes of
    // zero or negative size when the outline is positive.
    if (outlineThickness >= std::min(w, h))
        return;
    juce::Path p;
    p.addRoundedRectangle(x, y, w, h, cornerSize);
    {
        // Laying the colour over opaque white keeps the body opaque even for a translucent colour,
        // so a disabled knob turns paler instead of letting the track show through.
        const Colour top = Colour(0xFFFFFFFF).overlaidWith(colour.withMultipliedAlpha(0.3f));
        const Colour bottom = Colour(0xFFFFFFFF).overlaidWith(colour);
        ColourGradient cg(top, 0, y, bottom, 0, y + h, false);
        // The full tint is reached 40 percent of the way down and holds to the bottom, since the
        // end colour is the same.
        cg.addColour(0.4, Colour(0xFFFFFFFF).overlaidWith(colour));
        g.setGradientFill(cg);
        g.fillPath(p);
    }
    // The highlight is centred, covering the middle 60 percent of the width, and has faded out at
    // 30 percent of the height, before its rectangle ends at 45 percent.
    g.setGradientFill(ColourGradient(Colour(0xFFFFFFFF), 0, y + 0.06f * h, Colour(0x00FFFFFF), 0, y + 0.3f * h, false));
    g.fillRoundedRectangle(x + 0.2f * w, y + 0.05f * h, 0.6f * w, 0.4f * h, cornerSize);
    {
        ColourGradient cg(Colour(0x00000000), x + 0.5f * w, y + 0.5f * h,
                          juce::Colours::black.withAlpha(0.5f * outlineThickness * colour.getAlpha() / 255.0f), x,
                          y + 0.5f * h, false);
        cg.addColour(0.7, Colour(0x00000000));
        cg.addColour(0.8, juce::Colours::black.withAlpha(0.1f * outlineThickness));
        g.setGradientFill(cg);
        g.fillPath(p);
    }
    // The outline fades with the colour: full alpha gives 0.5, half alpha about 0.25.
    g.setColour(juce::Colours::black.withAlpha(0.5f * colour.getAlpha() / 255.0f));
    g.drawRoundedRectangle(x, y, w, h, cornerSize, outlineThickness);
}

void drawToggleIndicator(Graphics& g, juce::Button& button, float x, float y, float w, float h, bool ticked,
                         bool hasFocus, bool isMouseOver, bool isButtonDown)
{
    // The box takes 80 percent of the width and is centred vertically. For w and h of 20 it is 16
    // wide and starts 2 below y, and its mark is 9.6 wide with a margin of 3.2 on each side.
    const float boxSize = 0.8f * w;
    // The disabled state is tested first, so hovering over a disabled button does not thicken its
    // outline.
    const float outline = !button.isEnabled() ? 0.4f : (isButtonDown || isMouseOver || hasFocus) ? 1.2f : 0.7f;
    const Colour mark = buttonBaseColour(button.getLookAndFeel().findColour(juce::Slider::thumbColourId),
                                         button.hasKeyboardFocus(true), isMouseOver, isButtonDown)
                            .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    // A radio group id above 0 marks a one-of-many choice, drawn round; other toggles are square.
    if (button.getRadioGroupId() > 0) {
        drawSunkenEllipse(g, x, y + (h - boxSize) / 2, boxSize, boxSize, juce::Colours::black.withMultipliedAlpha(0.1f),
                          outline);
        if (ticked)
            juce::LookAndFeel_V2::drawGlassSphere(g, x + 0.2f * boxSize, y + (h - 0.6f * boxSize) / 2, 0.6f * boxSize,
                                                  mark, 0.3f);
    } else {
        drawSunkenBox(g, x, y + (h - boxSize) / 2, boxSize, boxSize, 2.0f,
                      juce::Colours::black.withMultipliedAlpha(0.08f), outline);
        if (ticked)
            drawGlassBox(g, x + 0.2f * boxSize, y + (h - 0.6f * boxSize) / 2, 0.6f * boxSize, 0.6f * boxSize, 1.0f,
                         mark, 0.3f);
    }
}

VornLookAndFeel::VornLookAndFeel()
{
    const Colour sandy(0xFFF4A460);
    setColour(juce::Slider::thumbColourId, sandy);
    setColour(juce::TextEditor::highlightColourId, sandy);
    // Capped because brightness ends at 1: this colour's is 244 / 255, about 0.96, and 1.3 times
    // that would be 1.24.
    setColour(juce::TextEditor::focusedOutlineColourId,
              sandy.withBrightness(std::min(1.0f, sandy.getBrightness() * 1.3f)));
}

void VornLookAndFeel::drawButtonBackground(Graphics& g, juce::Button& button, const Colour& backgroundColour,
                                           bool isMouseOver, bool isButtonDown)
{
    const float outline = !button.isEnabled() ? 0.4f : (isButtonDown || isMouseOver) ? 1.2f : 0.7f;
    // A stroke is centred on its path, so an inset of half its thickness keeps it inside the
    // component. Sides joined to a neighbour use 0.1 to close the gap. A hovered button 100 wide
    // and joined on the left has insets of 0.1 and 0.6, which leaves a width of 99.3.
    const float half = outline / 2;
    const float left = button.isConnectedOnLeft() ? 0.1f : half;
    const float right = button.isConnectedOnRight() ? 0.1f : half;
    const float top = button.isConnectedOnTop() ? 0.1f : half;
    const float bottom = button.isConnectedOnBottom() ? 0.1f : half;
    const Colour colour = buttonBaseColour(backgroundColour, button.hasKeyboardFocus(true), isMouseOver, isButtonDown)
                              .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    const float w = static_cast<float>(button.getWidth()) - left - right;
    const float h = static_cast<float>(button.getHeight()) - top - bottom;
    if (isButtonDown)
        drawSunkenBox(g, left, top, w, h, 3.0f, colour, outline);
    else
        drawRaisedBox(g, left, top, w, h, 3.0f, colour, outline);
}

void VornLookAndFeel::drawToggleButton(Graphics& g, juce::ToggleButton& button, bool isMouseOver, bool isButtonDown)
{
    // The text shrinks with low buttons, and the indicator follows it. At height 16 the limit is
    // 12, and a font of 12 gives an indicator width of 14.4 and a text start of 14 + 7 = 21.
    const float fontSize = std::min(baseFontHeight, static_cast<float>(button.getHeight()) * 0.75f);
    const float tickWidth = fontSize * 1.2f;
    drawToggleIndicator(g, button, 4.0f, (static_cast<float>(button.getHeight()) - tickWidth) / 2, tickWidth, tickWidth,
                        button.getToggleState(), button.hasKeyboardFocus(true), isMouseOver, isButtonDown);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(fontSize);
    // Must follow setColour(), which would replace the reduced opacity.
    if (!button.isEnabled())
        g.setOpacity(0.5f);
    const int textX = static_cast<int>(tickWidth) + 7;
    // Long text may wrap to as many as 10 lines and be squeezed to 0.7 of its width before it is
    // cut short.
    g.drawFittedText(button.getButtonText(), textX, 0, button.getWidth() - textX - 2, button.getHeight(),
                     juce::Justification::centredLeft, 10, 0.7f);
}

namespace {
bool horizontal(juce::Slider::SliderStyle style)
{
    // Styles not listed here are treated as vertical by the track drawing.
    return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar ||
           style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
}
} // namespace

void VornLookAndFeel::drawLinearSliderBackground(Graphics& g, int x, int y, int width, int height, float, float, float,
                                                 juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The track is as thick as the thumb's radius and runs half of that past both ends. With a
    // radius of 8, x 10 and width 200 it spans 6 to 214. The slider positions are ignored, so no
    // part is drawn as filled.
    const float r = static_cast<float>(getSliderThumbRadius(slider));
    const Colour fill = juce::Colours::black.withMultipliedAlpha(0.1f);
    if (horizontal(style))
        drawSunkenBox(g, x - r / 2, y + height / 2.0f - r / 2, width + r, r, 2.0f, fill, 0.5f);
    else
        drawSunkenBox(g, x + width / 2.0f - r / 2, y - r / 2, r, height + r, 2.0f, fill, 0.5f);
}

void VornLookAndFeel::drawLinearSliderThumb(Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float minPos, float maxPos, juce::Slider::SliderStyle style,
                                            juce::Slider& slider)
{
    const float r = static_cast<float>(getSliderThumbRadius(slider)) - 2.0f;
    const bool enabled = slider.isEnabled();
    // Each state is combined with enabled, so a disabled slider keeps the plain colour under the
    // mouse.
    const Colour knob =
        buttonBaseColour(slider.findColour(juce::Slider::thumbColourId), slider.hasKeyboardFocus(false) && enabled,
                         slider.isMouseOverOrDragging() && enabled, slider.isMouseButtonDown() && enabled);
    const float outline = enabled ? 0.8f : 0.3f;
    // sliderPos is already a pixel position along the direction of travel; the other coordinate is
    // the middle of the slider.
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical) {
        const float cx = style == juce::Slider::LinearVertical ? x + width * 0.5f : sliderPos;
        const float cy = style == juce::Slider::LinearVertical ? sliderPos : y + height * 0.5f;
        drawGlassBox(g, cx - r, cy - r, 2 * r, 2 * r, 3.0f, knob, outline);
        return;
    }
    const bool vertical = slider.isVertical();
    // There is no return here: a three-value slider gets its middle sphere and then goes on to the
    // two pointers for minimum and maximum.
    if (style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal) {
        const float cx = vertical ? x + width * 0.5f : sliderPos;
        const float cy = vertical ? sliderPos : y + height * 0.5f;
        drawGlassSphere(g, cx - r, cy - r, 2 * r, knob, outline);
    }
    // Two pointers share the space across the slider, so each may take at most 0.8 of half of it
    // on either side of the reach: a height of 20 limits sr to 8.
    const float sr = std::min(r, (vertical ? width : height) * 0.4f);
    if (vertical) {
        // The minimum pointer lies before the centre line and the maximum pointer after it, so
        // they do not cover each other when the values meet. With x 0, width 40 and sr 6 they span
        // 8 to 20 and 20 to 32. The clamps hold them in when space is short.
        drawGlassPointer(g, std::max(0.0f, x + width * 0.5f - 2 * sr), minPos - sr, 2 * sr, knob, outline, 1);
        drawGlassPointer(g, std::min(x + width - 2 * sr, x + width * 0.5f), maxPos - sr, 2 * sr, knob, outline, 3);
    } else {
        drawGlassPointer(g, minPos - sr, std::max(0.0f, y + height * 0.5f - 2 * sr), 2 * sr, knob, outline, 2);
        drawGlassPointer(g, maxPos - sr, std::min(y + height - 2 * sr, y + height * 0.5f), 2 * sr, knob, outline, 4);
    }
}

void VornLookAndFeel::drawRotarySlider(Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float startAngle, float endAngle, juce::Slider& slider)
{
    const float radius = static_cast<float>(std::min(width / 2, height / 2) - 2);
    const float cx = x + width * 0.5f, cy = y + height * 0.5f;
    const float rx = cx - radius, ry = cy - radius, rw = 2 * radius;
    // Turns the proportion into an angle, clockwise from the top in radians. Halfway between 1.2
    // pi and 2.8 pi is 2 pi, which points straight up.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const bool over = slider.isMouseOverOrDragging() && enabled;
    const bool focus = slider.hasKeyboardFocus(true);

    juce::Path arc;
    // The inner proportion of 0.7 leaves a ring. The second segment starts at the angle where this
    // one ends, so the two translucent rings do not overlap.
    arc.addPieSegment(rx, ry, rw, rw, startAngle, angle, 0.7f);
    g.setColour(enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId).withAlpha(over ? 1.0f : 0.7f)
                        : Colour(0x80808080));
    g.fillPath(arc);
    juce::Path rest;
    rest.addPieSegment(rx, ry, rw, rw, angle, endAngle, 0.7f);
    g.setColour(juce::Colours::black.withAlpha(0.1f));
    g.fillPath(rest);

    // The knob's diameter is the same 0.7 of the ring's, so it fills the hole exactly: 53.2 for a
    // ring of 76.
    const float d = 0.7f * rw, kx = cx - d / 2, ky = cy - d / 2;
    const Colour knob = buttonBaseColour(Colour(0xFF808080), focus, over, false);
    g.setGradientFill(ColourGradient(knob.withMultipliedAlpha(0.3f), kx, ky, knob, kx + d, kx + 0.3f * d, false));
    g.fillEllipse(kx, ky, d, d);
    g.setGradientFill(ColourGradient(Colour(0xFFFFFFFF).withMultipliedAlpha(0.5f), kx, ky,
                                     Colour(0xFF000000).withMultipliedAlpha(0.5f), kx + d, kx + d, false));
    g.drawEllipse(kx, ky, d, d, 3.0f);

    const float dot = 0.45f * radius;
    // Reads the thumb colour from this look-and-feel and not from the slider, so a colour set on a
    // single slider changes its ring but not this dot.
    const Colour dotColour =
        enabled ? buttonBaseColour(findColour(juce::Slider::thumbColourId), focus, over, false) : Colour(0xFF808080);
    // Sine for x and minus cosine for y, because the angle starts at the top and y grows
    // downwards; the 3 centres a dot of 6. At 0.45 of the radius it stays on the knob, whose edge
    // is at 0.7.
    drawGlassSphere(g, cx + dot * std::sin(angle) - 3, cy - dot * std::cos(angle) - 3, 6.0f, dotColour, 0.3f);
}

void VornLookAndFeel::drawGroupComponentOutline(Graphics& g, int width, int height, const juce::String& text,
                                                const juce::Justification&, juce::GroupComponent& group)
{
    juce::Font font(baseFontHeight, juce::Font::bold);
    g.setFont(font);
    const float textW = font.getStringWidthFloat(text), textH = font.getHeight();
    g.setColour(Colour(0x40FFFFFF));
    // The title tab adds 24 to the text's width and 12 to its height, which centring splits
    // evenly. The body starts where the tab ends, so the translucent white is not laid on twice: a
    // text height of 15 puts the border at y 27.
    g.fillRoundedRectangle(0, 0, textW + 24, textH + 12, 3.0f);
    g.fillRoundedRectangle(0, textH + 12, static_cast<float>(width), height - (textH + 12), 3.0f);
    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.drawText(text, 0, 0, static_cast<int>(textW + 24), static_cast<int>(textH + 12), juce::Justification::centred,
               false);
}

} // namespace vorn
