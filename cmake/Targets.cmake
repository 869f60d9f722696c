# One static library per layer, each linking only the layers below it:
#
#   vur_app (src-vur) -> vur_wnd (src-wnd) -> vur_history (src-hist) -> vur_cfg (src-cfg) -> vur_log (src-log)
#       -> vur_platform -> vur_base_core
#
# with vur_plc (src-plc: board results to the line's PLC, VUR_WITH_PLC) just above the history in rank, linking
# only libmodbus and the platform; and beside each shell layer its plain C++ core (vur_cfg_core, vur_wnd_core, vur_app_core: src-*/core), which
# links only vur_base_core. The window's drawing (vur_drawing: src-wnd/drawing) links only its core and the
# framework, so that vur-report paints with it too. tools/layer-deps.py checks the same order on the #include
# lines; every library waits for it, so a header of a higher layer included from a lower one fails the build.
# The plant database client (vur_plant: src-plant) links the history and libpq and sits just above the
# history; vur-plant and the window layer (the monitor's forwarding) link it, nothing below it does.

set(VUR_SRC ${CMAKE_SOURCE_DIR})

find_program(VUR_PYTHON NAMES python3 python REQUIRED)
add_custom_target(vur_layer_check
    COMMAND ${VUR_PYTHON} ${VUR_SRC}/tools/layer-deps.py --quiet ${VUR_SRC}
    COMMENT "Checking that includes run down the layers"
    VERBATIM)

# A library of one layer: its sources, the libraries below it it uses.
function(vur_add_layer name)
    cmake_parse_arguments(_layer "" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${_layer_SOURCES})
    target_include_directories(${name} PUBLIC ${VUR_SRC})
    target_link_libraries(${name} PUBLIC ${_layer_LINKS} PRIVATE vur_warnings)
    add_dependencies(${name} vur_layer_check)
endfunction()

# --- the support library's core: plain C++, below everything ------------------------------------------
vur_glob_sources(VUR_BASE_CORE_SOURCES "${VUR_SRC}/src-base/core/*.cpp")
vur_add_layer(vur_base_core SOURCES ${VUR_BASE_CORE_SOURCES})
# The version, generated from the project's (top CMakeLists.txt): #include "vur_version.h".
configure_file(${VUR_SRC}/src-base/core/vur_version.h.in ${CMAKE_BINARY_DIR}/generated/vur_version.h @ONLY)
target_include_directories(vur_base_core PUBLIC ${CMAKE_BINARY_DIR}/generated)

# --- platform: one file per operating system ----------------------------------------------------------
vur_glob_sources(VUR_PLATFORM_ALL "${VUR_SRC}/src-base/platform/*.cpp")
set(VUR_PLATFORM_SOURCES)
foreach(_f IN LISTS VUR_PLATFORM_ALL)
    if(_f MATCHES "_win32\\.cpp$")
        if(WIN32)
            list(APPEND VUR_PLATFORM_SOURCES ${_f})
        endif()
    elseif(_f MATCHES "_posix\\.cpp$")
        if(NOT WIN32)
            list(APPEND VUR_PLATFORM_SOURCES ${_f})
        endif()
    else()
        list(APPEND VUR_PLATFORM_SOURCES ${_f})
    endif()
endforeach()
vur_add_layer(vur_platform SOURCES ${VUR_PLATFORM_SOURCES} LINKS vur_base_core)
if(WIN32)
    target_link_libraries(vur_platform PUBLIC ws2_32)
endif()
# The error record of the core gets the platform's backtraces and error texts from error_facts_install.cpp,
# which nothing calls: every program that links the platform keeps it.
target_link_options(vur_platform INTERFACE "LINKER:-u,vur_platform_error_facts_installed")
if(WIN32)
    target_link_libraries(vur_platform PUBLIC dbghelp shell32)
else()
    find_package(Threads REQUIRED)
    target_link_libraries(vur_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
    target_link_options(vur_platform PUBLIC -rdynamic)
endif()

# --- the plain C++ cores of the shell layers --------------------------------------------------------
vur_glob_sources(VUR_CFG_CORE_SOURCES "${VUR_SRC}/src-cfg/core/*.cpp")
vur_add_layer(vur_cfg_core SOURCES ${VUR_CFG_CORE_SOURCES} LINKS vur_base_core)

vur_glob_sources(VUR_WND_CORE_SOURCES "${VUR_SRC}/src-wnd/core/*.cpp")
vur_add_layer(vur_wnd_core SOURCES ${VUR_WND_CORE_SOURCES} LINKS vur_base_core)

vur_glob_sources(VUR_APP_CORE_SOURCES "${VUR_SRC}/src-vur/core/*.cpp")
vur_add_layer(vur_app_core SOURCES ${VUR_APP_CORE_SOURCES} LINKS vur_base_core)
target_compile_definitions(vur_app_core PUBLIC VUR_WEB_BASE_URL_DEFAULT="${VUR_WEB_BASE_URL}")

# Every core, for the core test suite.
add_library(vur_core INTERFACE)
target_link_libraries(vur_core INTERFACE vur_base_core vur_cfg_core vur_wnd_core vur_app_core)

# --- board history ----------------------------------------------------------------------------------
# The SQLite store of every counted board: plain C++ with no framework, so the monitor and the report tool
# both link it.
find_package(SQLite3 REQUIRED)
vur_glob_sources(VUR_HISTORY_SOURCES "${VUR_SRC}/src-hist/*.cpp")
vur_add_layer(vur_history SOURCES ${VUR_HISTORY_SOURCES} LINKS vur_wnd_core SQLite::SQLite3)
if(NOT WIN32)
    target_link_libraries(vur_history PUBLIC Threads::Threads)
endif()

# --- plant database client ---------------------------------------------------------------------------
# The central PostgreSQL schema and the forwarder that sends the board history to it: plain C++ over libpq,
# linked by vur-plant and the window layer, never by the layers below the history.
if(VUR_WITH_PLANT)
    if(WIN32)
        # The static libpq of tools/win/build-image-libs.sh under the name FindPostgreSQL gives it on Linux,
        # carrying what a static link needs after it: PostgreSQL's own port and common code, OpenSSL, and the
        # system libraries they call (sockets, the certificate store, the security support provider, the
        # user's folders for libpq's defaults). Any program that links it gets them; nothing ships beside it.
        find_path(VUR_PQ_INCLUDE_DIR libpq-fe.h REQUIRED)
        set(_vur_pq_libs)
        foreach(_lib pq pgcommon pgport ssl crypto)
            find_library(VUR_${_lib}_LIBRARY NAMES lib${_lib}.a REQUIRED)
            list(APPEND _vur_pq_libs ${VUR_${_lib}_LIBRARY})
        endforeach()
        add_library(PostgreSQL::PostgreSQL INTERFACE IMPORTED)
        set_target_properties(PostgreSQL::PostgreSQL PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES ${VUR_PQ_INCLUDE_DIR}
            INTERFACE_LINK_LIBRARIES "${_vur_pq_libs};secur32;crypt32;ws2_32;shell32;gdi32;advapi32;user32;bcrypt")
    else()
        find_package(PostgreSQL REQUIRED)
    endif()
    vur_glob_sources(VUR_PLANT_SOURCES "${VUR_SRC}/src-plant/*.cpp")
    vur_add_layer(vur_plant SOURCES ${VUR_PLANT_SOURCES} LINKS vur_history vur_platform PostgreSQL::PostgreSQL)
endif()

# --- the line's PLC -----------------------------------------------------------------------------------
# Board results to the PLC over Modbus TCP: plain C++ and libmodbus, no framework; the window layer links it.
if(VUR_WITH_PLC)
    # Debian's libmodbus-dev, or for Windows the static library tools/win/build-image-libs.sh builds; both
    # keep the headers in a folder of their own.
    find_path(VUR_MODBUS_INCLUDE_DIR modbus.h PATH_SUFFIXES modbus REQUIRED)
    find_library(VUR_MODBUS_LIBRARY modbus REQUIRED)
    add_library(vur_libmodbus INTERFACE)
    target_include_directories(vur_libmodbus SYSTEM INTERFACE ${VUR_MODBUS_INCLUDE_DIR})
    target_link_libraries(vur_libmodbus INTERFACE ${VUR_MODBUS_LIBRARY} $<$<BOOL:${WIN32}>:ws2_32>)
    if(WIN32)
        # Linked statically: nothing of it is needed beside the programs at run time. Its TCP header
        # includes winsock2.h, and with it windows.h, whose min and max macros would take std::min's place.
        target_compile_definitions(vur_libmodbus INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
    endif()
    vur_glob_sources(VUR_PLC_SOURCES "${VUR_SRC}/src-plc/*.cpp")
    # The platform gives the texts of the socket errors, which Windows' C library does not have.
    vur_add_layer(vur_plc SOURCES ${VUR_PLC_SOURCES} LINKS vur_libmodbus vur_platform)
    if(NOT WIN32)
        target_link_libraries(vur_plc PUBLIC Threads::Threads)
    endif()
endif()

# --- drawing ------------------------------------------------------------------------------------------
# What the window and vur-report paint alike (the trend): the window's core and the framework's graphics
# only, so that the report links it without the window layer's settings, log and channel.
vur_glob_sources(VUR_DRAWING_SOURCES "${VUR_SRC}/src-wnd/drawing/*.cpp")
vur_add_layer(vur_drawing SOURCES ${VUR_DRAWING_SOURCES} LINKS vur_wnd_core vur_juce)

# --- embedded pictures ------------------------------------------------------------------------------
juce_add_binary_data(vur_resources NAMESPACE VurImages HEADER_NAME VurImages.h
    SOURCES ${VUR_SRC}/resources/logo.png ${VUR_SRC}/resources/icon.png)
set_target_properties(vur_resources PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# --- the shell layers ---------------------------------------------------------------------------------
vur_glob_sources(VUR_LOG_SOURCES "${VUR_SRC}/src-log/*.cpp")
vur_add_layer(vur_log SOURCES ${VUR_LOG_SOURCES} LINKS vur_platform vur_juce)

vur_glob_sources(VUR_CFG_SOURCES "${VUR_SRC}/src-cfg/*.cpp")
vur_add_layer(vur_cfg SOURCES ${VUR_CFG_SOURCES} LINKS vur_cfg_core vur_log)

vur_glob_sources(VUR_WND_SOURCES "${VUR_SRC}/src-wnd/*.cpp")
vur_add_layer(vur_wnd SOURCES ${VUR_WND_SOURCES} LINKS vur_wnd_core vur_drawing vur_history vur_cfg vur_resources)
# The channels drive the PLC link where the build has it; src-wnd/plc_channel.cpp is the one file that asks.
if(VUR_WITH_PLC)
    target_link_libraries(vur_wnd PUBLIC vur_plc)
    set_source_files_properties(${VUR_SRC}/src-wnd/plc_channel.cpp PROPERTIES COMPILE_DEFINITIONS VUR_WITH_PLC=1)
endif()
# The monitor forwards its board history to the plant database through vur_plant; without it
# (VUR_WITH_PLANT off) src-wnd/plant_forwarding_link.cpp builds its stand-in and nothing else changes.
if(VUR_WITH_PLANT)
    target_link_libraries(vur_wnd PUBLIC vur_plant)
    target_compile_definitions(vur_wnd PRIVATE VUR_WITH_PLANT=1)
endif()

vur_glob_sources(VUR_APP_SOURCES "${VUR_SRC}/src-vur/*.cpp")
vur_add_layer(vur_app SOURCES ${VUR_APP_SOURCES} LINKS vur_app_core vur_wnd)

# --- the application --------------------------------------------------------------------------------
juce_add_gui_app(vur
    PRODUCT_NAME "vur"
    VERSION ${VUR_RELEASE_VERSION}
    COMPANY_NAME "Dadovir"
    ICON_BIG ${VUR_SRC}/resources/icon.png)
target_sources(vur PRIVATE ${VUR_SRC}/src-vur/main/main.cpp)
target_link_libraries(vur PRIVATE vur_app vur_warnings)
set_target_properties(vur PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
