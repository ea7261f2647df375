# JUCE is compiled once into pellaro_juce; every JUCE-using target links it instead of the modules.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PELLARO_SYSLIBS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisfile vorbisenc ogg freetype2 fontconfig alsa jack)

add_library(pellaro_juce STATIC)
target_link_libraries(pellaro_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_basics
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_gui_basics
        juce::juce_graphics
        juce::juce_data_structures
        juce::juce_events
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        PkgConfig::PELLARO_SYSLIBS
        ${CMAKE_DL_LIBS}
        pthread)

target_compile_definitions(pellaro_juce PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_JACK_CLIENT_NAME="Pellaro"
    JucePlugin_Build_Standalone=1)

# The module headers and the JUCE_MODULE_AVAILABLE_* definitions travel with the library.
target_include_directories(pellaro_juce INTERFACE
    $<TARGET_PROPERTY:pellaro_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(pellaro_juce INTERFACE
    $<TARGET_PROPERTY:pellaro_juce,COMPILE_DEFINITIONS>)
set_target_properties(pellaro_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
