# Precompiled headers: the Qt, standard-library and GoogleTest headers that
# nearly every file of a library or test suite includes are parsed once per
# target instead of once per file (they are most of a file's compile time).
# DNC_PCH=OFF builds without them, which also shows a missing #include.
option(DNC_PCH "Precompile the common headers of each library and test suite" ON)
set(DNC_PCH_CORE
    <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <thread> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QObject>
    <QPointer> <QString> <QStringList> <QThread> <QTimer>)
set(DNC_PCH_WIDGETS <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QLabel>
                    <QLineEdit> <QPushButton> <QWidget>)
set(DNC_PCH_TEST <gtest/gtest.h> <QDeadlineTimer> <QTemporaryDir>)

# dnc_precompile(<target> [WIDGETS] [TEST])
function(dnc_precompile target)
  if(NOT DNC_PCH)
    return()
  endif()
  cmake_parse_arguments(P "WIDGETS;TEST" "" "" ${ARGN})
  set(_headers ${DNC_PCH_CORE})
  if(P_WIDGETS)
    list(APPEND _headers ${DNC_PCH_WIDGETS})
  endif()
  if(P_TEST)
    list(APPEND _headers ${DNC_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# dnc_layer(<name> <link deps...>)
# Builds src/<name>/*.cpp into the static library dnc_<name>.
# Headers are included from src/ as "<layer>/<file>.h". Files named
# *_main.cpp hold program entry points and are left to the layer's own
# add_executable().
function(dnc_layer name)
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _srcs EXCLUDE REGEX "_main\\.cpp$")
  add_library(dnc_${name} STATIC ${_srcs})
  target_include_directories(dnc_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                                ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(dnc_${name} PUBLIC ${ARGN})
  dnc_precompile(dnc_${name})
  if(DNC_FUZZ)
    target_compile_options(dnc_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# dnc_test(<layer> [GUI] [LABELS <labels...>] DEPS <link deps...>)
# Builds tests/<layer>/*.cpp into the GoogleTest executable test_<layer>
# and registers each test with CTest. Tests run with a QCoreApplication
# (see tests/support/test_main.cpp) so queued calls and timers work; GUI
# suites get a QApplication instead (tests/support/gui_test_main.cpp).
# LABELS replaces the default label (the layer name); the label
# "concurrency" marks suites that also run under ThreadSanitizer.
function(dnc_test layer)
  cmake_parse_arguments(T "GUI" "" "LABELS;DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${layer} ${_srcs})
  if(T_GUI)
    set(_main dnc_gui_test_main)
  else()
    set(_main dnc_test_main)
  endif()
  target_link_libraries(test_${layer} PRIVATE ${_main} dnc_test_support ${T_DEPS} GTest::gtest
                                              GTest::gmock)
  if(T_GUI)
    dnc_precompile(test_${layer} TEST WIDGETS)
  else()
    dnc_precompile(test_${layer} TEST)
  endif()
  # One label per suite: gtest_discover_tests splits a list value and would
  # drop it (and the properties after it).
  if(T_LABELS)
    set(_label ${T_LABELS})
  else()
    set(_label ${layer})
  endif()
  if(_label STREQUAL "concurrency")
    add_dependencies(tests_concurrency test_${layer})
  endif()
  gtest_discover_tests(test_${layer}
    DISCOVERY_MODE PRE_TEST
    # One value per property: gtest_discover_tests splits a list value, so a
    # second variable in ENVIRONMENT would be lost.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "DNC_BUILD_DIR=set:${PROJECT_BINARY_DIR}"
               LABELS ${_label}
               TIMEOUT 300)
endfunction()

# dnc_fuzz(<name> <link deps...>)
# A libFuzzer target built from tests/fuzz/<name>.cpp (clang with DNC_FUZZ=ON).
function(dnc_fuzz name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()
