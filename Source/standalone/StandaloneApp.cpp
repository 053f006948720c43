// The Standalone application: the framework's Standalone window, started on JACK when a JACK
// server runs, and saying in one line under its title bar why it has no audio device when it
// has none. Compiled into the Standalone only (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).

#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "standalone/StandaloneAudio.h"

namespace
{
class StandaloneWindow final : public juce::StandaloneFilterWindow, private juce::ChangeListener
{
public:
    static constexpr int kNoticeHeight = 26;

    StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow (
            title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false)
    {
        notice.setColour (juce::Label::backgroundColourId, juce::Colour (0xff5a2a22));
        notice.setColour (juce::Label::textColourId, juce::Colours::white);
        notice.setJustificationType (juce::Justification::centred);
        notice.setMinimumHorizontalScale (0.7f);
        Component::addChildComponent (notice); // the window's own child, not its content's

        showNotice (vt::StandaloneAudio::openOrExplain (getDeviceManager()));
        getDeviceManager().addChangeListener (this);
    }

    ~StandaloneWindow() override { getDeviceManager().removeChangeListener (this); }

    juce::BorderSize<int> getContentComponentBorder() override
    {
        auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        if (notice.isVisible())
            border.setTop (border.getTop() + kNoticeHeight);
        return border;
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        const auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        notice.setBounds (border.getLeft(), border.getTop(), getWidth() - border.getLeftAndRight(), kNoticeHeight);
    }


private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (getDeviceManager().getCurrentAudioDevice() != nullptr)
            showNotice ({});
        else if (! notice.isVisible())
            showNotice (vt::StandaloneAudio::kNoneOpenText);
    }

    void showNotice (const juce::String& text)
    {
        const bool show = text.isNotEmpty();
        notice.setText (text, juce::dontSendNotification);

        if (show == notice.isVisible())
            return;

        notice.setVisible (show);

        // The window grows or shrinks by the line, and the page keeps its size.
        if (auto* content = getContentComponent())
            setContentComponentSize (content->getWidth(), content->getHeight());
        resized();
    }

    juce::Label notice;
};

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = properties.getUserSettings();

        // Started for the first time while a JACK server runs: on JACK, not on a sound card
        // the server may hold. A set-up saved before is the user's, and stands.
        if (! settings->containsKey ("audioSetup"))
            if (auto jack = vt::StandaloneAudio::jackSetup())
                settings->setValue ("audioSetup", jack.get());

        window = std::make_unique<StandaloneWindow> (getApplicationName(), settings);
        window->setVisible (true);
    }

    void shutdown() override
    {
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (StandaloneApp)
