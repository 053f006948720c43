// vantrel-lv2probe: a small LV2 host built on lilv, for tests. Unlike JUCE's LV2 host it may
// leave ports unconnected, talks to the plug-in through patch messages and reads the
// description the way LV2 hosts do.
//
//   vantrel-lv2probe describe <bundle>
//       JSON: the plug-in's types (hosts take its category from them), the maker's e-mail address, the parameters
//       (label, default, minimum, maximum, scale points), the presets and the ports (index, symbol, whether optional,
//       whether a side chain, the symbol of their group and of the group that group is a side chain of).
//   vantrel-lv2probe run <bundle> [options]
//       --connect all|required|main|mono|stereo  which ports get buffers (default all): required
//                                    leaves the ports marked optional unconnected, main connects
//                                    only the main audio buses and the atom ports; mono and
//                                    stereo connect as Ardour (and JACK, for unconnected ports)
//                                    does for a track of that width: the unused inputs (for mono
//                                    the right main input and the side chain, for stereo the side
//                                    chain) read one buffer of silence; for mono every output is
//                                    compared with the left input
//       --blocks N --block B         how many blocks of how many samples (default 4 of 256)
//       --get K[=URI]                send a patch:Get in block K, for one property or all (repeatable)
//       --set URI=VALUE              send a patch:Set in the first block (repeatable)
//       --state-in F --state-out F   restore a state before the first block / save one after
//       JSON: per output channel the largest difference from the main input, the values the
//       plug-in announced per block, and the latency it reported.
//
// Errors go to stderr with a non-zero exit code.

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Ends the process with exit code 2, so callers need no return path after it. std::exit does not
// unwind the stack: destructors of local objects such as World and the instance freed at the end
// of run are not run on this path.
[[noreturn]] void fail (const std::string& message)
{
    std::cerr << "vantrel-lv2probe: " << message << std::endl;
    std::exit (2);
}

// Builds a JSON string literal including its quotes, so callers insert the result as it is. A
// quote or backslash gets a backslash in front, and other bytes from 0x20 upwards are copied
// unchanged, which keeps UTF-8 text intact.
std::string quoted (const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and would be taken for a control character.
        if ((unsigned char) c < 0x20)
        {
            char buf[8];
            std::snprintf (buf, sizeof buf, "\\u%04x", c);
            out += buf;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Formats a JSON number. JSON has no NaN or infinity, so those become null, which also covers
// values that lilv could not read as a number.
std::string number (double v)
{
    if (! std::isfinite (v))
        return "null";
    std::ostringstream s;
    // Nine significant digits are enough to tell any two floats apart. The price is that a float
    // 0.1 prints as 0.100000001.
    s.precision (9);
    s << v;
    return s.str();
}

//==============================================================================
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    // Indexed by URID. The empty entry occupies index 0 because LV2 reserves URID 0 as "no URID",
    // so the first mapped URI gets 1.
    std::vector<std::string> uris { "" };

    // Returns the same number for the same URI for as long as this object lives. Host, plug-in,
    // forge and state code have to share one UridMap, or their numbers would not agree.
    LV2_URID map (const char* uri)
    {
        auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        uris.emplace_back (uri);
        // The URI was appended just before, so its index is the new size minus one: with only the
        // reserved entry present the size becomes 2 and the URID is 1.
        return ids[uri] = (LV2_URID) (uris.size() - 1);
    }

    // Gives a null pointer for a number that was never handed out, and an empty string for 0.
    const char* unmap (LV2_URID id) const { return id < uris.size() ? uris[id].c_str() : nullptr; }

    // The C callbacks get back to this object through the stored this pointer. A copied or moved
    // UridMap would still point at the old one, so it has to stay where it was built.
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };
};

// Owns the lilv world and the nodes handed out by uri and get, so callers can keep plain pointers
// without freeing them. Those pointers, and plugin, become invalid when this object is destroyed.
struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    // Loads just the given bundle, not the installed ones, so the result does not depend on what
    // else is on the machine. If the bundle holds several plug-ins, the last one in lilv's
    // iteration order is used.
    explicit World (const std::string& bundlePath)
    {
        // lilv expects a bundle URI that ends in a slash, since relative URIs in the bundle's
        // files are resolved against it. The path is made absolute too: a.lv2 started from /tmp
        // becomes /tmp/a.lv2/.
        std::string path = bundlePath;
        if (path.empty() || path.back() != '/')
            path += '/';
        if (path[0] != '/')
        {
            char* cwd = realpath (".", nullptr);
            path = std::string (cwd) + "/" + path;
            std::free (cwd);
        }
        LilvNode* uri = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, uri);
        lilv_node_free (uri);

        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, i, plugins)
            plugin = lilv_plugins_get (plugins, i);
        if (plugin == nullptr)
            fail ("no plug-in in " + bundlePath);
    }

    ~World()
    {
        // Nodes belong to the world they were created in, so they are freed before it.
        for (auto* n : nodes)
            lilv_node_free (n);
        lilv_world_free (world);
    }

    /** A URI node that lives as long as the world. */
    const LilvNode* uri (const char* u)
    {
        nodes.push_back (lilv_new_uri (world, u));
        return nodes.back();
    }

    /** The first value of subject's predicate, or nothing; it lives as long as the world. */
    const LilvNode* get (const LilvNode* subject, const LilvNode* predicate)
    {
        // lilv_world_get returns a node the caller has to free. Keeping it in nodes moves that
        // duty to the destructor; a missing value is passed on as null and not recorded.
        LilvNode* n = lilv_world_get (world, subject, predicate, nullptr);
        if (n != nullptr)
            nodes.push_back (n);
        return n;
    }

private:
    std::vector<LilvNode*> nodes;
};

//==============================================================================
int describe (const std::string& bundle)
{
    World w (bundle);
    const auto* writable = w.uri (LV2_PATCH__writable);
    const auto* label = w.uri (LILV_NS_RDFS "label");
    const auto* value = w.uri (LILV_NS_RDF "value");
    const auto* scalePoint = w.uri (LV2_CORE__scalePoint);
    const auto* optional = w.uri (LV2_CORE__connectionOptional);
    const auto* sideChain = w.uri (LV2_CORE_PREFIX "isSideChain"); // newer than the headers
    const auto* groupPred = w.uri (LV2_PORT_GROUPS__group);
    const auto* symbolPred = w.uri (LV2_CORE__symbol);
    const auto* sideChainOf = w.uri (LV2_PORT_GROUPS__sideChainOf);

    // Turns a numeric property into JSON text, with null when the property is absent. The lambda
    // looks the predicate up by its URI string, which adds one more node to the world's list per
    // call.
    const auto numberOf = [&] (const LilvNode* subject, const char* predicate) -> std::string
    {
        const auto* n = w.get (subject, w.uri (predicate));
        return n != nullptr ? number (lilv_node_as_float (n)) : "null";
    };
    // The result is already quoted JSON, or the bare word null, and must not go through quoted
    // again.
    const auto textOf = [&] (const LilvNode* subject, const LilvNode* predicate) -> std::string
    {
        const auto* n = w.get (subject, predicate);
        return n != nullptr ? quoted (lilv_node_as_string (n)) : "null";
    };

    LilvNode* email = lilv_plugin_get_author_email (w.plugin);
    std::cout << "{\"uri\":" << quoted (lilv_node_as_uri (lilv_plugin_get_uri (w.plugin))) << ",\"types\":[";
    LilvNodes* types = lilv_plugin_get_value (w.plugin, w.uri (LILV_NS_RDF "type"));
    bool firstType = true;
    LILV_FOREACH (nodes, i, types)
    {
        std::cout << (firstType ? "" : ",") << quoted (lilv_node_as_uri (lilv_nodes_get (types, i)));
        firstType = false;
    }
    lilv_nodes_free (types);
    std::cout << "]"
              << ",\"authorEmail\":" << (email != nullptr ? quoted (lilv_node_as_string (email)) : "null")
              << ",\"parameters\":[";
    lilv_node_free (email);
    // Parameters are found through patch:writable, not through control ports, so a plug-in that
    // offers values only as control ports shows an empty list here.
    LilvNodes* params = lilv_plugin_get_value (w.plugin, writable);
    bool first = true;
    LILV_FOREACH (nodes, i, params)
    {
        const LilvNode* p = lilv_nodes_get (params, i);
        std::cout << (first ? "" : ",") << "{\"uri\":" << quoted (lilv_node_as_uri (p))
                  << ",\"label\":" << textOf (p, label) << ",\"default\":" << numberOf (p, LV2_CORE__default)
                  << ",\"minimum\":" << numberOf (p, LV2_CORE__minimum) << ",\"maximum\":" << numberOf (p, LV2_CORE__maximum)
                  << ",\"scalePoints\":[";
        first = false;

        // Scale points in the order the description gives them is not kept by RDF: sort by value.
        std::vector<std::pair<double, std::string>> points;
        LilvNodes* found = lilv_world_find_nodes (w.world, p, scalePoint, nullptr);
        LILV_FOREACH (nodes, j, found)
        {
            const LilvNode* sp = lilv_nodes_get (found, j);
            const auto* v = w.get (sp, value);
            points.emplace_back (v != nullptr ? lilv_node_as_float (v) : NAN, textOf (sp, label));
        }
        lilv_nodes_free (found);
        std::sort (points.begin(), points.end());
        for (size_t k = 0; k < points.size(); ++k)
            std::cout << (k ? "," : "") << "{\"value\":" << number (points[k].first) << ",\"label\":" << points[k].second << "}";
        std::cout << "]}";
    }
    lilv_nodes_free (params);

    std::cout << "],\"presets\":[";
    LilvNodes* presets = lilv_plugin_get_related (w.plugin, w.uri (LV2_PRESETS__Preset));
    first = true;
    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* p = lilv_nodes_get (presets, i);
        // The bundle's manifest usually only names a preset and points to the file that describes
        // it. Loading that resource brings in its data, so this has to happen before the label is
        // looked up.
        lilv_world_load_resource (w.world, p);
        std::cout << (first ? "" : ",") << "{\"uri\":" << quoted (lilv_node_as_uri (p)) << ",\"label\":" << textOf (p, label) << "}";
        first = false;
    }
    lilv_nodes_free (presets);

    std::cout << "],\"ports\":[";
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (w.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
        LilvNodes* groups = lilv_port_get_value (w.plugin, port, groupPred);
        // A port is reported with the first group found for it. The pointer refers into the groups
        // collection, so groups may be freed only after the port's line has been written.
        const LilvNode* group = groups != nullptr && lilv_nodes_size (groups) > 0 ? lilv_nodes_get_first (groups)
                                                                                  : nullptr;
        // Goes one step further, from the port's group to the group it is a side chain of. For a
        // port in an ordinary group this is null and the JSON shows null.
        const LilvNode* mainGroup = group != nullptr ? w.get (group, sideChainOf) : nullptr;
        std::cout << (i ? "," : "") << "{\"index\":" << i
                  << ",\"symbol\":" << quoted (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)))
                  << ",\"optional\":" << (lilv_port_has_property (w.plugin, port, optional) ? "true" : "false")
                  << ",\"sideChain\":" << (lilv_port_has_property (w.plugin, port, sideChain) ? "true" : "false")
                  << ",\"group\":" << (group != nullptr ? textOf (group, symbolPred) : "null")
                  << ",\"groupSideChainOf\":" << (mainGroup != nullptr ? textOf (mainGroup, symbolPred) : "null") << "}";
        lilv_nodes_free (groups);
    }
    std::cout << "]}" << std::endl;
    return 0;
}

//==============================================================================
struct Args
{
    std::vector<std::string> items;

    // Finds the first occurrence of a flag and returns the item after it, or null if the flag is
    // absent or is the last item. The pointer refers into items, which therefore must not change
    // while it is used.
    const char* value (const std::string& flag) const
    {
        for (size_t i = 0; i + 1 < items.size(); ++i)
            if (items[i] == flag)
                return items[i + 1].c_str();
        return nullptr;
    }

    // Collects the values of a repeatable flag in command-line order: --set a=1 --set b=2 gives
    // a=1, then b=2.
    std::vector<std::string> values (const std::string& flag) const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < items.size(); ++i)
            if (items[i] == flag)
                out.push_back (items[i + 1]);
        return out;
    }
};

struct PortBuffers
{
    // All three lists are indexed by port number. The plug-in holds raw pointers into them from
    // the moment a port is connected, so they must not be resized or reallocated after that.
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // LV2 atoms need 64-bit alignment, which a vector of uint64_t provides and a vector of bytes
    // does not promise.
    std::vector<std::vector<uint64_t>> atoms;
};

// Follows the LV2 life cycle: instantiate, connect ports, restore state, activate, run the blocks,
// deactivate, save state, free. The JSON is written after the last block, so a failure on the way
// leaves stdout empty.
int run (const std::string& bundle, const Args& args)
{
    World w (bundle);
    UridMap urids;

    const std::string connect = args.value ("--connect") ? args.value ("--connect") : "all";
    if (connect != "all" && connect != "required" && connect != "main" && connect != "mono" && connect != "stereo")
        fail ("unknown --connect " + connect);
    const bool mono = connect == "mono";
    const bool track = mono || connect == "stereo";
    const int blocks = args.value ("--blocks") ? std::atoi (args.value ("--blocks")) : 4;
    const int32_t block = args.value ("--block") ? std::atoi (args.value ("--block")) : 256;
    // atoi yields 0 for text that is not a number, so a value such as "x" is rejected here as
    // well.
    if (blocks < 1 || block < 1)
        fail ("bad --blocks or --block");

    // Block number, and the one property asked for (none: every property).
    std::vector<std::pair<int, std::string>> gets;
    for (const auto& g : args.values ("--get"))
    {
        // Splits at the first equals sign, and atoi stops there too: 2=urn:x gives block 2 and
        // property urn:x, while a plain 2 leaves the property empty. A block number outside the
        // run is simply never reached.
        const auto eq = g.find ('=');
        gets.emplace_back (std::atoi (g.c_str()), eq == std::string::npos ? std::string() : g.substr (eq + 1));
    }

    // The features the plug-in requires.
    const int32_t minBlock = 1;
    const int32_t sequenceSize = 1 << 16;
    // The options hold pointers to block, minBlock and sequenceSize, which are int32_t to match
    // the atom:Int type stated here. The entry with key 0 and a null value ends the list.
    const LV2_URID intType = urids.map (LV2_ATOM__Int);
    LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &block },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapF { LV2_URID__map, &urids.mapFeature };
    LV2_Feature unmapF { LV2_URID__unmap, &urids.unmapFeature };
    LV2_Feature optionsF { LV2_OPTIONS__options, options };
    // This feature carries no data. It tells the plug-in that the minimum and maximum block length
    // are given among the options.
    LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (w.plugin, 48000.0, features);
    if (instance == nullptr)
        fail ("cannot instantiate");

    const auto* audioClass = w.uri (LV2_CORE__AudioPort);
    const auto* controlClass = w.uri (LV2_CORE__ControlPort);
    const auto* atomClass = w.uri (LV2_ATOM__AtomPort);
    const auto* inputClass = w.uri (LV2_CORE__InputPort);
    const auto* optionalProp = w.uri (LV2_CORE__connectionOptional);
    const auto* groupPred = w.uri (LV2_PORT_GROUPS__group);
    const auto* minimumSize = w.uri (LV2_RESIZE_PORT__minimumSize);
    // The plug-in names its main buses by group. The port loop compares each port's group with
    // these two; either may be null if the plug-in does not declare it.
    const auto* mainIn = w.get (lilv_plugin_get_uri (w.plugin), w.uri (LV2_PORT_GROUPS__mainInput));
    const auto* mainOut = w.get (lilv_plugin_get_uri (w.plugin), w.uri (LV2_PORT_GROUPS__mainOutput));

    const uint32_t numPorts = lilv_plugin_get_num_ports (w.plugin);
    PortBuffers buffers;
    buffers.audio.resize (numPorts);
    buffers.atoms.resize (numPorts);
    buffers.controls.assign (numPorts, 0.0f);
    std::vector<uint32_t> mainIns, mainOuts, sideIns;
    std::vector<float> sharedSilence ((size_t) block, 0.0f);
    int sequenceIn = -1, sequenceOut = -1, latencyPort = -1;
    // lilv stores NaN for ports without a default, which the port loop turns into 0.
    std::vector<float> defaults (numPorts, NAN);
    lilv_plugin_get_port_ranges_float (w.plugin, nullptr, nullptr, defaults.data());

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
        const bool input = lilv_port_is_a (w.plugin, port, inputClass);
        const bool optional = lilv_port_has_property (w.plugin, port, optionalProp);
        LilvNodes* groups = lilv_port_get_value (w.plugin, port, groupPred);
        const LilvNode* group = groups != nullptr && lilv_nodes_size (groups) > 0 ? lilv_nodes_get_first (groups) : nullptr;
        const bool inMainGroup = group != nullptr && ((mainIn != nullptr && lilv_node_equals (group, mainIn))
                                                      || (mainOut != nullptr && lilv_node_equals (group, mainOut)));

        // Stays null unless the chosen mode connects the port. Passing null to connect_port is how
        // a port is left unconnected.
        void* data = nullptr;
        if (lilv_port_is_a (w.plugin, port, audioClass))
        {
            // Allocated even when the port stays unconnected, because the block loop fills main
            // inputs and reads main outputs without checking the mode. An unconnected output then
            // reads as zeros.
            buffers.audio[i].assign ((size_t) block, 0.0f);
            if (connect == "all" || track || (connect == "required" && ! optional) || (connect == "main" && inMainGroup))
                data = buffers.audio[i].data();
            if (inMainGroup)
                (input ? mainIns : mainOuts).push_back (i);
            else if (input)
                sideIns.push_back (i);
        }
        else if (lilv_port_is_a (w.plugin, port, atomClass))
        {
            // Takes the larger of sequenceSize and the port's own minimum size. The extra word
            // makes up for the rounding down in the division: 65536 bytes give 8193 words, and
            // 100001 bytes give 12501 words.
            LilvNodes* sizes = lilv_port_get_value (w.plugin, port, minimumSize);
            const size_t bytes = (size_t) std::max (sequenceSize, sizes != nullptr && lilv_nodes_size (sizes) > 0
                                                                      ? lilv_node_as_int (lilv_nodes_get_first (sizes)) : 0);
            lilv_nodes_free (sizes);
            buffers.atoms[i].assign (bytes / sizeof (uint64_t) + 1, 0);
            data = buffers.atoms[i].data();
            (input ? sequenceIn : sequenceOut) = (int) i;
        }
        else if (lilv_port_is_a (w.plugin, port, controlClass))
        {
            // Control outputs get a buffer too, and an output control port is taken as the latency
            // port; with several of them, the last index counts.
            buffers.controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
            if (! input)
                latencyPort = (int) i;
            if (connect == "all" || track)
                data = &buffers.controls[i];
        }
        lilv_nodes_free (groups);
        lilv_instance_connect_port (instance, i, data);
    }

    // A track: the inputs it does not feed read one buffer of silence.
    if (track)
    {
        // The loop above connected every audio port to its own buffer. Here the inputs without
        // signal are connected again to the shared one, which replaces the earlier connection, so
        // this must come after that loop.
        if (mono && mainIns.size() < 2)
            fail ("--connect mono needs two main inputs");
        for (size_t k = 1; mono && k < mainIns.size(); ++k)
            lilv_instance_connect_port (instance, mainIns[k], sharedSilence.data());
        for (const auto port : sideIns)
            lilv_instance_connect_port (instance, port, sharedSilence.data());
        // From here on just the left input gets noise and serves as reference. The other main
        // inputs must be dropped after they were connected to silence, since the list is what
        // names them.
        if (mono)
            mainIns.resize (1);
    }

    if (const char* stateIn = args.value ("--state-in"))
    {
        std::ifstream file (stateIn);
        std::stringstream text;
        text << file.rdbuf();
        LilvState* state = lilv_state_new_from_string (w.world, &urids.mapFeature, text.str().c_str());
        if (state == nullptr)
            fail (std::string ("cannot read the state ") + stateIn);
        // With no callback for port values, port values in the state are not applied; the plug-in
        // gets what its own state interface reads. This happens before activation, so the first
        // block already runs with the restored state.
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
        lilv_state_free (state);
    }

    lilv_instance_activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.mapFeature);
    const LV2_URID patchSet = urids.map (LV2_PATCH__Set), patchGet = urids.map (LV2_PATCH__Get),
                   patchProperty = urids.map (LV2_PATCH__property), patchValue = urids.map (LV2_PATCH__value),
                   atomFloat = urids.map (LV2_ATOM__Float), atomChunk = urids.map (LV2_ATOM__Chunk);

    // One entry per main output, kept across all blocks, so it ends as the largest difference of
    // the whole run.
    std::vector<double> maxDiff (mainOuts.size(), 0.0);
    std::ostringstream announced;
    // A fixed seed gives the same input on each run, which keeps results comparable.
    uint32_t noise = 12345;

    for (int b = 0; b < blocks; ++b)
    {
        // Input: reproducible noise on the main input, silence elsewhere.
        std::vector<std::vector<float>> in (mainIns.size(), std::vector<float> ((size_t) block));
        for (size_t c = 0; c < mainIns.size(); ++c)
            for (auto& s : in[c])
            {
                // The unsigned arithmetic wraps modulo 2^32 by design. The upper 24 bits, which a
                // float holds exactly, are scaled to the range from -0.5 up to but not including
                // 0.5. The first step gives 87628868, shifted 342300, and so a sample of about
                // -0.4796.
                noise = noise * 1664525u + 1013904223u;
                s = 0.5f * ((float) (noise >> 8) / (float) (1u << 24) * 2.0f - 1.0f);
            }
        // Source and target have the same length, so the samples are copied into the storage the
        // plug-in is connected to. The separate copy in in stays untouched as the reference for
        // the comparison.
        for (size_t c = 0; c < mainIns.size(); ++c)
            buffers.audio[mainIns[c]] = in[c];

        auto& seqIn = buffers.atoms[(size_t) sequenceIn];
        // Starts the input sequence afresh for each block, so messages of the previous block are
        // not delivered again. Without messages the plug-in gets a valid, empty sequence.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (seqIn.data()), seqIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame seqFrame;
        lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
        if (b == 0)
            for (const auto& item : args.values ("--set"))
            {
                // Splits at the last equals sign, so the URI itself may contain some:
                // urn:x?a=b=0.5 sets urn:x?a=b to 0.5.
                const auto eq = item.rfind ('=');
                if (eq == std::string::npos)
                    fail ("--set needs URI=VALUE");
                LV2_Atom_Forge_Frame obj;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &obj, 0, patchSet);
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, urids.map (item.substr (0, eq).c_str()));
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, std::strtof (item.c_str() + eq + 1, nullptr));
                // Closes the object. Left open, it would count the following event as part of its
                // own size.
                lv2_atom_forge_pop (&forge, &obj);
            }
        // Gets are written after the sets and share their frame time 0, so in block 0 a plug-in
        // that handles events in order answers with the new values.
        for (const auto& [getBlock, property] : gets)
        {
            if (getBlock != b)
                continue;
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &obj, 0, patchGet);
            if (! property.empty())
            {
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
            }
            lv2_atom_forge_pop (&forge, &obj);
        }
        lv2_atom_forge_pop (&forge, &seqFrame);

        // The host gives the output sequence its capacity before each block.
        auto& seqOut = buffers.atoms[(size_t) sequenceOut];
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (seqOut.data());
        out->atom.type = atomChunk;
        // The size excludes the 8-byte atom header: 8193 words are 65544 bytes, so the plug-in
        // sees 65536. It has to be restored each time because the plug-in overwrites it with the
        // size of what it wrote.
        out->atom.size = (uint32_t) (seqOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        lilv_instance_run (instance, (uint32_t) block);

        // In mono every main output is held against the single left input. In the other modes
        // output c is paired with input c, and outputs beyond the last input are skipped. Samples
        // are compared at the same position, so a delay in the plug-in shows up as a difference.
        for (size_t c = 0; c < mainOuts.size() && (c < in.size() || mono); ++c)
        {
            const auto& from = in[mono ? 0 : c];
            for (int s = 0; s < block; ++s)
                maxDiff[c] = std::max (maxDiff[c],
                                       (double) std::abs (buffers.audio[mainOuts[c]][(size_t) s] - from[(size_t) s]));
        }

        // Each block adds one object, empty if nothing was announced, so the position in the
        // announced array is the block number.
        announced << (b ? "," : "") << "{";
        bool first = true;
        // A plug-in that wrote no sequence leaves the chunk type set before the run; the buffer is
        // then not read as events.
        if (out->atom.type == urids.map (LV2_ATOM__Sequence))
            LV2_ATOM_SEQUENCE_FOREACH (out, event)
            {
                if (event->body.type != forge.Object)
                    continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                if (object->body.otype != patchSet)
                    continue;
                // The lookup fills only the keys it finds, so both pointers must start as null for
                // the test below to spot a message that lacks one.
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
                // Types are checked before the bodies are cast. Values other than atom:Float are
                // left out of the report.
                if (property == nullptr || value == nullptr || property->type != forge.URID || value->type != atomFloat)
                    continue;
                announced << (first ? "" : ",") << quoted (urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body))
                          << ":" << number (reinterpret_cast<const LV2_Atom_Float*> (value)->body);
                first = false;
            }
        announced << "}";
    }

    lilv_instance_deactivate (instance);

    if (const char* stateOut = args.value ("--state-out"))
    {
        // Without a callback for port values the state holds just what the plug-in's state
        // interface stores. The instance must still exist here, so it is freed further down.
        LilvState* state = lilv_state_new_from_instance (w.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        char* text = lilv_state_to_string (w.world, &urids.mapFeature, &urids.unmapFeature, state, "urn:vantrel:probe-state", nullptr);
        std::ofstream (stateOut) << text;
        // The text was allocated by lilv and is released with lilv's own function.
        lilv_free (text);
        lilv_state_free (state);
    }

    std::cout << "{\"blocks\":" << blocks << ",\"maxDiff\":[";
    for (size_t c = 0; c < maxDiff.size(); ++c)
        std::cout << (c ? "," : "") << number (maxDiff[c]);
    // Latency is reported only in modes that connect control ports; elsewhere the buffer would
    // still hold its starting value and not one from the plug-in.
    std::cout << "],\"latency\":"
              << (latencyPort >= 0 && (connect == "all" || track) ? number (buffers.controls[(size_t) latencyPort])
                                                                  : "null")
              << ",\"announced\":[" << announced.str() << "]}" << std::endl;

    lilv_instance_free (instance);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Args args;
    // The program name is left out, so items[0] is the command and items[1] the bundle. run
    // receives the whole list and searches it for flags.
    for (int i = 1; i < argc; ++i)
        args.items.emplace_back (argv[i]);

    // Both commands need a bundle, and this check is what allows items[1] to be read below.
    if (args.items.size() < 2)
    {
        std::cerr << "usage: vantrel-lv2probe describe <bundle> | run <bundle> [options]" << std::endl;
        return 2;
    }

    if (args.items[0] == "describe")
        return describe (args.items[1]);
    if (args.items[0] == "run")
        return run (args.items[1], args);
    fail ("unknown command " + args.items[0]);
}
