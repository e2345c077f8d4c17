# Build speed on a small machine: a compiler cache shared by every checkout
# and build folder of this user, and a fast linker. Both are used only when
# installed (scripts/install-deps.sh installs them); DNC_CCACHE=OFF or
# DNC_MOLD=OFF turn them off.
#
# ccache keeps its objects outside the checkout (ccache's own default,
# ~/.cache/ccache, or $CCACHE_DIR), so a fresh clone, a CI run and a
# developer's branch build all hit the same cache. Paths under the source
# folder are hashed relative to it (base_dir) and the working folder is left
# out of the hash (hash_dir), so the same source in two clones is one entry.
option(DNC_CCACHE "Compile through ccache when it is installed" ON)
option(DNC_MOLD "Link with mold when it is installed" ON)

if(DNC_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(DNC_CCACHE_PROGRAM ccache)
  find_program(DNC_ENV_PROGRAM env)
  if(DNC_CCACHE_PROGRAM AND DNC_ENV_PROGRAM)
    # Precompiled headers are new files at every cold build: ccache must
    # compare them by content, not by their time stamps.
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${DNC_ENV_PROGRAM}
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${DNC_CCACHE_PROGRAM})
    message(STATUS "Compiler cache: ${DNC_CCACHE_PROGRAM}")
  endif()
endif()

if(DNC_MOLD)
  find_program(DNC_MOLD_PROGRAM ld.mold)
  if(DNC_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
    message(STATUS "Linker: ${DNC_MOLD_PROGRAM}")
  endif()
endif()
