# The C++ that qmlcachegen writes for each QML file is little code of its own behind the same large
# Qt headers: compiled one file at a time, most of the cost is parsing those headers again. So the
# generated files of each QML module are compiled together, as one unity source per module (every
# generated file keeps to its own namespace, so they never clash). The code is the same; only the
# number of compiler runs changes.
#
#   mivo_compile_qml_caches_together()
#
# Call it once at the end of the top-level CMakeLists.txt: it finds the QML modules itself.

function(mivo_compile_qml_caches_together)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      # <build>/.rcc/qmlcache/<target>_<file>_qml.cpp (the module's loader stays on its own).
      list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/.*_(qml|js|mjs)\\.cpp$")
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP qmlcache)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      endif()
    endforeach()
  endwhile()
endfunction()
