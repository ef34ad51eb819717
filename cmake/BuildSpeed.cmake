# How the tree builds quickly: a compiler cache where one is installed, a fast linker, line tables
# in place of full debug information, Qt's headers precompiled once, and each library compiled
# as one file. None of it changes what is built; each part can be turned off.
#
# Call tavrel_speed_up_build() once, after every folder was added.

# A compiler cache, where one is installed, makes a second build of the same sources cheap. It
# is told to take the precompiled headers as they are.
find_program(TAVREL_CCACHE ccache)
if(TAVREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${TAVREL_CCACHE})
endif()

# lld links a test program in a fifth of the time the default linker takes.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    find_program(TAVREL_LLD NAMES ld.lld)
    option(TAVREL_LLD_LINK "Link with lld where it is installed" ON)
    if(TAVREL_LLD AND TAVREL_LLD_LINK)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Line tables are what a backtrace, a sanitizer's report and a profile need; full debug
# information (every variable and type) takes a third longer to compile. "full" for a debugger.
set(TAVREL_DEBUG_INFO lines CACHE STRING "Debug information of Debug and RelWithDebInfo builds: lines or full")
set_property(CACHE TAVREL_DEBUG_INFO PROPERTY STRINGS lines full)
if(TAVREL_DEBUG_INFO STREQUAL "lines" AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

# Precompiled Qt headers. Parsing Qt's headers is most of what compiling one of our files costs,
# so they are compiled once per build for every target that can share the result: one host for
# the cores and the command line (Qt Core, Network, Serial Port) and one for everything with
# widgets, the tests and the fuzz replays included. A target uses its host's header through
# PRECOMPILE_HEADERS_REUSE_FROM, which needs the same compiler flags as the host's. The compilers
# also want every define the header was made with, so a target shares the host whose Qt modules
# it links all of; defines beyond those (QT_WIDGETS_LIB for a core's header, QT_TESTLIB_LIB) do no
# harm, as no header of the set looks at them. QtTest is left out: its headers look at
# QT_TESTCASE_BUILDDIR, which differs from one test folder to the next.
#
# -DTAVREL_PCH=OFF also shows a file that leans on a header it does not include.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    set(pch_default ON)
else()
    set(pch_default OFF)
endif()
option(TAVREL_PCH "Precompile the Qt headers once for all targets (GCC, Clang)" ${pch_default})

# The headers: what most of our files include, and what those pull in.
set(tavrel_core_headers
    <QByteArray> <QCoreApplication> <QDateTime> <QDeadlineTimer> <QDir> <QElapsedTimer> <QFile>
    <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject>
    <QPointer> <QProcess> <QRegularExpression> <QSaveFile> <QSet> <QString> <QStringList>
    <QTemporaryDir> <QTextStream> <QTimer> <QVariant>
    <QSerialPort> <QTcpSocket>
    <algorithm> <array> <deque> <functional> <memory> <optional> <vector>)
set(tavrel_widget_headers
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QGroupBox> <QKeyEvent> <QLabel> <QLineEdit>
    <QPainter> <QPlainTextEdit> <QProgressBar> <QPushButton> <QRadioButton> <QScrollBar>
    <QTableView> <QWidget>)

# One library is compiled as one file: the Qt headers are read once for it, and what its files
# have in common is compiled once. A library whose files share a name of their own (a helper in
# an anonymous namespace, a file-scope static) would see both in one file; the test
# "unity_names" refuses that.
option(TAVREL_UNITY "Compile each library of the tree as one file" ON)

# tavrel_pch_host(<name> HEADERS <headers> LIBS <Qt modules>): a target that only builds the
# precompiled header, with the compile flags of a target that links those modules.
function(tavrel_pch_host name)
    cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch-host.cpp)
    target_link_libraries(${name} PRIVATE ${H_LIBS})
    target_precompile_headers(${name} PRIVATE ${H_HEADERS})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
endfunction()

function(tavrel_speed_up_build)
    # The fuller host first: a target takes the first whose modules it links all of.
    set(hosts pch_widgets pch_core)
    set(pch_widgets_modules Core Network SerialPort Gui Widgets)
    set(pch_core_modules Core Network SerialPort)
    set(pch_widgets_headers ${tavrel_core_headers} ${tavrel_widget_headers})
    set(pch_core_headers ${tavrel_core_headers})
    if(TAVREL_PCH)
        foreach(host IN LISTS hosts)
            list(TRANSFORM ${host}_modules PREPEND Qt6:: OUTPUT_VARIABLE libs)
            tavrel_pch_host(${host} HEADERS ${${host}_headers} LIBS ${libs})
        endforeach()
    endif()

    tavrel_targets_under(${PROJECT_SOURCE_DIR} targets)
    set(unity_sources "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$" OR target IN_LIST hosts)
            continue()
        endif()
        if(TAVREL_UNITY AND type STREQUAL "STATIC_LIBRARY")
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
            get_target_property(sources ${target} SOURCES)
            get_target_property(source_dir ${target} SOURCE_DIR)
            foreach(source IN LISTS sources)
                if(source MATCHES "\\.cpp$")
                    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
                    string(APPEND unity_sources "${target}\t${source}\n")
                endif()
            endforeach()
        endif()
        if(NOT TAVREL_PCH)
            continue()
        endif()
        tavrel_link_closure(${target} linked)
        foreach(host IN LISTS hosts)
            set(fits TRUE)
            foreach(module IN LISTS ${host}_modules)
                if(NOT "Qt6::${module}" IN_LIST linked)
                    set(fits FALSE)
                endif()
            endforeach()
            # A target on fewer modules (a helper on Qt Gui alone) compiles as it is.
            if(fits)
                set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host})
                break()
            endif()
        endforeach()
        # Each file includes the moc code of its own header, so what AUTOMOC compiles besides
        # is next to nothing: loading the precompiled header would cost more than it saves.
        get_target_property(automoc ${target} AUTOMOC)
        get_target_property(binary_dir ${target} BINARY_DIR)
        if(automoc)
            set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()

    if(TAVREL_UNITY AND TAVREL_BUILD_TESTS)
        set(listing ${PROJECT_BINARY_DIR}/unity-sources.txt)
        file(WRITE ${listing} "${unity_sources}")
        find_package(Python3 COMPONENTS Interpreter)
        if(Python3_Interpreter_FOUND)
            add_test(NAME unity_names
                COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/unity_names.py ${listing})
        endif()
    endif()
endfunction()
