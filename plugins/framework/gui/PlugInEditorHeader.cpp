/*
 * Draws a plug-in window's header strip and runs its drop-down menu and About box. A click on the
 * menu button builds a fresh menu from the registered items and shows it asynchronously; the
 * chosen id then comes back through handleMenuResult(), which opens Help or About or passes the id
 * to the listeners. Items are registered beforehand with addMenuItem(), and the help location has
 * to be set before Help can point at a page. The About box is a separate component, handed over to
 * the dialog window that shows it.
 */
#include "PlugInEditorHeader.h"

#include "../plugin/BasePlugInProcessor.h"
#include "BasePluginEditor.h"

namespace vorn {

namespace {
const char* const versionText = "1.0.5";

// The slot order of a 101-slot hash table keyed by command id, the most recent first within
// a slot: the order the menu lists registered commands in.
std::vector<int> hashOrder(const std::vector<std::pair<int, int>>& idsWithAge)
{
    std::vector<std::pair<int, int>> sorted(idsWithAge);
    // With 152 or more commands the slot count becomes 203, which changes the order: ids 5 and 106
    // share slot 5 of 101 but have slots 5 and 106 of 203.
    const int slots = idsWithAge.size() > 151 ? 203 : 101;
    // Taking the absolute value first gives negative ids a slot too. For ids 3, 104 and 2
    // registered in that order, the slots are 3, 3 and 2, so the result is 2, 104, 3: the lower
    // slot first, then the later of the two that share one.
    std::stable_sort(sorted.begin(), sorted.end(), [slots](const auto& a, const auto& b) {
        const int sa = std::abs(a.first) % slots, sb = std::abs(b.first) % slots;
        if (sa != sb)
            return sa < sb;
        return a.second > b.second;
    });
    std::vector<int> ids;
    for (const auto& [id, age] : sorted)
        ids.push_back(id);
    return ids;
}
} // namespace

PlugInEditorHeader::PlugInEditorHeader() : headerArt(artwork::headerWaves()), logo(artwork::logo())
{
    menuButton.setTooltip(TRANS("Show drop-down menu for this plug-in"));
    menuButton.setButtonText({});
    menuButton.addListener(this);
    const juce::Image image = artwork::menuButton();
    // One image serves the normal, hover and pressed states, which differ only in opacity: 0.8,
    // 0.9 and 1.0. The image does not resize the button; it is scaled to the bounds that resized()
    // sets.
    menuButton.setImages(false, true, true, image, 0.8f, {}, image, 0.9f, {}, image, 1.0f, {});
    addAndMakeVisible(menuButton);
    // Comes last because the size change calls resized(), which places the button and builds the
    // separator line.
    setSize(512, 512);
}

PlugInEditorHeader::~PlugInEditorHeader() { menuButton.removeListener(this); }

void PlugInEditorHeader::setHelpLocation(const juce::String& base, const juce::String& page)
{
    helpFileBase = base;
    helpPage = page;
    // From here on helpReference() uses the file name without a language suffix.
    localisedHelp = false;
}

void PlugInEditorHeader::addMenuItem(int commandId, const juce::String& text, bool ticked)
{
    // An id already present is updated in place and enabled again. It keeps its index, and with it
    // its age in buildMenu(), so changing a tick does not move the item.
    for (auto& [id, item] : menuItems)
        if (id == commandId) {
            item = {text, true, ticked};
            return;
        }
    menuItems.emplace_back(commandId, MenuItem{text, true, ticked});
}

void PlugInEditorHeader::addListener(Listener* listener)
{
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void PlugInEditorHeader::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

juce::PopupMenu PlugInEditorHeader::buildMenu() const
{
    juce::PopupMenu menu;
    if (!menuItems.empty()) {
        std::vector<std::pair<int, int>> ages;
        // The index in menuItems serves as the age, a higher one meaning registered later.
        for (size_t i = 0; i < menuItems.size(); ++i)
            ages.emplace_back(menuItems[i].first, static_cast<int>(i));
        // hashOrder() returns only ids, so each is looked up again for its text and state. Since
        // addMenuItem() keeps ids unique, each id adds one entry.
        for (int id : hashOrder(ages))
            for (const auto& [itemId, item] : menuItems)
                if (itemId == id)
                    menu.addItem(id, item.text, item.enabled, item.ticked);
        menu.addSeparator();
    }
    menu.addItem(helpCommand, TRANS("Help..."));
    menu.addSeparator();
    menu.addItem(aboutCommand, TRANS("About") + " " + harmolithPluginName() + "...");
    return menu;
}

void PlugInEditorHeader::buttonClicked(juce::Button* button)
{
    if (button != &menuButton)
        return;
    // The menu's callback runs later, when the editor may already be closed. The safe pointer is
    // null by then, and the result is dropped.
    juce::Component::SafePointer<PlugInEditorHeader> self(this);
    buildMenu().showMenuAsync(juce::PopupMenu::Options().withMousePosition(), [self](int result) {
        if (self)
            self->handleMenuResult(result);
    });
}

void PlugInEditorHeader::handleMenuResult(int result)
{
    // The two built-in ids are tested first, so a plug-in command must not use 8193 or 8194 or it
    // would open About or Help instead. A menu dismissed without a choice gives 0, which reaches
    // the listeners, so they should ignore ids they do not know.
    if (result == aboutCommand)
        showAboutBox();
    else if (result == helpCommand)
        showHelp();
    else
        notifyMenuItemChosen(result);
}

void PlugInEditorHeader::notifyMenuItemChosen(int commandId)
{
    // Going backwards by index lets a listener remove itself in its callback without shifting
    // those still to be called.
    for (size_t i = listeners.size(); i > 0; --i)
        listeners[i - 1]->menuItemChosen(commandId);
}

juce::String PlugInEditorHeader::helpReference() const
{
    const juce::String folder = pluginLibraryFolder().getFullPathName() + "/";
    // For base "Guide" and page "intro" this gives folder/Guide.chm::/intro.html: the archive,
    // then the page inside it.
    if (!localisedHelp)
        return folder + helpFileBase + ".chm::/" + helpPage + ".html";
    juce::String lang = userLanguageCode();
    // Falls back to English when there is no file for the user's language. The English file itself
    // is not checked for.
    if (!juce::File(folder + helpFileBase + "_" + lang + ".chm").existsAsFile())
        lang = "en";
    return folder + helpFileBase + "_" + lang + ".chm::/" + helpPage + ".html";
}

void PlugInEditorHeader::showHelp()
{
    // A compiled-help viewer from PATH, started with the reference as its one argument (no
    // shell). HARMOLITH_CHM_VIEWER names another program.
    juce::String viewer = juce::SystemStats::getEnvironmentVariable("HARMOLITH_CHM_VIEWER", {});
    if (viewer.isEmpty()) {
        // The order of the names outranks that of the directories: an xchm in the last PATH entry
        // wins over a kchmviewer in the first.
        for (const char* candidate : {"xchm", "kchmviewer", "chmsee"}) {
            juce::String path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin");
            for (const auto& dir : juce::StringArray::fromTokens(path, ":", {}))
                if (juce::File(dir).getChildFile(candidate).existsAsFile()) {
                    viewer = juce::File(dir).getChildFile(candidate).getFullPathName();
                    // Leaves only the directory loop; the test after it ends the search through
                    // the names.
                    break;
                }
            if (viewer.isNotEmpty())
                break;
        }
    }
    if (viewer.isEmpty())
        return;
    juce::ChildProcess process;
    // Stream flags of 0 collect none of the viewer's output. The viewer keeps running after the
    // local process object is destroyed.
    process.start(juce::StringArray{viewer, helpReference()}, 0);
}

void PlugInEditorHeader::showAboutBox()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = TRANS("About") + " " + harmolithPluginName();
    // The window takes ownership of the dialog and deletes it, so no pointer is kept here.
    options.content.setOwned(new AboutDialog());
    options.componentToCentreAround = getParentComponent();
    options.dialogBackgroundColour = juce::Colours::white;
    options.useNativeTitleBar = true;
    options.escapeKeyTriggersCloseButton = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    if (auto* window = options.launchAsync())
        window->setAlwaysOnTop(true);
}

void PlugInEditorHeader::paint(juce::Graphics& g)
{
    const float width = static_cast<float>(getWidth());
    g.setColour(juce::Colours::white);
    g.fillRect(0.0f, 0.0f, width, 42.0f);
    g.drawImage(logo, 8, 4, 83, 32, 0, 0, logo.getWidth(), logo.getHeight());
    // A soft shadow below the white strip, fading from y 42 to nothing at y 48.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0x32000000), 0, 42, juce::Colour(0x00000000), 0, 48, false));
    g.fillRect(0.0f, 42.0f, width, 6.0f);
    g.setColour(juce::Colours::black);
    g.strokePath(separatorLine, juce::PathStrokeType(0.5f));
    if (headerArt)
        headerArt->drawWithin(g, {width - 296, 8, 297, 34}, juce::RectanglePlacement::stretchToFit, 0.8f);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(26.0f));
    // Equal margins of 100 on both sides keep the name centred in the window and clear of the
    // logo, which ends at x 91. It is drawn after the waves so that it lies on top where they
    // meet.
    g.drawText(harmolithPluginName(), juce::Rectangle<float>(100, 4, width - 200, 30), juce::Justification::centred,
               true);
}

void PlugInEditorHeader::resized()
{
    menuButton.setBounds(getWidth() - 36, 8, 24, 24);
    separatorLine.clear();
    // The line is stored here because it depends only on the width; paint() just strokes it.
    separatorLine.startNewSubPath(0, 42);
    separatorLine.lineTo(static_cast<float>(getWidth()), 42);
}

AboutDialog::AboutDialog() : logoArt(artwork::aboutWaves())
{
    // The brand prefix is removed because brandLabel shows it on a line of its own.
    const juce::String name = juce::String(harmolithPluginName()).replace("Vornwerk ", "");
    struct Row {
        juce::Label& label;
        juce::Font font;
        juce::Justification justification;
        juce::Rectangle<int> bounds;
    };
    // Each row refers to the member label itself, so the loop below sets up the real labels. The
    // bounds are x, y, width and height.
    Row rows[] = {
        {brandLabel, juce::Font("Segoe UI", 30.7f, juce::Font::bold), juce::Justification::topLeft, {16, 32, 360, 32}},
        {nameLabel, juce::Font("Segoe UI", 57.7f, juce::Font::plain), juce::Justification::topLeft, {13, 48, 360, 64}},
        {versionLabel, juce::Font(15.0f), juce::Justification::centredLeft, {16, 104, 344, 24}},
        {noticeLabel, juce::Font(14.0f), juce::Justification::topLeft, {16, 192, 256, 40}},
    };
    for (auto& row : rows) {
        row.label.setFont(row.font);
        row.label.setJustificationType(row.justification);
        row.label.setEditable(false, false, false);
        row.label.setColour(juce::Label::textColourId, juce::Colours::black);
        row.label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
        row.label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
        addAndMakeVisible(row.label);
        row.label.setBounds(row.bounds);
    }
    nameLabel.setText(name, juce::dontSendNotification);
    versionLabel.setText(TRANS("Version") + " " + versionText, juce::dontSendNotification);
    noticeLabel.setText("Copyright (c) Vornwerk.\nPart of the Harmolith suite.", juce::dontSendNotification);
    okButton.setButtonText("OK");
    okButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFFFFDA73));
    okButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFFFDA73));
    okButton.addListener(this);
    addAndMakeVisible(okButton);
    okButton.setBounds(288, 200, 94, 24);
    setLookAndFeel(&lookAndFeel);
    setSize(400, 240);
}

AboutDialog::~AboutDialog()
{
    okButton.removeListener(this);
    // The component must let go of the look-and-feel before that member is destroyed; the base
    // class outlives it.
    setLookAndFeel(nullptr);
}

void AboutDialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    if (logoArt)
        logoArt->drawWithin(g, {48, 20, 352, 100}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

void AboutDialog::buttonClicked(juce::Button* button)
{
    // The window is looked up at the time of the click. Without a dialog window around it, the
    // button does nothing.
    if (button == &okButton)
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState(0); // the launched window deletes itself once dismissed
}

} // namespace vorn
