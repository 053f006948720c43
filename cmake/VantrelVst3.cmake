# The VST3 entry point: JUCE's VST3 wrapper keeps its factory function under another name, and
# Source/vst3/Vst3Entry.cpp exports the real one around it, which takes the host's buffers in the
# channel counts the buses were last given.
function(vantrel_add_vst3_entry target)
    if(NOT TARGET ${target}_VST3)
        return()
    endif()
    target_sources(${target}_VST3 PRIVATE ${PROJECT_SOURCE_DIR}/Source/vst3/Vst3Entry.cpp)
    target_compile_definitions(${target}_VST3 PRIVATE GetPluginFactory=vantrel_juce_GetPluginFactory)
endfunction()
