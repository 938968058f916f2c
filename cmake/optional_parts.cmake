# The programs and the library need only the compiler; the tests and the
# benchmarks need packages of their own.  Each of those parts is switched by
# an option that is ON (build it; stop when its packages are missing), OFF,
# or AUTO (build it when its packages are found).

# Declares the cache option NAME with default AUTO.
function(bondconv_part_option name doc)
  set(${name} AUTO CACHE STRING "${doc}: ON, OFF or AUTO (when its packages are found)")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Sets OUT to whether part NAME is built, given whether its packages were
# FOUND; MISSING names what is missing as Debian packages.  ON with missing
# packages stops the configuration with the apt-get line that mends it.
function(bondconv_part_decide name found missing out)
  string(TOUPPER "${${name}}" value)
  if(value STREQUAL "AUTO")
    set(build ${found})
    if(NOT found)
      message(STATUS "${name}: not built, missing Debian packages: ${missing}")
    endif()
  elseif(value)
    if(NOT found)
      message(FATAL_ERROR "${name}=ON, but these Debian packages are missing: ${missing}\n"
                          "  install them with: apt-get install ${missing}")
    endif()
    set(build TRUE)
  else()
    set(build FALSE)
  endif()
  if(build)
    message(STATUS "${name}: built")
  endif()
  set(${out} ${build} PARENT_SCOPE)
endfunction()

# Finds a C library by its header and library name; sets NAME_FOUND and,
# when found, makes the imported target NAME::NAME.  For the benchmarks'
# peers, whose Debian packages ship no CMake or pkg-config files.
function(bondconv_find_c_library name header lib)
  find_path(${name}_INCLUDE_DIR ${header})
  find_library(${name}_LIBRARY ${lib})
  if(${name}_INCLUDE_DIR AND ${name}_LIBRARY)
    set(${name}_FOUND TRUE PARENT_SCOPE)
    if(NOT TARGET ${name}::${name})
      add_library(${name}::${name} UNKNOWN IMPORTED GLOBAL)
      set_target_properties(${name}::${name} PROPERTIES IMPORTED_LOCATION "${${name}_LIBRARY}"
                            INTERFACE_INCLUDE_DIRECTORIES "${${name}_INCLUDE_DIR}")
    endif()
  else()
    set(${name}_FOUND FALSE PARENT_SCOPE)
  endif()
endfunction()
