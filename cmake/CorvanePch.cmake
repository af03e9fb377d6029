# Precompiled Qt headers. Most of the compile time of a translation unit here goes to
# parsing the same Qt headers again; each set of Qt modules gets one precompiled
# header, built once by a small holder library and reused by every target that links
# the same modules (same modules, same Qt macros, so the compiler accepts it).
# QtTest stays out of it: its headers depend on the test's own build folder.

# ccache cannot cache a compile that reads a precompiled header (without settings of
# its own), so a build through ccache keeps reusing objects instead.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(_corvane_pch_default OFF)
else()
  set(_corvane_pch_default ON)
endif()
option(CORVANE_PCH "Precompile the Qt headers" ${_corvane_pch_default})

set(_corvane_pch_Core
  <QByteArray> <QByteArrayView> <QString> <QStringList> <QStringView> <QList> <QHash> <QMap> <QSet>
  <QObject> <QPointer> <QVariant> <QFile> <QFileInfo> <QDir> <QTemporaryDir> <QDate> <QElapsedTimer>
  <QDeadlineTimer> <QTimer> <QThread> <QProcess> <QCoreApplication> <QRegularExpression> <QUrl>
  <QCryptographicHash> <QScopeGuard>
  <algorithm> <functional> <memory> <optional> <string> <vector>)
set(_corvane_pch_Network <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QTcpServer> <QTcpSocket>)
set(_corvane_pch_Gui <QIcon> <QImage> <QPainter> <QPixmap>)
set(_corvane_pch_Widgets
  <QAction> <QApplication> <QComboBox> <QLabel> <QListWidget> <QMainWindow> <QMenu> <QMessageBox>
  <QProgressBar> <QPushButton> <QWidget>)

# The Qt modules that `target` links, directly or through the project's own libraries.
function(_corvane_qt_modules target out)
  set(seen "")
  set(modules "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR current MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::(.+)$")
      # QtTest defines the test's build folder as a macro, different in every folder:
      # a header precompiled with it would fit one folder only.
      if(NOT CMAKE_MATCH_1 STREQUAL "Test")
        list(APPEND modules ${CMAKE_MATCH_1})
      endif()
      continue()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(list direct interface)
      if(${list})
        list(APPEND queue ${${list}})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES modules)
  list(SORT modules)
  set(${out} "${modules}" PARENT_SCOPE)
endfunction()

function(_corvane_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    _corvane_targets_in(${subdir} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# Gives every library and executable of the project that links Qt the precompiled
# header of its Qt modules; a set of modules that only one target links gets none.
function(corvane_precompile_qt_headers)
  # The fuzz build compiles each library with flags of its own (coverage hooks,
  # sanitizers), which one shared header cannot match.
  if(NOT CORVANE_PCH OR CORVANE_BUILD_FUZZ)
    return()
  endif()
  _corvane_targets_in(${CMAKE_SOURCE_DIR} targets)
  list(REMOVE_DUPLICATES targets)
  set(keys "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    _corvane_qt_modules(${target} modules)
    if(NOT "Core" IN_LIST modules)
      continue()
    endif()
    string(JOIN "_" key ${modules})
    list(APPEND keys ${key})
    list(APPEND users_${key} ${target})
    set(modules_${key} ${modules})
  endforeach()
  list(REMOVE_DUPLICATES keys)

  foreach(key ${keys})
    list(LENGTH users_${key} count)
    if(count LESS 2)
      continue()
    endif()
    set(holder corvane_pch_${key})
    set(source ${CMAKE_BINARY_DIR}/${holder}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled Qt headers of the modules ${key}.\n")
    add_library(${holder} STATIC ${source})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
    set(headers "")
    set(libraries "")
    foreach(module ${modules_${key}})
      list(APPEND libraries Qt6::${module})
      list(APPEND headers ${_corvane_pch_${module}})
      if(module STREQUAL "Widgets")
        list(APPEND headers ${_corvane_pch_Gui})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES headers)
    target_link_libraries(${holder} PRIVATE ${libraries})
    target_precompile_headers(${holder} PRIVATE ${headers})
    foreach(target ${users_${key}})
      target_precompile_headers(${target} REUSE_FROM ${holder})
      # The file that gathers the moc output is mostly empty, and loading the
      # precompiled header would cost it more than the header saves.
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endforeach()
  endforeach()
endfunction()
