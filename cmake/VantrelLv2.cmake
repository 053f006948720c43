# The LV2 entry layer: JUCE's LV2 wrapper keeps its entry points under other names, and
# Source/lv2/Lv2Entry.cpp exports the real ones around them. That layer makes unconnected ports
# safe, answers the host's requests for parameter values, and mends the descriptions that
# JUCE's LV2 helper writes into the bundle after each build (the helper asks the built library
# for them, so the mending runs as part of that step).
function(vantrel_add_lv2_entry target)
    if(NOT TARGET ${target}_LV2)
        return()
    endif()
    target_sources(${target}_LV2 PRIVATE ${PROJECT_SOURCE_DIR}/Source/lv2/Lv2Entry.cpp)
    target_compile_definitions(${target}_LV2 PRIVATE
        lv2_descriptor=vantrel_juce_lv2_descriptor
        lv2ui_descriptor=vantrel_juce_lv2ui_descriptor)
endfunction()
