/*
 * Turns messages from the web page into updater calls, chosen by their type string, and passes the
 * updater's events back to the page.
 */
#include "update/UpdateInternal.h"

namespace kestrova
{
WebUpdateBridge::WebUpdateBridge (PluginInfo i, std::function<void (const juce::String&, const juce::var&)> send)
    : info (std::move (i)), sendToPage (std::move (send)), updater (info)
{
    // The updater is a member of this bridge, so it goes when the bridge does, and events still
    // queued then are dropped by its alive test.
    updater.onUpdateEvent = [this] (const juce::var& event) {
        if (sendToPage)
            sendToPage ("ksvUpdate", event);
    };
}

void WebUpdateBridge::handle (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    const auto type = object != nullptr ? payload.getProperty ("type", {}) : juce::var();
    if (! type.isString())
        return;

    const auto t = type.toString();
    if (t == "open")
    {
        if (updater.openPage)
            updater.openPage (pageUrl (info.slug));
    }
    else if (t == "check")   updater.runCheck (false);
    else if (t == "auto")    updater.autoAnswer();
    else if (t == "install") updater.install();
    else if (t == "cancel")  updater.cancel();
    else if (t == "skip")    updater.skip();
}
} // namespace kestrova
