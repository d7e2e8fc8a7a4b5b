/*
 * Draws a plot and its axes, and turns mouse input into handle moves. An axis maps values to
 * proportions and builds its ticks from its current size; the editor asks the attached axes for
 * those proportions on each paint to place its grid lines. Mouse events find a handle through
 * handleAt, keep it in hotHandle with its phase in hotState, then call the virtual hook first and
 * the listeners after it. Curves are guarded by curveLock, while handles, grid and hot state have
 * no lock and belong to the message thread. Changing curves, handles or the grid does not repaint,
 * so the caller has to.
 */
#include "CurveEditor.h"

#include <cmath>

#include "VornLookAndFeel.h"

namespace vorn {

Axis::Axis() { setSize(96, 256); }

void Axis::setRange(int lo, int hi)
{
    minimum = lo;
    maximum = hi;
    repaint();
}

void Axis::setStyle(int s, bool h, bool o)
{
    scale = s;
    horizontal = h;
    opposite = o;
    repaint();
}

void Axis::setTitle(const juce::String& text)
{
    title = text;
    repaint();
}

// Scale 1 is logarithmic and needs a minimum above zero: with 10 to 1000, the value 100 gives log
// 10 / log 100 = 0.5. The other scales are linear. The result is not clamped, so values outside
// the range fall outside 0..1.
float Axis::proportionOf(float value) const
{
    if (scale == 1)
        return std::log(value / static_cast<float>(minimum)) / std::log(static_cast<float>(maximum) / minimum);
    return (value - static_cast<float>(minimum)) / static_cast<float>(maximum - minimum);
}

// Rebuilds the ticks first, so the result fits the axis's present size even if the axis has not
// been painted yet.
std::vector<float> Axis::getGridProportions()
{
    buildTicks();
    std::vector<float> out;
    for (const auto& t : ticks)
        out.push_back(t.proportion);
    return out;
}

void Axis::buildTicks()
{
    ticks.clear();
    const float extent = static_cast<float>(horizontal ? getWidth() : getHeight());
    const float pixelsPerUnit = extent / static_cast<float>(maximum - minimum);
    // An axis without size has no room for ticks. The negated test also catches the NaN that 0 / 0
    // would give.
    if (!(pixelsPerUnit > 0))
        return;
    // The least distance between ticks, in pixels: one text line on a vertical axis, an estimated
    // label width on a horizontal one. A largest magnitude of 100 gives (2 + 3) * 0.8 * 12 = 48.
    const float spacing =
        horizontal
            ? (std::log10(static_cast<float>(std::max(std::abs(maximum), std::abs(minimum)))) + 3) * 0.8f * fontHeight
            : fontHeight;
    static const int multipliers[] = {1, 2, 5};
    double step = 1;
    // Tries 1, 2, 5, 10, 20, 50 and so on until a step is wide enough; scale 2 uses 5 in place of
    // 2. With 200 pixels for 0 to 100 on a vertical axis, a unit is 2 pixels, so 5 gives 10, too
    // little for 12, and 10 gives 20. The limit on k ends the search if no step fits.
    for (int k = 0;; ++k) {
        step = std::ceil(std::pow(10.0, k / 3)) * multipliers[k % 3];
        if (scale == 2 && multipliers[k % 3] == 2)
            step = std::ceil(std::pow(10.0, k / 3)) * 5;
        if (pixelsPerUnit * step >= spacing || k > 60)
            break;
    }
    double value = minimum;
    // Starts at the first power of ten not below the minimum. For 20 the sum is 2.30, cut to 2,
    // giving 100; for 10 it is 1.9999999, cut to 1, so 10 itself is kept.
    if (scale == 1)
        value = std::pow(10.0, static_cast<int>(std::log10(static_cast<double>(minimum)) + 0.9999999));
    const double lo = std::min(minimum, maximum), hi = std::max(minimum, maximum);
    for (int guard = 0; value >= lo && value <= hi && guard < 10000; ++guard) {
        juce::String text;
        // Scale 2 reads values as percentages of full gain and labels them in decibels: 100
        // becomes 0.0, 50 becomes -6.0, and 0, which has no logarithm, gets the minus infinity
        // sign. The positions stay linear.
        if (scale == 2)
            text = value == 0 ? juce::String::fromUTF8("-\xe2\x88\x9e")
                              : juce::String::formatted("%.1f", 20 * std::log10(std::fabs(value / 100)));
        else
            text = juce::String(static_cast<long long>(value));
        ticks.push_back({text, proportionOf(static_cast<float>(value))});
        if (scale == 1)
            value *= 10;
        else
            value += minimum > maximum ? -step : step;
    }
}

void Axis::paint(juce::Graphics& g)
{
    if (scale != 3)
        buildTicks();
    // Without ticks the title is not drawn either.
    if (ticks.empty())
        return;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    juce::Font font(fontHeight);
    g.setFont(font);
    g.setColour(juce::Colours::black);
    float spacing = fontHeight;
    // On a horizontal axis, the widest label plus two spaces sets the distance, so neighbouring
    // labels cannot run together.
    if (horizontal)
        for (const auto& t : ticks)
            spacing = std::max(spacing, font.getStringWidthFloat(t.text + "  "));
    bool first = true;
    float last = 0;
    for (const auto& t : ticks) {
        // The margin keeps labels at both ends inside the component. The vertical case is flipped
        // to put the maximum on top: at a height of 234, proportion 0 lies at 217 and proportion 1
        // at 17.
        const float along =
            horizontal ? (w - 2 * margin) * t.proportion + margin : h - ((h - 2 * margin) * t.proportion + margin);
        // Drops a tick too close to the last one drawn, not to the last one examined, so a dense
        // row thins out evenly instead of vanishing.
        if (!first && std::fabs(along - last) <= spacing)
            continue;
        first = false;
        last = along;
        const float tw = font.getStringWidthFloat(t.text);
        juce::Rectangle<float> box;
        if (horizontal && !opposite) {
            g.drawLine(along, 0, along, static_cast<float>(tickLength), 0.5f);
            box = {along - tw / 2, static_cast<float>(tickLength), tw, fontHeight};
        } else if (horizontal) {
            g.drawLine(along, h - tickLength, along, h, 0.5f);
            box = {along - tw / 2, h - tickLength, tw, fontHeight};
        } else if (!opposite) {
            g.drawLine(w, along, w - tickLength, along, 0.5f);
            box = {w - tickLength - tw - labelGap, along - fontHeight / 2, tw, fontHeight};
        } else {
            g.drawLine(0, along, static_cast<float>(tickLength), along, 0.5f);
            box = {static_cast<float>(tickLength + labelGap), along - fontHeight / 2, tw, fontHeight};
        }
        g.drawText(t.text, box, juce::Justification::centredLeft, false);
    }
    if (title.isEmpty())
        return;
    const float titleWidth = font.getStringWidthFloat(title);
    if (horizontal) {
        g.drawSingleLineText(title, static_cast<int>(w / 2 - titleWidth / 2), static_cast<int>(h - fontHeight));
    } else {
        // Turns the title a quarter turn about a point at mid-height, so it reads upwards and
        // stays centred there. The saved state takes the rotation off again afterwards.
        juce::Graphics::ScopedSaveState state(g);
        const float baseline = opposite ? w - fontHeight : fontHeight;
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, baseline, h / 2));
        g.drawSingleLineText(title, static_cast<int>(baseline - titleWidth / 2), static_cast<int>(h / 2));
    }
}

// The triangle has unit size and points down, since y grows downwards; paint scales it to the
// handle size and turns it for the other directions.
CurveEditor::CurveEditor()
{
    trianglePath.startNewSubPath(-0.5f, -0.2f);
    trianglePath.lineTo(0.0f, 0.3f);
    trianglePath.lineTo(0.5f, -0.2f);
    trianglePath.closeSubPath();
    setSize(320, 200);
}

void CurveEditor::setCurve(int id, const Curve& curve)
{
    const juce::ScopedLock lock(curveLock);
    curves[id] = curve;
}

void CurveEditor::removeCurve(int id)
{
    const juce::ScopedLock lock(curveLock);
    curves.erase(id);
}

bool CurveEditor::hasCurve(int id)
{
    const juce::ScopedLock lock(curveLock);
    return curves.count(id) > 0;
}

// Returns a copy, because a reference could be changed by another thread once the lock is
// released. An unknown id gives a default curve with no points, which paint would skip.
Curve CurveEditor::getCurve(int id)
{
    const juce::ScopedLock lock(curveLock);
    auto it = curves.find(id);
    return it == curves.end() ? Curve() : it->second;
}

void CurveEditor::setHandle(int id, const CurveHandle& handle) { handles[id] = handle; }
void CurveEditor::removeHandle(int id) { handles.erase(id); }
void CurveEditor::clearHandles() { handles.clear(); }

CurveHandle CurveEditor::getHandle(int id) const
{
    auto it = handles.find(id);
    return it == handles.end() ? CurveHandle() : it->second;
}

void CurveEditor::setGrid(const std::vector<float>& h, const std::vector<float>& v)
{
    horizontalGrid = h;
    verticalGrid = v;
}

// Flips y and clamps to one pixel inside the edges, so out-of-range values are drawn at the
// border. At a width of 320, 0.5 gives 319 * 0.5 + 1 = 160.5.
juce::Point<float> CurveEditor::toPixels(float px, float py) const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    return {juce::jlimit(1.0f, w - 1, (w - 1) * px + 1), juce::jlimit(1.0f, h - 1, (h - 1) * (1 - py) + 1)};
}

// The clamp pins a handle to the plot's edge when the pointer is dragged outside.
juce::Point<float> CurveEditor::toProportions(juce::Point<float> p) const
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    return {juce::jlimit(0.0f, 1.0f, (p.x - 1) / w), juce::jlimit(0.0f, 1.0f, 1 - (p.y - 1) / h)};
}

// Tests the square around each handle whatever its shape, in ascending id order, so the lowest id
// wins where squares overlap. Size 12 centred on 100.5 covers 94 up to but not including 106.
// Gives -1 for a miss.
int CurveEditor::handleAt(juce::Point<float> point) const
{
    for (const auto& [id, handle] : handles) {
        const auto c = toPixels(handle.x, handle.y);
        const int x0 = static_cast<int>(c.x - handle.size / 2), y0 = static_cast<int>(c.y - handle.size / 2);
        const int x1 = static_cast<int>(c.x + handle.size / 2), y1 = static_cast<int>(c.y + handle.size / 2);
        if (point.x >= x0 && point.x < x1 && point.y >= y0 && point.y < y1)
            return id;
    }
    return -1;
}

void CurveEditor::trackCtrl(const juce::ModifierKeys& keys)
{
    if (keys.isCtrlDown() != ctrlDown) {
        ctrlDown = keys.isCtrlDown();
        repaint();
    }
}

void CurveEditor::mouseMove(const juce::MouseEvent& e)
{
    // A held handle stays hot even if the pointer is no longer over it.
    if (hotState != 16) {
        hotHandle = handleAt(e.position);
        hotState = hotHandle >= 0 ? 1 : 0;
    }
    trackCtrl(e.mods);
    repaint();
}

void CurveEditor::mouseDown(const juce::MouseEvent& e)
{
    hotHandle = handleAt(e.position);
    if (hotHandle >= 0) {
        hotState = 16;
        repaint();
    }
    // Runs for a press on the background too, with -1. The listeners are then called from the last
    // added to the first.
    onHandleSelected(hotHandle);
    for (size_t i = listeners.size(); i > 0; --i)
        listeners[i - 1]->handleSelected(hotHandle);
}

void CurveEditor::mouseDrag(const juce::MouseEvent& e)
{
    // The handle may have been removed since the press; without the count test, the lookup below
    // would insert an empty one.
    if (hotState != 16 || !handles.count(hotHandle))
        return;
    CurveHandle handle = handles[hotHandle];
    const auto p = toProportions(e.position);
    handle.x = p.x;
    handle.y = p.y;
    const int id = hotHandle;
    // The hook gets the copy by reference and may correct it before listeners see it. It may also
    // rebuild the whole handle map, so the result is stored only afterwards, under an id saved
    // before the calls.
    onHandleMoved(id, handle);
    for (size_t i = listeners.size(); i > 0; --i)
        listeners[i - 1]->handleMoved(id, handle);
    handles[id] = handle;
    trackCtrl(e.mods);
    repaint();
}

void CurveEditor::mouseUp(const juce::MouseEvent&)
{
    if (hotHandle >= 0) {
        hotState = 256;
        repaint();
    }
}

void CurveEditor::mouseExit(const juce::MouseEvent&)
{
    hotHandle = -1;
    hotState = 0;
    repaint();
}

void CurveEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    // JUCE sends the second click's mouseDown before this, so hotHandle already tells whether that
    // press hit a handle.
    if (hotHandle >= 0) {
        const int id = handleAt(e.position);
        const CurveHandle handle = getHandle(hotHandle);
        onHandleDoubleClicked(id, handle);
        for (size_t i = listeners.size(); i > 0; --i)
            listeners[i - 1]->handleDoubleClicked(id, handle);
    } else {
        onBackgroundDoubleClicked();
        for (size_t i = listeners.size(); i > 0; --i)
            listeners[i - 1]->backgroundDoubleClicked();
    }
}

void CurveEditor::modifierKeysChanged(const juce::ModifierKeys& keys) { trackCtrl(keys); }

void CurveEditor::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.fillAll(juce::Colours::white);
    {
        const juce::ScopedLock lock(curveLock);
        for (const auto& [id, curve] : curves) {
            // One point makes neither a line nor an area.
            if (curve.points.size() < 2)
                continue;
            g.setColour(curve.colour);
            juce::Path path;
            // An area starts and ends at the bottom corners, so it is filled down to the lower
            // edge.
            if (curve.style == 0) {
                path.startNewSubPath(0, h);
                for (const auto& p : curve.points)
                    path.lineTo(toPixels(p.x, p.y));
                path.lineTo(w, h);
                path.closeSubPath();
            } else {
                for (size_t i = 1; i < curve.points.size(); ++i) {
                    const auto a = toPixels(curve.points[i - 1].x, curve.points[i - 1].y);
                    const auto b = toPixels(curve.points[i].x, curve.points[i].y);
                    path.addLineSegment({a, b}, curve.thickness);
                }
            }
            g.fillPath(path);
        }
    }
    g.setColour(juce::Colours::black.withMultipliedAlpha(0.15f));
    // An attached axis takes precedence over the lines given to setGrid. The grid goes over the
    // curves and under the handles.
    for (float p : xAxis ? xAxis->getGridProportions() : verticalGrid) {
        const float x = toPixels(p, 0).x;
        g.drawLine(x, 0, x, h, 0.5f);
    }
    for (float p : yAxis ? yAxis->getGridProportions() : horizontalGrid) {
        const float y = toPixels(0, p).y;
        g.drawLine(0, y, w, y, 0.5f);
    }
    for (const auto& [id, handle] : handles) {
        const int state = id == hotHandle ? hotState : 0;
        const juce::Colour colour = buttonBaseColour(handle.colour, state == 256, state == 1, state == 16);
        const auto c = toPixels(handle.x, handle.y);
        g.setColour(colour);
        if (handle.flags & 1)
            g.drawLine(0, c.y, w, c.y);
        if (handle.flags & 16)
            g.drawLine(c.x, 0, c.x, h);
        const float s = handle.size;
        if (handle.shape == 1) {
            g.fillEllipse(c.x - s / 2, c.y - s / 2, s, s);
        } else if (handle.shape == 2) {
            g.fillRect(c.x - s / 2, c.y - s / 2, s, s);
        } else {
            float angle = 0;
            if (handle.shape == 3)
                angle = juce::MathConstants<float>::halfPi;
            else if (handle.shape == 4)
                angle = -juce::MathConstants<float>::halfPi;
            else if (handle.shape == 6)
                angle = juce::MathConstants<float>::pi;
            // Rotation and scaling come before the move, while the shape is still centred on the
            // origin; in another order they would shift the handle away from its place.
            g.fillPath(trianglePath, juce::AffineTransform::rotation(angle).scaled(s).translated(c.x, c.y));
        }
        if (state != 0 && ctrlDown && handleText.isNotEmpty()) {
            juce::Font font(13.0f);
            const float tw = std::round(font.getStringWidthFloat(handleText));
            // Keeps the text inside the plot's width; the inner maximum holds the upper limit at 0
            // when the text is wider than the plot. Handles in the upper half get the text below
            // them, the others above.
            const float x = juce::jlimit(0.0f, std::max(0.0f, w - tw), c.x - tw / 2);
            const float y = handle.y > 0.5f ? c.y + 2 * s : c.y - 2 * s;
            g.setColour(juce::Colours::white.withAlpha(0.5f));
            g.fillRect(x, y, tw, 13.0f);
            g.setColour(juce::Colours::black);
            g.setFont(font);
            g.drawText(handleText, juce::Rectangle<float>(x, y, tw, 13.0f), juce::Justification::topLeft, false);
        }
    }
    g.setColour(juce::Colour(0xFF828282));
    g.drawRect(getLocalBounds(), 1);
}

} // namespace vorn
