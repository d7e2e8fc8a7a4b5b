/*
 * Gives plug-in windows their shared look and feel, binds sliders to engine parameters and draws
 * the artwork in code. A slider takes its range and value from the engine in attach, which has to
 * run before user changes can go anywhere. From then on valueChanged turns engine units into 0..1
 * for the processor, while the drag callbacks mark the start and end of a gesture. The artwork
 * functions keep no state and build a new image or drawable on each call.
 */
#include "BasePluginEditor.h"

namespace vorn {

BasePluginEditor::BasePluginEditor(BasePlugInProcessor& p) : juce::AudioProcessorEditor(p), processor(&p)
{
    setLookAndFeel(&lookAndFeel);
}

BasePluginEditor::~BasePluginEditor()
{
    // A host that closes the instance with this window open (effClose without effEditClose)
    // has JUCE's VST wrapper delete the window's holder without holding its host event loop:
    // the loop's last reference goes with the holder's members, JUCE's own message thread
    // starts again and repaints the holder's window while the holder's Component destructor
    // deletes that window. The window goes here, while that thread still waits.
    // (JUCE takes the window out of its holder before deleting it, so the holder is the one
    // last seen.)
    if (holder && holder->isOnDesktop())
        holder->removeFromDesktop();
    // The look and feel is a member, destroyed after this body but before the Component base, so
    // the window lets go of it while it still exists.
    setLookAndFeel(nullptr);
}

// JUCE also calls this when the window leaves its parent. The parent is null then and holder keeps
// the previous one, which the destructor relies on; the SafePointer turns null by itself if that
// component is deleted first.
void BasePluginEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    if (auto* parent = getParentComponent())
        holder = parent;
}

ParameterSlider::ParameterSlider(const juce::String& name) : juce::Slider(name) {}

// Needs a non-null engine, but p may be null: the slider then shows the value on a continuous
// range, has no double-click reset and sends nothing.
void ParameterSlider::attach(BasePlugInProcessor* p, BaseAudioProcessor* e, int index)
{
    processor = p;
    engine = e;
    engineIndex = index;
    hostIndex = p ? p->indexOfEngineParameter(index) : -1;
    float lo = 0, hi = 1;
    e->getParameterRange(index, lo, hi);
    PlugInParameter* parameter = p ? p->findParameterByEngineIndex(index) : nullptr;
    const float interval = parameter ? parameter->interval : 0.0f;
    setRange(lo, hi, interval);
    // Set after the range, because a slider clamps its value to the range in force, and without
    // notification, so that attaching does not run valueChanged and report a change the user never
    // made.
    setValue(e->getParameter(index), juce::dontSendNotification);
    if (parameter)
        setDoubleClickReturnValue(true, parameter->defaultValue);
}

void ParameterSlider::startedDragging()
{
    if (processor)
        processor->beginParameterChangeGesture(hostIndex);
}

void ParameterSlider::stoppedDragging()
{
    if (processor)
        processor->endParameterChangeGesture(hostIndex);
}

void ParameterSlider::valueChanged()
{
    if (!processor || !engine || hostIndex < 0)
        return;
    float lo = 0, hi = 1;
    engine->getParameterRange(engineIndex, lo, hi);
    // With a range of 20 to 220, a slider at 70 gives (70 - 20) / 200 = 0.25.
    const float normalised = (static_cast<float>(getValue()) - lo) / (hi - lo);
    processor->setParameter(hostIndex, normalised);
    processor->sendParameterChange(hostIndex, normalised);
}

namespace artwork {

juce::Image logo()
{
    juce::Image image(juce::Image::ARGB, 83, 32, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF3C8D5A), 0, 0, juce::Colour(0xFF1F5C3A), 0, 32, false));
    juce::Path mark;
    mark.startNewSubPath(2, 6);
    mark.lineTo(9, 26);
    mark.lineTo(16, 6);
    g.strokePath(mark, juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(juce::Colour(0xFF1F5C3A));
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText("Vornwerk", 20, 8, 63, 16, juce::Justification::centredLeft, false);
    return image;
}

juce::Image menuButton()
{
    juce::Image image(juce::Image::ARGB, 48, 48, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF8ED19A), 24, 6, juce::Colour(0xFF2E8B47), 24, 44, false));
    // The 3-pixel border leaves room for the outline, which reaches 0.75 pixels beyond the
    // circle's edge.
    g.fillEllipse(3, 3, 42, 42);
    g.setColour(juce::Colour(0xFF1D5E30));
    g.drawEllipse(3, 3, 42, 42, 1.5f);
    juce::Path triangle;
    triangle.addTriangle(14, 18, 34, 18, 24, 32);
    g.setColour(juce::Colours::white);
    g.fillPath(triangle);
    return image;
}

namespace {
// Writes the sizes into SVG text and has JUCE parse it; the result is null if the parse fails. The
// levels use integer division, so a height of 80 gives 40, 60 and 53. The inner x positions are
// fixed and reach 360, so the width has to exceed that.
std::unique_ptr<juce::Drawable> wavesSvg(int width, int height)
{
    const juce::String w(width), h(height), mid(height / 2);
    const juce::String svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "' height='" + h +
                             "' viewBox='0 0 " + w + " " + h + "'><path fill='#cde7c8' d='M0 " + mid + " C 70 0, 130 " +
                             h + ", 200 " + mid + " S 330 0, " + w + " " + mid + " L " + w + " " + h + " L 0 " + h +
                             " Z'/><path fill='#e0f1e5' opacity='0.9' d='M0 " + juce::String(height * 3 / 4) +
                             " C 90 " + mid + ", 160 " + h + ", 250 " + juce::String(height * 2 / 3) + " S 360 " + mid +
                             ", " + w + " " + juce::String(height * 3 / 4) + " L " + w + " " + h + " L 0 " + h +
                             " Z'/></svg>";
    if (auto xml = juce::XmlDocument::parse(svg))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}
} // namespace

std::unique_ptr<juce::Drawable> headerWaves() { return wavesSvg(400, 60); }
std::unique_ptr<juce::Drawable> aboutWaves() { return wavesSvg(400, 80); }

juce::Image background(int size)
{
    juce::Image image(juce::Image::RGB, size, size, false);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xFFF3F1EA));
    // A fixed seed gives the same speckle on each call with the same size. A size of 96 makes 1536
    // draws, and dots that land on the same pixel darken it further.
    juce::Random random(0x564F524E);
    for (int i = 0; i < size * size / 6; ++i) {
        const int x = random.nextInt(size), y = random.nextInt(size);
        g.setColour(juce::Colour(0xFF000000).withAlpha(0.015f + 0.03f * random.nextFloat()));
        g.fillRect(x, y, 1, 1);
    }
    return image;
}

} // namespace artwork

} // namespace vorn
