# Third-party code: JUCE and QuickJS from the sources scripts/bootstrap fetched, the rest from Debian.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LITEHTML IMPORTED_TARGET litehtml)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# PNG and JPEG pictures are decoded through these directly (the HTML view and the tile pictures).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

if(NOT TARGET PkgConfig::LITEHTML)
    # Debian 12's litehtml ships headers and a static library without a pkg-config file.
    find_path(LITEHTML_INCLUDE_DIR litehtml.h PATH_SUFFIXES litehtml REQUIRED)
    find_library(LITEHTML_LIBRARY NAMES litehtml REQUIRED)
    add_library(PkgConfig::LITEHTML INTERFACE IMPORTED)
    target_include_directories(PkgConfig::LITEHTML INTERFACE ${LITEHTML_INCLUDE_DIR})
    target_link_libraries(PkgConfig::LITEHTML INTERFACE ${LITEHTML_LIBRARY} PkgConfig::GUMBO)
endif()

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(kestro_httplib INTERFACE)
target_include_directories(kestro_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
# Debian ships the split build: declarations in the header, the code in libcpp-httplib (built with its defines).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(kestro_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)

# --- JUCE ------------------------------------------------------------------------------------------
set(KESTRO_JUCE_DIR ${KESTRO_DEPS_DIR}/src/juce-8.0.6+ds-2)
if(NOT EXISTS ${KESTRO_JUCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "JUCE source not found in ${KESTRO_JUCE_DIR}: run scripts/bootstrap")
endif()
add_subdirectory(${KESTRO_JUCE_DIR} ${CMAKE_BINARY_DIR}/juce EXCLUDE_FROM_ALL SYSTEM)

# The JUCE modules compiled once; every library and program links this.
add_library(kestro_juce STATIC)
target_link_libraries(kestro_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::CURL ZLIB::ZLIB PNG::PNG JPEG::JPEG
        PkgConfig::FREETYPE PkgConfig::FONTCONFIG
        Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_definitions(kestro_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_AU=0
    JUCE_USE_XSHM=1
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
# Consumers see the modules' headers and definitions without compiling their sources again.
target_include_directories(kestro_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:kestro_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestro_juce INTERFACE
    $<TARGET_PROPERTY:kestro_juce,COMPILE_DEFINITIONS>)
target_compile_options(kestro_juce PRIVATE -w)

# --- QuickJS ---------------------------------------------------------------------------------------
set(KESTRO_QUICKJS_DIR ${KESTRO_DEPS_DIR}/src/quickjs-2025.04.26-1)
if(NOT EXISTS ${KESTRO_QUICKJS_DIR}/quickjs.c)
    message(FATAL_ERROR "QuickJS source not found in ${KESTRO_QUICKJS_DIR}: run scripts/bootstrap")
endif()
file(READ ${KESTRO_QUICKJS_DIR}/VERSION KESTRO_QUICKJS_VERSION)
string(STRIP "${KESTRO_QUICKJS_VERSION}" KESTRO_QUICKJS_VERSION)
add_library(kestro_quickjs STATIC
    ${KESTRO_QUICKJS_DIR}/quickjs.c
    ${KESTRO_QUICKJS_DIR}/libregexp.c
    ${KESTRO_QUICKJS_DIR}/libunicode.c
    ${KESTRO_QUICKJS_DIR}/cutils.c
    ${KESTRO_QUICKJS_DIR}/dtoa.c)
target_include_directories(kestro_quickjs SYSTEM PUBLIC ${KESTRO_QUICKJS_DIR})
target_compile_definitions(kestro_quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${KESTRO_QUICKJS_VERSION}")
target_compile_options(kestro_quickjs PRIVATE -w)
target_link_libraries(kestro_quickjs PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})
