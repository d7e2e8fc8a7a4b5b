// The plot of the plug-in windows: curves over a light grid, draggable handles, and the
// axes that label it. Everything inside is in proportions 0..1 (y = 1 at the top).
//
// Threads: message thread, except setCurve and removeCurve, which take the curve lock that
// painting takes too, so owners may replace curves from other threads.
#ifndef HARMOLITH_PLUGINS_CURVEEDITOR_H
#define HARMOLITH_PLUGINS_CURVEEDITOR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <vector>

namespace vorn {

// One plotted line or area, its points in order along the path as proportions. The editor stores
// curves by value, so anything a derived class adds is lost in setCurve.
class Curve {
public:
    virtual ~Curve() = default;
    int style = 1; // 0 filled area, 1 line
    std::vector<juce::Point<float>> points;
    juce::Colour colour{0xFF000000};
    float thickness = 1.5f;
};

struct CurveHandle {
    float x = 0, y = 0;
    // Width and height in pixels, unlike x and y, which are proportions. It sets both the drawn
    // size and the area the mouse can hit.
    float size = 0;
    int shape = 1; // 1 circle, 2 square, 3 left, 4 right, 5 down, 6 up
    juce::Colour colour{0xFF000000};
    int flags = 0; // 1: horizontal line through the handle, 16: vertical line
};

struct AxisTick {
    juce::String text;
    float proportion = 0;
};

// A scale beside or below a plot. Its ticks are derived from range, style and size, and are
// rebuilt when needed rather than when a setter runs.
class Axis : public juce::Component {
public:
    Axis();
    void setRange(int minimum, int maximum);
    void setStyle(int scale, bool horizontal, bool opposite);
    void setTitle(const juce::String& text);
    float proportionOf(float value) const;
    // Not const, because it rebuilds the stored ticks; a reference from getTicks then shows the
    // new ones.
    std::vector<float> getGridProportions();
    const std::vector<AxisTick>& getTicks() const { return ticks; }
    void paint(juce::Graphics& g) override;

private:
    void buildTicks();

    bool horizontal = false, opposite = false;
    int minimum = 0, maximum = 100;
    // 1 is logarithmic with a tick per decade, 2 is linear with percentages labelled in decibels,
    // and 3 makes paint use the ticks last built.
    int scale = 0;
    std::vector<AxisTick> ticks;
    // To line up with a plot, the axis has to reach about margin pixels past it at both ends.
    const int tickLength = 6, margin = 17, labelGap = 2;
    float fontHeight = 12.0f;
    juce::String title;
};

class CurveEditor : public juce::Component {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void handleMoved(int, const CurveHandle&) {}
        virtual void handleSelected(int) {}
        virtual void handleDoubleClicked(int, const CurveHandle&) {}
        virtual void backgroundDoubleClicked() {}
    };

    CurveEditor();
    ~CurveEditor() override = default;

    void setCurve(int id, const Curve& curve);
    void removeCurve(int id);
    bool hasCurve(int id);
    Curve getCurve(int id);
    void setHandle(int id, const CurveHandle& handle);
    void removeHandle(int id);
    void clearHandles();
    CurveHandle getHandle(int id) const;
    int numHandles() const { return static_cast<int>(handles.size()); }
    bool hasHandle(int id) const { return handles.count(id) > 0; }
    void setHandleText(const juce::String& text) { handleText = text; }
    void setGrid(const std::vector<float>& horizontal, const std::vector<float>& vertical);
    // Listeners are not owned and stay registered for the editor's life, so each has to outlive
    // its mouse events. One added twice is called twice.
    void addListener(Listener* listener) { listeners.push_back(listener); }
    // The axes are not owned and have to outlive painting. A null axis makes paint fall back to
    // the matching setGrid lines.
    void setAxes(Axis* x, Axis* y) { xAxis = x, yAxis = y; }

    juce::Point<float> toPixels(float px, float py) const;
    juce::Point<float> toProportions(juce::Point<float> pixel) const;
    int handleAt(juce::Point<float> point) const;

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override;

protected:
    virtual void onHandleSelected(int) {}
    // Called during a drag before the listeners; changes made to the handle here are what they
    // receive and what is stored.
    virtual void onHandleMoved(int, CurveHandle&) {}
    virtual void onHandleDoubleClicked(int, const CurveHandle&) {}
    virtual void onBackgroundDoubleClicked() {}
    void trackCtrl(const juce::ModifierKeys& keys);

    std::vector<Listener*> listeners;
    juce::Path trianglePath;
    std::map<int, Curve> curves;
    juce::CriticalSection curveLock;
    std::map<int, CurveHandle> handles;
    int hotHandle = -1;
    // The phase of hotHandle: 0 idle, 1 pointer over it, 16 held down, 256 released.
    int hotState = 0;
    juce::String handleText;
    bool ctrlDown = false;
    Axis* xAxis = nullptr;
    Axis* yAxis = nullptr;
    std::vector<float> horizontalGrid, verticalGrid;
};

} // namespace vorn

#endif
