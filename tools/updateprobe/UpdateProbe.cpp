// vantrel-update-probe: the update service in a process of its own, so tests can run two of
// them against one state file or one download at the same time.
//
//   vantrel-update-probe save <slug-prefix> <count>     saves <count> slugs into the state file
//   vantrel-update-probe install <download-dir>         checks the feed, installs, prints each event
//
// The environment (KESTROVA_UPDATE_STATE, KESTROVA_UPDATE_URL, ...) comes from the test.

#include "update/UpdateInternal.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    kestrova::enableTestHooks (true);

    const juce::String command = argc > 1 ? argv[1] : "";
    if (command == "save" && argc == 4)
    {
        const juce::String prefix (argv[2]);
        const int count = juce::String (argv[3]).getIntValue();
        // From a thread of its own, as another process's update check saves.
        std::thread saver ([&] {
            for (int i = 0; i < count; ++i)
            {
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("skip", juce::String (i));
                kestrova::UpdateState::save (prefix + juce::String (i), juce::var (entry));
            }
        });
        saver.join();
        return 0;
    }

    if (command == "install" && argc == 3)
    {
        kestrova::Updater updater ({ "vantrel", "Vantrel", "0.2.29" });
        updater.downloadDir = juce::File (juce::String::fromUTF8 (argv[2]));
        updater.openInstaller = [] (const juce::File&) { return true; };
        bool done = false;
        updater.onUpdateEvent = [&] (const juce::var& e) {
            const auto type = e["type"].toString();
            if (type == "progress")
                return;
            std::cout << juce::JSON::toString (e, true) << std::endl;
            if (type == "info")
                updater.install();
            else
                done = true;
        };
        updater.runCheck (false);
        const auto end = juce::Time::getMillisecondCounter() + 60000;
        while (! done && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return done ? 0 : 1;
    }

    std::cerr << "usage: vantrel-update-probe save <slug-prefix> <count> | install <download-dir>\n";
    return 2;
}
