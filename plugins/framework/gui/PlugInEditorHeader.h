// The header strip of every plug-in window (logo, name, waves, menu button) with its menu of
// plug-in commands, Help and About, and the About box.
#ifndef HARMOLITH_PLUGINS_PLUGINEDITORHEADER_H
#define HARMOLITH_PLUGINS_PLUGINEDITORHEADER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

#include "VornLookAndFeel.h"

namespace vorn {

class PlugInEditorHeader : public juce::Component, public juce::Button::Listener {
public:
    static constexpr int aboutCommand = 8193;
    static constexpr int helpCommand = 8194;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void menuItemChosen(int commandId) = 0;
    };

    PlugInEditorHeader();
    ~PlugInEditorHeader() override;

    void setHelpLocation(const juce::String& helpFileBase, const juce::String& helpPage);
    void addMenuItem(int commandId, const juce::String& text, bool ticked = false);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // The menu as it would be shown (for the editors' tests and screenshots).
    juce::PopupMenu buildMenu() const;
    void showHelp();
    void showAboutBox();
    // The reference the help viewer is started with.
    juce::String helpReference() const;
    virtual void notifyMenuItemChosen(int commandId);
    // Runs what choosing commandId from the menu does.
    void handleMenuResult(int commandId);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    struct MenuItem {
        juce::String text;
        bool enabled = true;
        bool ticked = false;
    };

    std::vector<Listener*> listeners;
    std::unique_ptr<juce::Drawable> headerArt;
    juce::String helpFileBase, helpPage;
    bool localisedHelp = true;
    std::vector<std::pair<int, MenuItem>> menuItems;
    juce::ImageButton menuButton{"menuButton"};
    juce::Image logo;
    juce::Path separatorLine;
};

class AboutDialog : public juce::Component, public juce::Button::Listener {
public:
    AboutDialog();
    ~AboutDialog() override;
    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;

private:
    std::unique_ptr<juce::Drawable> logoArt;
    VornLookAndFeel lookAndFeel;
    juce::TextButton okButton{"okButton"};
    juce::Label versionLabel{"versionLabel", "#VERSION"}, noticeLabel, brandLabel{"vornLabel", "Vornwerk"},
        nameLabel{"vornLabel", "#NAME"};
};

} // namespace vorn

#endif
