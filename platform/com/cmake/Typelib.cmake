# harmolith_generate_typelib(<target> <description> [IMPORTS <typelib targets>...])
#
# Runs the type-library generator over <description> at build time and makes
# <target> a static library of the result: the generated header <stem>.h (interfaces,
# IID/CLSID/LIBID constants) on its public include path, and the type-information
# tables and dispatch invokers compiled in. Users of the interfaces link <target>,
# never the server that implements them. IMPORTS names typelib targets whose
# descriptions this one imports.
include_guard(GLOBAL)

# The interpreter is stored as a plain path: the imported target Python3::Interpreter
# exists only in the directory that called find_package, and the generate function
# runs in the directory of each type library.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(HARMOLITH_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "")

set(HARMOLITH_TYPELIBGEN ${CMAKE_CURRENT_LIST_DIR}/../typelib/typelibgen.py CACHE INTERNAL "")

function(harmolith_generate_typelib target description)
  cmake_parse_arguments(G "" "" "IMPORTS" ${ARGN})
  get_filename_component(desc ${description} ABSOLUTE)
  get_filename_component(stem ${desc} NAME_WE)
  get_filename_component(desc_dir ${desc} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${desc})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/typelib/${target})
  set(include_args)
  foreach(imp IN LISTS G_IMPORTS)
    list(APPEND include_args -I $<TARGET_PROPERTY:${imp},HARMOLITH_TYPELIB_DESCRIPTION_DIR>)
  endforeach()
  add_custom_command(
    OUTPUT ${out}/${stem}.h ${out}/${stem}_typeinfo.cpp ${out}/${stem}_events.h
    COMMAND ${HARMOLITH_PYTHON3} ${HARMOLITH_TYPELIBGEN} --out-dir ${out} --source-name ${rel}
            --depfile ${out}/${stem}.d ${include_args} ${desc}
    DEPENDS ${desc} ${HARMOLITH_TYPELIBGEN}
    DEPFILE ${out}/${stem}.d
    COMMENT "Generating type library ${stem} from ${rel}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${stem}_typeinfo.cpp ${out}/${stem}.h ${out}/${stem}_events.h)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC platform_com ${G_IMPORTS})
  set_target_properties(${target} PROPERTIES
    HARMOLITH_TYPELIB_DESCRIPTION_DIR ${desc_dir}
    HARMOLITH_TYPELIB_HEADER ${out}/${stem}.h)
endfunction()
