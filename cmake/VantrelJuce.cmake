# Helpers that compile Debian's JUCE modules once per configuration and add the products.

set(VANTREL_SITE_HOST "kestrova.com" CACHE STRING "The maker's site host (no scheme, no path)")

add_library(vantrel_warnings INTERFACE)
target_compile_options(vantrel_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wreorder -Wsign-compare -Wno-missing-field-initializers)

# The framework's web view only on macOS: on Linux it would fork the host and run GTK 3 and
# WebKit in the copy; the page is shown by the web-view helper (webview/) instead.
if(APPLE)
    set(VANTREL_WEB_BROWSER 1)
else()
    set(VANTREL_WEB_BROWSER 0)
endif()

# JUCE settings shared by every target that sees JUCE headers. They must be identical for all
# code that ends up in one binary, so they are set here and nowhere else.
set(VANTREL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=${VANTREL_WEB_BROWSER}
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # The Standalone's JACK device type (libjack is loaded only when it is used), its client
    # named after the application.
    JUCE_JACK=1
    "JUCE_JACK_CLIENT_NAME=(juce::JUCEApplicationBase::getInstance() != nullptr ? (*juce::JUCEApplicationBase::getInstance()).getApplicationName().toRawUTF8() : \"Vantrel\")")

# vantrel_add_juce_library(<name> [HOSTING])
# A static library holding the JUCE modules the system uses. HOSTING adds JUCE's VST3 and LV2
# hosting, which only the test tools need.
function(vantrel_add_juce_library name)
    cmake_parse_arguments(ARG "HOSTING" "" "" ${ARGN})
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_gui_extra
            juce::juce_cryptography
            juce::juce_dsp
            juce::pkgconfig_JUCE_CURL_LINUX_DEPS
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PUBLIC
            juce::juce_recommended_config_flags)
    if(ARG_HOSTING)
        set(hosting JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
    else()
        set(hosting JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LV2=0)
    endif()
    target_compile_definitions(${name}
        PUBLIC ${VANTREL_JUCE_DEFINITIONS} ${hosting}
        INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name}
        INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()

# vantrel_add_product(<target> MIDI <0|1> PRODUCT_NAME <name> PLUGIN_CODE <code> LV2URI <uri>)
function(vantrel_add_product target)
    cmake_parse_arguments(ARG "" "MIDI;PRODUCT_NAME;PLUGIN_CODE;LV2URI" "" ${ARGN})

    set(formats VST3 LV2 Standalone)
    if(APPLE)
        list(APPEND formats AU)
    endif()

    string(REPLACE " " "_" export_prefix "${ARG_PRODUCT_NAME}")

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        VERSION ${PROJECT_VERSION}
        COMPANY_NAME "Kestrova"
        COMPANY_WEBSITE "https://${VANTREL_SITE_HOST}"
        BUNDLE_ID "com.kestrova.${target}"
        PLUGIN_MANUFACTURER_CODE Kstv
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        FORMATS ${formats}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES Fx Dynamics
        AU_MAIN_TYPE kAudioUnitType_MusicEffect
        AU_EXPORT_PREFIX ${export_prefix}AU
        LV2URI "${ARG_LV2URI}"
        NEEDS_WEB_BROWSER ${VANTREL_WEB_BROWSER}
        NEEDS_CURL TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Source/processor/ProductEntry.cpp)
    target_compile_definitions(${target}
        PUBLIC JucePlugin_LV2URI="${ARG_LV2URI}"
        PRIVATE VANTREL_MIDI_BUILD=${ARG_MIDI})
    target_link_libraries(${target} PUBLIC vantrel_core)

    vantrel_add_lv2_entry(${target})
    vantrel_add_vst3_entry(${target})
    # The Standalone's own application around the framework's window (Source/standalone).
    if(TARGET ${target}_Standalone)
        target_sources(${target}_Standalone PRIVATE ${PROJECT_SOURCE_DIR}/Source/standalone/StandaloneApp.cpp)
        target_compile_definitions(${target}_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    endif()
    # The web-view helper beside the plug-in's binary in each bundle, and beside the Standalone.
    if(NOT APPLE)
        foreach(format VST3 LV2 Standalone)
            vantrel_place_webview_helper(${target}_${format})
        endforeach()
    endif()
endfunction()

# vantrel_place_webview_helper(<target>)
# Keeps a copy of the web-view helper beside the target's binary, up to date whenever either is
# built: <target>_webview does the copy, and builds of the target bring it along.
function(vantrel_place_webview_helper target)
    add_custom_target(${target}_webview ALL
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantrel-webview>
                $<TARGET_FILE_DIR:${target}>/vantrel-webview
        VERBATIM)
    add_dependencies(${target}_webview vantrel-webview ${target})
endfunction()
