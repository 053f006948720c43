// What the largest texts from outside cost to read: a user file of 16 MiB (the most one is read
// at), a JSON text of many names, and a saved state at its bounds. Each is read, refused or not,
// in far less than the time a host gives a project to open.
#include "core/Rides.h"
#include "processor/PluginProcessor.h"
#include "services/Json.h"
#include "services/SafeParse.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// default-order.txt or default-rides.txt of 16 MiB: pieces between commas, each read in place.
void orderText16MiB (benchmark::State& state)
{
    const auto text = juce::String::repeatedString (state.range (0) == 0 ? "," : "zzz,",
                                                    (16 << 20) / (state.range (0) == 0 ? 1 : 4));

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (vt::orderFromText (text));
        benchmark::DoNotOptimize (vt::ridesFromText (text));
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * text.getNumBytesAsUTF8() * 2);
}
BENCHMARK (orderText16MiB)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// A file of 16 MiB that is one object of distinct names: refused once it holds more names than
// a text may, after reading what came before.
void jsonManyNames (benchmark::State& state)
{
    std::string text = "{";
    for (int i = 0; text.size() < (16u << 20) - 32; ++i)
        text += "\"k" + std::to_string (i) + "\":0,";
    text += "\"k\":0}";

    for (auto _ : state)
        benchmark::DoNotOptimize (vt::json::read (text).outcome);

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (jsonManyNames)->Unit (benchmark::kMillisecond);

// A file of 16 MiB that is objects as full as one may be (every member a name of its own in
// that object): each member is found by going through those before it, so this is the most a
// text of that size can cost to read.
void jsonFullObjects (benchmark::State& state)
{
    const vt::json::Limits limits;
    std::string one = "{";
    for (int i = 0; i < limits.maxMembers; ++i)
        one += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
    one += "}";

    std::string text = "[";
    while (text.size() + one.size() + 3 < limits.maxBytes)
        text += one + ",";
    text += "{}]";

    for (auto _ : state)
        benchmark::DoNotOptimize (vt::json::read (text).outcome);

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (jsonFullObjects)->Unit (benchmark::kMillisecond);

// A state whose XML is as large as its limits allow: as many elements of as many attributes as
// a state may hold, restored into an instance.
void stateAtItsBounds (benchmark::State& state)
{
    const vt::XmlLimits limits;
    juce::String attributes;
    for (int a = 0; a < limits.maxAttributes - 1; ++a)
        attributes << " a" << a << "=\"1\"";

    juce::MemoryOutputStream xml;
    xml << "<Vantrel rides=\"wet\">";
    for (std::size_t e = 0; e + 1 < limits.maxElements; ++e)
        xml << "<e" << attributes << "/>";
    xml << "</Vantrel>";

    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream out (bytes, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getDataSize() + 1);
        out.write (xml.getData(), xml.getDataSize());
        out.writeByte (0);
    }

    VantrelProcessor p (vt::kPlainBuild);

    for (auto _ : state)
        p.setStateInformation (bytes.getData(), (int) bytes.getSize());

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.getSize());
}
BENCHMARK (stateAtItsBounds)->Unit (benchmark::kMillisecond);
} // namespace
