// lnf_gallery: draws every themed widget into PNG files for a person to look
// at (not a test; nothing here is checked). Run it on a display, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" lnf_gallery --out DIR
// It writes DIR/*.png and quits.
#include "tests/ui/ThemeTestSupport.h"
#include "ui/LookAndFeel_Tarn.h"
#include "ui/LookAndFeel_Tarn_DocumentWindowButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using juce::Colour;
using juce::Image;

class Panel : public juce::Component
{
public:
    Panel(int w, int h) { setSize(w, h); }
    void paint(juce::Graphics& g) override { g.fillAll(findColour(juce::ResizableWindow::backgroundColourId)); }

    template <typename C>
    C& add(std::unique_ptr<C> c, juce::Rectangle<int> bounds)
    {
        c->setBounds(bounds);
        addAndMakeVisible(*c);
        auto& ref = *c;
        owned.push_back(std::move(c));
        return ref;
    }

    juce::Label& caption(const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto& l = add(std::make_unique<juce::Label>(text, text), bounds);
        l.setFont(juce::Font(12.0f));
        l.setColour(juce::Label::textColourId, Colour(0xffb0b8bb));
        return l;
    }

private:
    std::vector<std::unique_ptr<juce::Component>> owned;
};

// An image the size of the area, drawn by the function on the window's background.
Image drawn(int w, int h, const std::function<void(juce::Graphics&)>& draw)
{
    // Passing true clears the image to transparent. The opaque fill then gives every drawing the
    // window's dark background, so parts a theme draws partly transparent look as they would on
    // screen.
    Image image(Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(Colour(0xff323e44));
    draw(g);
    return image;
}

// Each private step builds widgets or calls the look-and-feel's drawing methods directly, then
// writes one or more PNGs through save. failures counts the images that could not be written.
class Gallery
{
public:
    Gallery(juce::LookAndFeel_Tarn& theme, juce::File folder) : lf(theme), out(std::move(folder)) {}

    // Returns 1 when the output folder cannot be created, and otherwise the number of unwritten
    // images. GalleryApplication turns any nonzero count into exit status 1. The steps are
    // independent, so a failed save does not stop the later ones.
    int run()
    {
        if (! out.createDirectory())
            return 1;
        window();
        deviceRow();
        progressBars();
        titleBarButtons();
        alerts();
        popupItems();
        containers();
        return failures;
    }

private:
    // The old file is deleted first because a JUCE FileOutputStream on an existing file writes
    // from its end. Without the delete, a second run would append a second PNG to the first. A
    // stream that fails to open, or a PNG write that fails, adds one to failures.
    void save(const juce::String& name, const Image& image)
    {
        const juce::File file = out.getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream stream(file);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream(image, stream))
            ++failures;
    }

    // The title bar is not native, so the look-and-feel draws it. The final false keeps the window
    // off the desktop, and the snapshot is taken from the unshown component.
    void window()
    {
        juce::DocumentWindow w("TarnFirmware 1.0.8", Colour(0xff3f3f3f),
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        w.setUsingNativeTitleBar(false);
        w.setSize(480, 120);
        save("window", w.createComponentSnapshot(w.getLocalBounds()));
    }

    // One 900 by 110 panel holding the device-row widgets in their normal, joined, hovered,
    // disabled and focused forms. It is snapshotted as row.png.
    void deviceRow()
    {
        Panel p(900, 110);
        auto& name = p.add(std::make_unique<juce::Label>("name", "Rook 2  (SN 0042)"), {8, 8, 150, 24});
        name.setFont(juce::LookAndFeel_Tarn::sharedFont());

        // The enabled combo sits at x 170 and the disabled one at x 270. Both have the first item
        // selected, so both show the same text.
        for (bool enabled : {true, false})
        {
            auto& box = p.add(std::make_unique<juce::ComboBox>(), {enabled ? 170 : 270, 8, 88, 24});
            box.addItem("2.1.0", 1);
            box.addItem("2.0.4", 2);
            box.setSelectedId(1, juce::dontSendNotification);
            box.setEnabled(enabled);
        }
        p.caption("combo enabled / disabled", {170, 34, 190, 16});

        // Every button goes on the top row at y 8, 96 pixels wide. The returned reference lets a
        // caller change the state after the button has been added.
        const auto button = [&](const juce::String& text, int x, int edges) -> juce::TextButton& {
            auto& b = p.add(std::make_unique<juce::TextButton>(text), {x, 8, 96, 24});
            b.setConnectedEdges(edges);
            return b;
        };
        button("Update", 380, 0);
        button("Left", 490, juce::Button::ConnectedOnRight);
        button("Right", 586, juce::Button::ConnectedOnLeft);
        // setState is applied after add, so the forced hover look is what gets painted in the
        // snapshot.
        button("Hovered", 700, 0).setState(juce::Button::buttonOver);
        button("Disabled", 800, 0).setEnabled(false);
        p.caption("plain / joined pair / hovered / disabled", {380, 34, 400, 16});

        auto& toggle = p.add(std::make_unique<juce::ToggleButton>("Keep settings"), {8, 60, 160, 24});
        toggle.setToggleState(true, juce::dontSendNotification);
        p.add(std::make_unique<juce::ToggleButton>("Verify"), {170, 60, 120, 24});
        auto& editor = p.add(std::make_unique<juce::TextEditor>(), {300, 60, 160, 24});
        editor.setText("/home/user/firmware", false);
        auto& slider = p.add(std::make_unique<juce::Slider>(), {470, 60, 200, 24});
        slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        slider.setValue(3.0);
        auto& bar = p.add(std::make_unique<juce::Slider>(juce::Slider::LinearBar, juce::Slider::TextBoxLeft),
                          {680, 60, 100, 24});
        bar.setValue(7.0);
        // A 44 by 44 rotary knob starts at y 52, so it spans both rows.
        p.add(std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox),
              {790, 52, 44, 44})
            .setValue(6.0);

        // Focus needs the panel showing, on a display.
        p.addToDesktop(0);
        // addToDesktop alone does not make the panel showing. grabKeyboardFocus below only takes
        // effect on a showing component.
        p.setVisible(true);
        // This reuses the top-row helper, then moves the button under Hovered. That puts it at y
        // 60 + 28 = 88 with height 20, so it ends at 108, inside the 110-pixel panel.
        auto& focused = button("Focused", 700, 0);
        focused.setTopLeftPosition(700, 60 + 28);
        focused.setSize(96, 20);
        focused.setWantsKeyboardFocus(true);
        focused.grabKeyboardFocus();
        save("row", p.createComponentSnapshot(p.getLocalBounds()));
        // The panel is taken off the desktop before it goes out of scope at the end of the method.
        p.removeFromDesktop();
    }

    // Draws bars by calling drawProgressBar directly for each value. One ProgressBar component is
    // reused only to carry the colour and size that the look-and-feel reads from it.
    void progressBars()
    {
        double value = 0.0;
        // ProgressBar keeps a reference to value. That is why value is declared first and lives as
        // long as the bar.
        juce::ProgressBar bar(value);
        bar.setLookAndFeel(&lf);
        struct Item
        {
            double progress;
            bool rowColour;
            const char* text;
        };
        // The values 0, 0.5 and 1 have captions. The values -1.0 and 2.55 fall outside 0..1 and
        // have empty text. The five slots start at x 8, 104, 200, 296 and 392, so the last one
        // ends at 480 in the 600-wide image.
        const Item items[] = {{0.0, false, "0%"},        {0.5, true, "50%"}, {1.0, false, "100%"},
                              {-1.0, false, ""},         {2.55, true, ""}};
        save("bars", drawn(600, 80, [&](juce::Graphics& g) {
                 int x = 8;
                 for (const auto& item : items)
                 {
                     bar.setSize(88, 24);
                     bar.setColour(juce::ProgressBar::foregroundColourId,
                                   item.rowColour ? Colour(0xff90ee90) : Colour(0xff181f22));
                     // setOrigin is relative to the current origin. Restoring the state on each
                     // pass keeps the x offsets from adding up across iterations.
                     juce::Graphics::ScopedSaveState state(g);
                     g.setOrigin(x, 8);
                     g.reduceClipRegion(0, 0, 88, 24); // as the bar's own bounds would
                     lf.drawProgressBar(g, bar, 88, 24, item.progress, item.text);
                     x += 96;
                 }
                 bar.setSize(40, 40);
                 // Removing the colour lets the last bar fall back to the theme's own foreground
                 // colour.
                 bar.removeColour(juce::ProgressBar::foregroundColourId);
                 // There is no saved state here, so the origin moves from the image's own corner.
                 // The 40-pixel bar at y 36 ends at 76, inside the 80-pixel image.
                 g.setOrigin(8, 36);
                 lf.drawProgressBar(g, bar, 40, 40, -1.0, {});
             }));
        bar.setLookAndFeel(nullptr);
    }

    // Draws 3 button types × 3 states = 9 slots, 32 pixels apart from x 4; the last one ends at
    // 260 + 25 = 285 of 300. Each slot gets two buttons: one in a panel that is the content of a
    // window, and one in a panel with no window.
    void titleBarButtons()
    {
        // Inside a themed window, and alone (grey); normal, over, down.
        juce::DocumentWindow w("buttons", Colour(0xff3f3f3f), 0, false);
        w.setUsingNativeTitleBar(false);
        w.setSize(300, 120);
        Panel p(300, 90);
        w.setContentNonOwned(&p, false);

        Panel alone(300, 30);
        const int types[] = {juce::DocumentWindow::closeButton, juce::DocumentWindow::minimiseButton,
                             juce::DocumentWindow::maximiseButton};
        const juce::Button::ButtonState states[] = {juce::Button::buttonNormal, juce::Button::buttonOver,
                                                    juce::Button::buttonDown};
        std::vector<std::unique_ptr<juce::Button>> buttons;
        int x = 4;
        for (int type : types)
            for (auto state : states)
            {
                for (Panel* parent : {&p, &alone})
                {
                    // createDocumentWindowButton returns a new button. The vector owns it, and the
                    // panels only hold it as a child.
                    buttons.emplace_back(lf.createDocumentWindowButton(type));
                    auto& b = *buttons.back();
                    b.setBounds(x, 2, 25, 25);
                    parent->addAndMakeVisible(b);
                    b.setState(state); // after adding, which resets it from the mouse
                }
                x += 32;
            }
        Image image(Image::ARGB, 300, 60, true);
        {
            juce::Graphics g(image);
            // Only the top 30 rows of the in-window panel are copied. The buttons span y 2 to 27,
            // and the loose panel's row goes below them at y 30.
            g.drawImageAt(p.createComponentSnapshot({0, 0, 300, 30}), 0, 0);
            g.drawImageAt(alone.createComponentSnapshot(alone.getLocalBounds()), 0, 30);
        }
        save("titlebuttons", image);
        // The panel is detached from the window, and both panels lose their children, before the
        // locals are destroyed in reverse order.
        w.clearContentComponent();
        p.removeAllChildren();
        alone.removeAllChildren();
    }

    // Each alert comes from the look-and-feel's createAlertWindow with 1, 2 or 3 of the OK, Cancel
    // and Later buttons. It is snapshotted without being shown.
    void alerts()
    {
        struct Alert
        {
            const char* name;
            juce::MessageBoxIconType icon;
            int buttons;
        };
        const Alert alerts[] = {{"alert_warning", juce::MessageBoxIconType::WarningIcon, 1},
                                {"alert_info", juce::MessageBoxIconType::InfoIcon, 2},
                                {"alert_question", juce::MessageBoxIconType::QuestionIcon, 3}};
        for (const auto& a : alerts)
        {
            std::unique_ptr<juce::AlertWindow> aw(lf.createAlertWindow(
                "Firmware update", "Rook 2 will restart when the update is done. Do not unplug it.", "OK", "Cancel",
                "Later", a.icon, a.buttons, nullptr));
            save(a.name, aw->createComponentSnapshot(aw->getLocalBounds()));
        }

        // This one is built directly, so its look comes from the default look-and-feel.
        // GalleryApplication::initialise sets that default to the theme.
        juce::AlertWindow withField("Rename", "A name for the device:", juce::MessageBoxIconType::NoIcon);
        withField.addTextEditor("name", "Rook 2", "Name:");
        withField.addButton("OK", 1);
        save("alert_textfield", withField.createComponentSnapshot(withField.getLocalBounds()));
    }

    void popupItems()
    {
        struct Item
        {
            const char* text;
            bool separator, active, highlighted, ticked, subMenu;
            const char* shortcut;
        };
        const Item items[] = {
            {"Normal", false, true, false, false, false, ""},
            {"Highlighted", false, true, true, false, false, ""},
            {"Inactive", false, false, false, false, false, ""},
            {"Inactive, highlighted", false, false, true, false, false, ""},
            {"Ticked", false, true, false, true, false, ""},
            {"Sub-menu", false, true, false, false, true, ""},
            {"", true, true, false, false, false, ""},
            {"Rescan devices", false, true, false, false, false, "Ctrl+R"},
        };
        const int w = 240, h = 22;
        // The image is sized for eight rows of 22 pixels, which is 176. Each row then advances y
        // by the theme's ideal item height, so a row taller than 22 would fall below the image.
        save("popup", drawn(w, h * (int) std::size(items), [&](juce::Graphics& g) {
                 juce::PopupMenu::Options options;
                 lf.drawPopupMenuBackgroundWithOptions(g, w, h * (int) std::size(items), options);
                 int y = 0;
                 for (const auto& item : items)
                 {
                     int iw = 0, ih = 0;
                     // The ideal width is not used. Only the height ih decides where the next item
                     // starts, so a separator can take less than a full row.
                     lf.getIdealPopupMenuItemSize(item.text, item.separator, h, iw, ih);
                     lf.drawPopupMenuItem(g, {0, y, w, ih}, item.separator, item.active, item.highlighted,
                                          item.ticked, item.subMenu, item.text, item.shortcut, nullptr, nullptr);
                     y += ih;
                 }
             }));
    }

    // The widgets that can live in a 700 by 420 panel are snapshotted first. Pieces that cannot be
    // shown this way are then drawn over the snapshot through the look-and-feel, each clipped to
    // its own area.
    void containers()
    {
        Panel p(700, 420);

        auto& group = p.add(std::make_unique<juce::GroupComponent>("group", "Devices"), {8, 8, 220, 90});
        group.setTextLabelPosition(juce::Justification::centredLeft);
        p.add(std::make_unique<juce::GroupComponent>("untitled", ""), {236, 8, 120, 90});

        auto& tabs = p.add(std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop),
                           {364, 8, 320, 120});
        for (const char* name : {"Devices", "Library", "Log"})
            tabs.addTab(name, Colour(0xff323e44), new juce::Component(), true);
        tabs.setCurrentTabIndex(1);

        auto& panel = p.add(std::make_unique<juce::PropertyPanel>(), {8, 140, 340, 150});
        juce::Array<juce::PropertyComponent*> props;
        // The Values are Gallery members, so they outlive the panel whose property components are
        // bound to them.
        nameValue = "Rook 2";
        verifyValue = true;
        channelValue = 1;
        props.add(new juce::TextPropertyComponent(nameValue, "Name", 40, false));
        props.add(new juce::BooleanPropertyComponent(verifyValue, "Verify", "after writing"));
        props.add(new juce::ChoicePropertyComponent(channelValue, "Channel", {"USB", "Network"}, {1, 2}));
        panel.addSection("Device", props);

        auto& list = p.add(std::make_unique<juce::Viewport>(), {364, 140, 160, 150});
        // The viewport owns the 600-pixel-tall inner panel. Because it is taller than the
        // 150-pixel view, the theme's scrollbar gets drawn.
        list.setViewedComponent(new Panel(140, 600), true);

        Image image = p.createComponentSnapshot(p.getLocalBounds());
        {
            juce::Graphics g(image);
            // Drawn directly: these need a mouse or a window of their own.
            // Clipped as the framework clips a component's painting.
            const auto at = [&](juce::Rectangle<int> area, const std::function<void()>& draw) {
                juce::Graphics::ScopedSaveState state(g);
                g.setOrigin(area.getPosition());
                g.reduceClipRegion(0, 0, area.getWidth(), area.getHeight());
                draw();
            };
            at({540, 140, 140, 26}, [&] { lf.drawTooltip(g, "Rescans all devices.", 140, 26); });
            at({540, 180, 140, 20}, [&] { lf.drawLevelMeter(g, 140, 20, 0.7f); });
            at({540, 210, 140, 8}, [&] { lf.drawStretchableLayoutResizerBar(g, 140, 8, false, true, false); });

            // The 160 by 60 content sits in its own 600 by 400 parent. The box's local bounds,
            // shifted by (364, 250), decide where its background lands in the image.
            tarn::test::ThemedCallOut callOut(lf, 160, 60);
            juce::Path outline;
            outline.addRoundedRectangle(callOut.box->getLocalBounds().reduced(12).toFloat(), 6.0f);
            // An empty image is passed as the cache argument that drawCallOutBoxBackground takes.
            Image cache;
            at(callOut.box->getLocalBounds() + juce::Point<int>(364, 250),
               [&] { lf.drawCallOutBoxBackground(*callOut.box, g, outline, cache); });
        }
        save("containers", image);
    }

    juce::LookAndFeel_Tarn& lf;
    juce::File out;
    juce::Value nameValue, verifyValue, channelValue;
    int failures = 0;
};

class GalleryApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "lnf_gallery"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const juce::StringArray args = getCommandLineParameterArray();
        const int at = args.indexOf("--out");
        // Rejects a missing value and a relative path. For example, with arguments "--out" alone,
        // at is 0 and at + 1 equals size 1, so the usage line is printed and the exit status is 2.
        if (at < 0 || at + 1 >= args.size() || ! juce::File::isAbsolutePath(args[at + 1]))
        {
            std::fputs("usage: lnf_gallery --out ABSOLUTE_FOLDER\n", stderr);
            setApplicationReturnValue(2);
            quit();
            return;
        }
        const juce::File out(args[at + 1]);
        // The application font has to exist before the theme is built. A failure exits with status
        // 1 without creating any look-and-feel.
        if (! tarn::test::makeApplicationFontFromRoboto())
        {
            std::fputs("lnf_gallery: cannot read the application font\n", stderr);
            setApplicationReturnValue(1);
            quit();
            return;
        }
        lf = std::make_unique<juce::LookAndFeel_Tarn>();
        juce::LookAndFeel::setDefaultLookAndFeel(lf.get());

        // The gallery runs once the message loop is going, because its focus and desktop steps
        // need a running application. out is captured by value because the local ends when
        // initialise returns.
        juce::MessageManager::callAsync([this, out] {
            const int failures = Gallery(*lf, out).run();
            if (failures != 0)
                std::fprintf(stderr, "lnf_gallery: %d images not written\n", failures);
            setApplicationReturnValue(failures == 0 ? 0 : 1);
            quit();
        });
    }

    // The default look-and-feel is cleared before the theme it points to is deleted. The fonts are
    // released only after the theme that uses them is gone.
    void shutdown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        lf.reset();
        tarn::fonts::releaseAll();
    }

private:
    std::unique_ptr<juce::LookAndFeel_Tarn> lf;
};

} // namespace

START_JUCE_APPLICATION(GalleryApplication)
