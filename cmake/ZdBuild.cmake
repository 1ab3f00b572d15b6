# Project-wide build settings and the few functions every folder uses.

find_program(ZD_CCACHE ccache)
if(ZD_CCACHE)
    # Precompiled headers need these sloppiness flags for ccache to hit.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${ZD_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
# One code model for libraries and programs alike (Qt wants position
# independent code), so that every target can use the same precompiled header.
add_compile_options(-fPIC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-psabi)
endif()
add_compile_definitions(QT_NO_FOREACH QT_USE_QSTRINGBUILDER QT_DEPRECATED_WARNINGS)

if(ZD_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Every library and program shares one precompiled header of the Qt
# headers that almost every file includes. It is built once, by zd_pch, and
# reused by every target: a header per target costs about 100 MB of disk each.
set(ZD_PCH_HEADERS
    <QtCore/QObject>
    <QtCore/QString>
    <QtCore/QByteArray>
    <QtCore/QList>
    <QtCore/QVector>
    <QtCore/QHash>
    <QtCore/QMap>
    <QtCore/QVariant>
    <QtCore/QDebug>
    <QtCore/QDateTime>
    <QtCore/QTimer>
)

function(zd_use_pch target)
    if(ZD_FUZZ)
        return()
    endif()
    if(NOT TARGET zd_pch)
        add_library(zd_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/zd_pch.cpp)
        set_target_properties(zd_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        target_link_libraries(zd_pch PRIVATE Qt5::Core)
        target_precompile_headers(zd_pch PRIVATE ${ZD_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM zd_pch)
endfunction()

# zd_add_library(name SOURCES ... [DEPS ...])
# A static library whose headers are included as "folder/file.h".
function(zd_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    zd_use_pch(${name})
endfunction()

# zd_add_executable(name SOURCES ... [DEPS ...]) -> build/bin/name
function(zd_add_executable name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    zd_use_pch(${name})
endfunction()

# zd_add_test(name LABEL area SOURCES ... [DEPS ...] [ENV ...] [TIMEOUT s])
# A QtTest program registered with CTest under its area label, so that
# "ctest -L area" runs one area.
function(zd_add_test name)
    cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE Qt5::Test ${A_DEPS})
    target_compile_definitions(${name} PRIVATE
        ZD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZD_BIN_DIR="${PROJECT_BINARY_DIR}/bin")
    zd_use_pch(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${A_LABEL}"
        TIMEOUT ${A_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${A_ENV}")
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order;
# those named after FIRST come first (a folder whose functions others use).
# Folders made of several independent targets (ui/, drivers/, tools/ ...) use it.
function(zd_add_subdirs)
    cmake_parse_arguments(A "" "" "FIRST" ${ARGN})
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    if(A_FIRST)
        list(REMOVE_ITEM children ${A_FIRST})
        list(PREPEND children ${A_FIRST})
    endif()
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
